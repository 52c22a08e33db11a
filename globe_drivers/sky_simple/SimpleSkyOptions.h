#pragma once

#include <osgEarthUtil/Sky>

#include <string>

namespace osgEarth { namespace Drivers { namespace SimpleSky {

// The keys of the "simple" sky driver, beside the sky's own "hours" and "ambient".
class SimpleSkyOptions : public Util::SkyOptions
{
public:
    SimpleSkyOptions(const ConfigOptions& options = ConfigOptions());
    ~SimpleSkyOptions() override;

    // "atmospheric_lighting": scattering lighting of the scene below the sky (true) or Phong lighting.
    optional<bool>& atmosphericLighting() { return _atmosphericLighting; }
    const optional<bool>& atmosphericLighting() const { return _atmosphericLighting; }
    // "exposure": kept as the uniform "atmos_exposure".
    optional<float>& exposure() { return _exposure; }
    const optional<float>& exposure() const { return _exposure; }
    // "star_file": a star catalogue to use instead of the built-in one.
    optional<std::string>& starFile() { return _starFile; }
    const optional<std::string>& starFile() const { return _starFile; }

    Config getConfig() const override;
    void mergeConfig(const Config& conf) override;

private:
    void fromConfig(const Config& conf);

    optional<bool> _atmosphericLighting{true};
    optional<float> _exposure{3.0f};
    optional<std::string> _starFile;
};

}}}  // namespace osgEarth::Drivers::SimpleSky
