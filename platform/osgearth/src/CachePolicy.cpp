/*
 * Turns a cache usage mode and a maximum age into a Config and back. It carries that Config as
 * JSON text in osgDB options, so the policy can travel with a read request.
 */
#include <osgEarth/CachePolicy>

namespace osgEarth {

namespace {
const char* const kOptionsKey = "osgEarth.CachePolicy";
}

const CachePolicy CachePolicy::DEFAULT;
const CachePolicy CachePolicy::NO_CACHE(CachePolicy::USAGE_NO_CACHE);
const CachePolicy CachePolicy::CACHE_ONLY(CachePolicy::USAGE_CACHE_ONLY);

// Each usage spelling maps to its own enum value. When "usage" holds none of them, _usage keeps
// USAGE_READ_WRITE.
CachePolicy::CachePolicy(const Config& conf) : _usage(USAGE_READ_WRITE)
{
    conf.getIfSet("usage", "read_write", _usage, USAGE_READ_WRITE);
    conf.getIfSet("usage", "cache_only", _usage, USAGE_CACHE_ONLY);
    conf.getIfSet("usage", "read_only", _usage, USAGE_READ_ONLY);
    conf.getIfSet("usage", "no_cache", _usage, USAGE_NO_CACHE);
    conf.getIfSet("max_age", _maxAge);
}

Config CachePolicy::getConfig() const
{
    Config conf("cache_policy");
    conf.addIfSet("usage", "read_write", _usage, USAGE_READ_WRITE);
    conf.addIfSet("usage", "cache_only", _usage, USAGE_CACHE_ONLY);
    conf.addIfSet("usage", "read_only", _usage, USAGE_READ_ONLY);
    conf.addIfSet("usage", "no_cache", _usage, USAGE_NO_CACHE);
    conf.addIfSet("max_age", _maxAge);
    return conf;
}

void CachePolicy::apply(osgDB::Options* options) const
{
    if (options)
        options->setPluginStringData(kOptionsKey, getConfig().toJSON());
}

bool CachePolicy::fromOptions(const osgDB::Options* options, optional<CachePolicy>& out)
{
    if (!options)
        return false;
    // If there are no options, no string is stored, or the JSON does not parse, the result is
    // false and out is left as it was.
    const std::string json = options->getPluginStringData(kOptionsKey);
    Config conf;
    if (json.empty() || !conf.fromJSON(json))
        return false;
    out = CachePolicy(conf);
    return true;
}

}  // namespace osgEarth
