#pragma once

#include <osgEarth/TileSource>
#include <osgEarth/URI>
#include <osgEarth/optional>

#include <string>

namespace osgEarth {
namespace Drivers {

// What the tile sources that read tiles from a url template share: "url" the template with {x},
// {y} and {z}; "format" the tiles' extension (the url's when unset); "invert_y" counts rows from
// the south edge.
class TileUrlOptions : public TileSourceOptions
{
public:
    explicit TileUrlOptions(const TileSourceOptions& options) : TileSourceOptions(options)
    {
        fromConfig(_conf);
    }

    optional<URI>& url() { return _url; }
    const optional<URI>& url() const { return _url; }
    optional<std::string>& format() { return _format; }
    const optional<std::string>& format() const { return _format; }
    optional<bool>& invertY() { return _invertY; }
    const optional<bool>& invertY() const { return _invertY; }

    Config getConfig() const override
    {
        Config conf = TileSourceOptions::getConfig();
        conf.updateIfSet("url", _url);
        conf.updateIfSet("format", _format);
        conf.updateIfSet("invert_y", _invertY);
        return conf;
    }

    void mergeConfig(const Config& conf) override
    {
        TileSourceOptions::mergeConfig(conf);
        fromConfig(conf);
    }

private:
    void fromConfig(const Config& conf)
    {
        conf.getIfSet("url", _url);
        conf.getIfSet("format", _format);
        conf.getIfSet("invert_y", _invertY);
    }

    optional<URI> _url;
    optional<std::string> _format;
    optional<bool> _invertY{false};
};

}  // namespace Drivers
}  // namespace osgEarth
