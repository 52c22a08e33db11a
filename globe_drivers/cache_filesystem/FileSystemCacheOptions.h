#pragma once

#include <osgEarth/Cache>
#include <osgEarth/optional>

#include <string>

namespace osgEarth {
namespace Drivers {

// Options of the file-system cache (driver "filesystem"): "path" is the cache root as
// configured, resolved against the configuration's referrer.
class FileSystemCacheOptions : public CacheOptions
{
public:
    FileSystemCacheOptions(const ConfigOptions& options = ConfigOptions()) : CacheOptions(options)
    {
        setDriver("filesystem");
        fromConfig(_conf);
    }

    optional<std::string>& path() { return _path; }
    const optional<std::string>& path() const { return _path; }

    Config getConfig() const override
    {
        Config conf = CacheOptions::getConfig();
        conf.updateIfSet("path", _path);
        return conf;
    }

    void mergeConfig(const Config& conf) override
    {
        CacheOptions::mergeConfig(conf);
        fromConfig(conf);
    }

private:
    void fromConfig(const Config& conf) { conf.getIfSet("path", _path); }

    optional<std::string> _path;
};

}  // namespace Drivers
}  // namespace osgEarth
