#include <osgEarth/Map>

namespace osgEarth {

Map::Map() : Map(nullptr)
{
}

Map::Map(const SpatialReference* srs)
    : _srs(srs ? srs : SpatialReference::create("wgs84"))
{
}

Map::Map(const MapOptions& options) : _mapOptions(options), _srs(SpatialReference::create("wgs84"))
{
}

template <typename V>
void Map::addLayer(V& layers, typename V::value_type::element_type* layer)
{
    if (!layer)
        return;
    Threading::ScopedWriteLock lock(_mapDataMutex);
    layers.emplace_back(layer);
    ++_dataModelRevision;
}

template <typename V>
Revision Map::copyLayers(const V& layers, V& out) const
{
    Threading::ScopedReadLock lock(_mapDataMutex);
    out = layers;
    return _dataModelRevision;
}

void Map::addImageLayer(ImageLayer* layer)
{
    addLayer(_imageLayers, layer);
}

void Map::addElevationLayer(ElevationLayer* layer)
{
    addLayer(_elevationLayers, layer);
}

void Map::addModelLayer(ModelLayer* layer)
{
    addLayer(_modelLayers, layer);
}

void Map::addTerrainMaskLayer(MaskLayer* layer)
{
    addLayer(_terrainMaskLayers, layer);
}

void Map::addHgLayer(HgLayer* layer)
{
    addLayer(_hgLayers, layer);
}

Revision Map::getImageLayers(ImageLayerVector& out) const
{
    return copyLayers(_imageLayers, out);
}

Revision Map::getElevationLayers(ElevationLayerVector& out) const
{
    return copyLayers(_elevationLayers, out);
}

Revision Map::getModelLayers(ModelLayerVector& out) const
{
    return copyLayers(_modelLayers, out);
}

Revision Map::getTerrainMaskLayers(MaskLayerVector& out) const
{
    return copyLayers(_terrainMaskLayers, out);
}

Revision Map::getHgLayers(HgLayerVector& out) const
{
    return copyLayers(_hgLayers, out);
}

Revision Map::copyParts(unsigned parts, ImageLayerVector& images, ElevationLayerVector& elevations,
                        ModelLayerVector& models, MaskLayerVector& masks) const
{
    Threading::ScopedReadLock lock(_mapDataMutex);
    images = (parts & IMAGE_LAYERS) ? _imageLayers : ImageLayerVector();
    elevations = (parts & ELEVATION_LAYERS) ? _elevationLayers : ElevationLayerVector();
    models = (parts & MODEL_LAYERS) ? _modelLayers : ModelLayerVector();
    masks = (parts & MASK_LAYERS) ? _terrainMaskLayers : MaskLayerVector();
    return _dataModelRevision;
}

Revision Map::getDataModelRevision() const
{
    Threading::ScopedReadLock lock(_mapDataMutex);
    return _dataModelRevision;
}

}  // namespace osgEarth
