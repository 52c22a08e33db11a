/*
 * Holds a terrain layer's state: enabled, visible, opacity and the level range. Each setter tells
 * the registered callbacks only when the value really changes. The tile source is built lazily and
 * only once, either from the given object or from the driver options. It must initialise and give
 * a profile before the layer hands it out. getProfile and isKeyValid go through getTileSource, so
 * asking for a profile or checking a key can trigger that build.
 */
#include <osgEarth/TerrainLayer>

#include <osgEarth/Notify>
#include <osgEarth/OptionRange>
#include <osgEarth/Registry>
#include <osgEarth/StringUtils>

#include <algorithm>

// Prefix for warnings, holding the layer's name.
#define LC "[TerrainLayer] \"" << getName() << "\": "

namespace osgEarth {

TerrainLayer::TerrainLayer(const std::string& name, const Config& layerConf, const TileSourceOptions* driver,
                           TileSource* source)
    : _uid(Registry::instance()->createUID()), _name(name), _tileSource(source)
{
    _enabled = layerConf.value("enabled", true);
    _visible = layerConf.value("visible", true);
    _opacity = valueInRange(layerConf, "opacity", 1.0f, 0.0f, 1.0f);
    _minLevel = valueInRange(layerConf, "min_level", 0u, 0u, maxLevelOption);
    // The maximum is raised to the minimum, so the range is never empty. Example: min_level 8 with
    // max_level 5 gives 8..8.
    _maxLevel = std::max(valueInRange(layerConf, "max_level", maxLevelOption, 0u, maxLevelOption), _minLevel);
    if (driver) {
        _hasDriver = !driver->getDriver().empty();
        _driver = *driver;
    }
}

void TerrainLayer::setEnabled(bool value)
{
    // exchange returns the old value, so callbacks fire only on a real change.
    if (_enabled.exchange(value) != value)
        fireCallback([this](TerrainLayerCallback* cb) { cb->onEnabledChanged(this); });
}

void TerrainLayer::setVisible(bool value)
{
    if (_visible.exchange(value) != value)
        fireCallback([this](TerrainLayerCallback* cb) { cb->onVisibleChanged(this); });
}

void TerrainLayer::setOpacity(float value)
{
    // Clamping comes before the compare. Setting 1.5 when the opacity is already 1 therefore fires
    // nothing.
    value = osg::clampBetween(value, 0.0f, 1.0f);
    if (_opacity.exchange(value) != value)
        fireCallback([this](TerrainLayerCallback* cb) { cb->onOpacityChanged(this); });
}

bool TerrainLayer::isKeyValid(const TileKey& key) const
{
    if (!key.valid() || !getEnabled())
        return false;
    const Profile* profile = getProfile();
    if (!profile || !profile->isEquivalentTo(key.getProfile()))
        return false;
    // Both level bounds are inclusive.
    return key.getLOD() >= _minLevel && key.getLOD() <= _maxLevel;
}

TileSource* TerrainLayer::getTileSource() const
{
    std::lock_guard<std::mutex> lock(_tileSourceMutex);
    if (_tileSourceTried)
        return _tileSource.get();
    _tileSourceTried = true;
    // The member is cleared first, so any failure below leaves it null. Since the tried flag is
    // already set, every later call then returns null.
    osg::ref_ptr<TileSource> source = _tileSource;
    _tileSource = nullptr;
    if (!source) {
        if (!_hasDriver)
            return nullptr;
        source = TileSourceFactory::create(_driver);
        if (!source) {
            OE_WARN << LC << "No tile source for driver \"" << _driver.getDriver() << "\"" << std::endl;
            return nullptr;
        }
    }
    const Status status = source->initialize(Registry::instance()->getDefaultOptions());
    if (status.isError()) {
        OE_WARN << LC << "Tile source failed to initialize: " << status.message() << std::endl;
        return nullptr;
    }
    // A source without a profile cannot be matched against tile keys, so it is not kept.
    if (!source->getProfile()) {
        OE_WARN << LC << "Tile source has no profile" << std::endl;
        return nullptr;
    }
    _tileSource = source;
    return _tileSource.get();
}

const Profile* TerrainLayer::getProfile() const
{
    TileSource* source = getTileSource();
    return source ? source->getProfile() : nullptr;
}

void TerrainLayer::addCallback(TerrainLayerCallback* cb)
{
    if (!cb)
        return;
    std::lock_guard<std::mutex> lock(_callbackMutex);
    // The same callback is registered only once.
    if (std::find(_callbacks.begin(), _callbacks.end(), cb) == _callbacks.end())
        _callbacks.emplace_back(cb);
}

void TerrainLayer::removeCallback(TerrainLayerCallback* cb)
{
    std::lock_guard<std::mutex> lock(_callbackMutex);
    _callbacks.erase(std::remove(_callbacks.begin(), _callbacks.end(), cb), _callbacks.end());
}

}  // namespace osgEarth
