/*
 * Builds a mask layer's outline once and keeps it for every later caller. The outline comes from
 * the layer's MaskSource and is cleaned before it is kept. Points that are not valid are dropped,
 * and so are repeated points. Each height is scaled.
 */
#include <osgEarth/MaskLayer>

#include <osgEarth/OptionRange>
#include <osgEarth/TerrainLayer>

namespace osgEarth {

MaskLayer::MaskLayer(const MaskLayerOptions& options, MaskSource* source)
    : OptionsLayer(options), _source(source), _minLevel(valueInRange(options.getConfig(), "min_level", 0u, 0u, TerrainLayer::maxLevelOption))
{
}

osg::Vec3dArray* MaskLayer::getOrCreateBoundary(float heightScale, const SpatialReference* srs,
                                                ProgressCallback* progress)
{
    // The lock and the tried flag make the build run at most once. Whatever the first call yields,
    // an outline or null, every later call returns it. The heightScale and srs of later calls are
    // then ignored.
    std::lock_guard<std::mutex> lock(_boundaryMutex);
    if (_boundaryTried)
        return _boundary.get();
    _boundaryTried = true;
    if (!_source)
        return nullptr;

    osg::ref_ptr<osg::Vec3dArray> raw = _source->createBoundary(srs, progress);
    if (!raw)
        return nullptr;

    // Repeated points make zero-length outline edges, whose slopes and heights are undefined.
    osg::ref_ptr<osg::Vec3dArray> clean = new osg::Vec3dArray;
    for (const osg::Vec3d& p : *raw) {
        if (!p.valid())
            continue;
        if (!clean->empty() && clean->back().x() == p.x() && clean->back().y() == p.y())
            continue;
        clean->push_back(osg::Vec3d(p.x(), p.y(), p.z() * heightScale));
    }
    // Drops closing points that repeat the first point. Example: a square given as five points
    // whose last equals its first keeps four points.
    while (clean->size() > 1 && clean->front().x() == clean->back().x() && clean->front().y() == clean->back().y())
        clean->pop_back();
    // Fewer than three distinct points cannot bound an area, so none is kept.
    if (clean->size() < 3)
        return nullptr;
    _boundary = clean;
    return _boundary.get();
}

}  // namespace osgEarth
