#pragma once

// Process-wide settings a test changes, put back however the test ends (a failed assertion
// returns early), so no later test runs with them.
//
//   skyvue::test::ScopedSettings<osgEarth::MapSettings> settings(osgEarth::getMapSettings,
//                                                                osgEarth::setMapSettings);
//   osgEarth::MapSettings few = settings.saved();
//   few.maxLayers = 3;
//   osgEarth::setMapSettings(few);

namespace skyvue::test {

template <typename Settings>
class ScopedSettings
{
public:
    using Getter = Settings (*)();
    using Setter = void (*)(const Settings&);

    ScopedSettings(Getter get, Setter set) : _saved(get()), _set(set) {}
    ~ScopedSettings() { _set(_saved); }
    ScopedSettings(const ScopedSettings&) = delete;
    ScopedSettings& operator=(const ScopedSettings&) = delete;

    // The settings as they were.
    const Settings& saved() const { return _saved; }

private:
    const Settings _saved;
    const Setter _set;
};

}  // namespace skyvue::test
