/*
 * Adds the utility settings' connection and transfer time-outs to osgDB option strings and hands
 * out shallow copies of options that carry them. withNetworkTimeouts does the text work,
 * networkReadOptions copies given options, and registryReadOptions applies the same to the
 * registry's options.
 */
#include "util/NetworkReadOptions.h"

#include "util/UtilSettings.h"

#include <osgDB/Registry>

#include <sstream>

namespace GeovelaUtil {
namespace {

const char* const kConnectTimeout = "OSG_CURL_CONNECTTIMEOUT";
const char* const kTimeout = "OSG_CURL_TIMEOUT";

// Compares the part of each whitespace-separated word before '=' with name, so "OSG_CURL_TIMEOUT=5
// x" names OSG_CURL_TIMEOUT. A word without '=' is compared whole, because find gives npos.
bool namesOption(const std::string& optionString, const std::string& name)
{
    std::istringstream words(optionString);
    std::string word;
    while (words >> word)
        if (word.compare(0, word.find('='), name) == 0)
            return true;
    return false;
}

}  // namespace

std::string withNetworkTimeouts(const std::string& optionString)
{
    const UtilSettings settings = getUtilSettings();
    std::string result = optionString;
    // The connection time-out comes first: an empty text with 10 and 60 seconds becomes
    // "OSG_CURL_CONNECTTIMEOUT=10 OSG_CURL_TIMEOUT=60".
    const std::pair<const char*, long> timeouts[] = {{kConnectTimeout, settings.httpConnectTimeout},
                                                     {kTimeout, settings.httpTimeout}};
    for (const auto& [name, seconds] : timeouts) {
        if (namesOption(result, name))
            continue;
        if (!result.empty())
            result += ' ';
        result += std::string(name) + "=" + std::to_string(seconds);
    }
    return result;
}

osg::ref_ptr<osgDB::Options> networkReadOptions(const osgDB::Options* options)
{
    // The shallow clone leaves the caller's option string unchanged.
    osg::ref_ptr<osgDB::Options> copy =
        options ? static_cast<osgDB::Options*>(options->clone(osg::CopyOp::SHALLOW_COPY)) : new osgDB::Options;
    copy->setOptionString(withNetworkTimeouts(copy->getOptionString()));
    return copy;
}

osg::ref_ptr<osgDB::Options> registryReadOptions()
{
    osg::ref_ptr<osgDB::Options> options = osgDB::Registry::instance()->getOptions();
    return networkReadOptions(options.get());
}

}  // namespace GeovelaUtil
