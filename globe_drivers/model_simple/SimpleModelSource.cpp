/*
 * Builds the scene node of a single model. It takes the node given in the options, or reads the
 * url, first through osgEarth and then through the engine's file cache. If a location is set, it
 * wraps the model in a transform that places it on the map, optionally under a range LOD. It then
 * scales the load priorities of paged nodes inside, wraps the result to scale LOD distances during
 * cull, and applies the shader policy. Each wrapper adds one level above the result so far, so the
 * order decides which node the next step sees.
 */
#include "globe_drivers/model_simple/SimpleModelSource.h"

#include "util/NetworkReadOptions.h"
#include "util/ReadNodeFile.h"

#include <osgEarth/Map>
#include <osgEarth/Notify>
#include <osgEarth/Registry>
#include <osgEarth/StateSetCache>

#include <osg/CoordinateSystemNode>
#include <osg/LOD>
#include <osg/MatrixTransform>
#include <osg/Program>
#include <osgDB/ConvertUTF>
#include <osgDB/FileNameUtils>
#include <osgDB/Registry>
#include <osgUtil/CullVisitor>

#include <cfloat>
#include <cmath>

namespace osgEarth { namespace Drivers { namespace SimpleModel {

namespace {

// The frame at a map point: east, north and up axes at the point for a round map, a plain
// translation for a flat one. Altitude is absolute. A round map over a projected profile
// (spherical mercator) gives its point in metres: it becomes longitude and latitude first.
osg::Matrixd localToWorld(const Map& map, const osg::Vec3d& point)
{
    const SpatialReference* srs = map.getSRS();
    // Flat maps, and an SRS without an ellipsoid, take the point as world coordinates.
    if (!map.isGeocentric() || !srs || !srs->getEllipsoid())
        return osg::Matrixd::translate(point);
    osg::Vec3d geographic = point;
    // If the projection fails, the point is used as world coordinates too.
    if (srs->isProjected() && !srs->transform(point, srs->getGeographicSRS(), geographic))
        return osg::Matrixd::translate(point);
    if (geographic.y() < -90.0 || geographic.y() > 90.0) {
        OE_WARN << "Option \"location\" latitude " << geographic.y() << " is outside -90 to 90; using the pole"
                << std::endl;
        geographic.y() = osg::clampBetween(geographic.y(), -90.0, 90.0);
    }
    osg::Matrixd matrix;
    // Latitude comes first, then longitude, in radians. For example, location (10, 20, 100) on a
    // round geographic map gives the frame at 20° N, 10° E, 100 m up.
    srs->getEllipsoid()->computeLocalToWorldTransformFromLatLongHeight(
        osg::DegreesToRadians(geographic.y()), osg::DegreesToRadians(geographic.x()), geographic.z(), matrix);
    return matrix;
}

float toRadians(float degrees)
{
    // The same angle within a turn first (exactly), so that no finite angle overflows.
    return std::fmod(degrees, 360.0f) * 3.1415927f / 180.0f;
}

}  // namespace

void LODScaleOverrideNode::traverse(osg::NodeVisitor& nv)
{
    // Only cull visitors carry a cull stack to scale; other visitors traverse unchanged.
    osg::CullStack* cullStack =
        nv.getVisitorType() == osg::NodeVisitor::CULL_VISITOR ? nv.asCullStack() : nullptr;
    if (!cullStack) {
        osg::Group::traverse(nv);
        return;
    }
    const float previous = cullStack->getLODScale();
    cullStack->setLODScale(previous * _lodScale);
    osg::Group::traverse(nv);
    // The previous scale is restored afterwards, so siblings keep theirs. For example, a previous
    // scale of 1 times an override of 2 doubles LOD distances only below this node.
    cullStack->setLODScale(previous);
}

SetLoadPriorityVisitor::SetLoadPriorityVisitor(float scale, float offset)
    : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN), _scale(scale), _offset(offset)
{
}

void SetLoadPriorityVisitor::apply(osg::PagedLOD& node)
{
    for (unsigned i = 0; i < node.getNumFileNames(); ++i) {
        // The scale multiplies and the offset adds to each slot's existing values, so paged nodes
        // keep their relative priorities.
        node.setPriorityScale(i, _scale * node.getPriorityScale(i));
        node.setPriorityOffset(i, _offset + node.getPriorityOffset(i));
    }
    // Continues below, so PagedLODs nested inside are adjusted too.
    traverse(node);
}

osg::Node* readModelThroughFileCache(const std::string& name)
{
    osgDB::Registry* registry = osgDB::Registry::instance();
    // The engine's own cached read: entries are written whole (temporary file, then rename), and
    // a key that would lead out of the cache folder is read from its source but never cached.
    return GeovelaUtil::readNodeThroughFileCache(
        registry->getFileCache(), name, GeovelaUtil::modelCacheKey(name, GeovelaUtil::ZipExtensionCase::Exact),
        GeovelaUtil::registryReadOptions().get());
}

SimpleModelSource::SimpleModelSource(const ModelSourceOptions& options) : ModelSource(options), _options(options) {}

SimpleModelSource::~SimpleModelSource() = default;

osg::Node* SimpleModelSource::createNodeImplementation(const Map* map, const osgDB::Options* dbOptions,
                                                       ProgressCallback* progress)
{
    osg::ref_ptr<osg::Node> result;

    // A node given in memory takes precedence over the url.
    if (_options.node().valid()) {
        result = _options.node();
    } else if (_options.url().isSet() && !_options.url()->empty()) {
        const URI& url = _options.url().value();
        osg::ref_ptr<osgDB::Options> localOptions = Registry::instance()->cloneOrCreateOptions(dbOptions);
        // The model's folder joins the search path so that files it names relatively can be found.
        localOptions->getDatabasePathList().push_back(osgDB::getFilePath(url.full()));
        result = url.getNode(localOptions.get(), progress);

        if (!result.valid()) {
            // The fallback reads by the name converted to the current code page.
            const std::string name = osgDB::convertStringFromUTF8toCurrentCodePage(url.full());
            result = readModelThroughFileCache(name);
            if (result.valid())
                OE_NOTICE << "model is read succeed .." << osgDB::getSimpleFileName(url.full()) << std::endl;
        }
    }

    // Placement happens only with both a location and a map; without them, the range options are
    // not applied either.
    if (_options.location().isSet() && map) {
        const osg::Vec3f& location = _options.location().value();
        osg::Matrixd matrix = localToWorld(*map, osg::Vec3d(location));
        if (_options.orientation().isSet()) {
            const osg::Vec3f& hpr = _options.orientation().value();
            const osg::Matrixd rotation = osg::Matrixd::rotate(toRadians(hpr.y()), osg::Vec3d(1, 0, 0),
                                                               toRadians(hpr.x()), osg::Vec3d(0, 0, 1),
                                                               toRadians(hpr.z()), osg::Vec3d(0, 1, 0));
            // Applied first, so the rotation acts in the model's own frame.
            matrix.preMult(rotation);
        }
        osg::ref_ptr<osg::MatrixTransform> transform = new osg::MatrixTransform(matrix);
        // With no model, the transform is still made and returned empty.
        if (result.valid())
            transform->addChild(result.get());
        result = transform;

        if (_options.minRange().isSet() || _options.maxRange().isSet()) {
            osg::ref_ptr<osg::LOD> lod = new osg::LOD;
            // Unset ends become 0 and FLT_MAX; for example, setting only maxRange to 5000 shows
            // the model from 0 to 5000.
            lod->addChild(result.get(), _options.minRange().isSet() ? _options.minRange().value() : 0.0f,
                          _options.maxRange().isSet() ? _options.maxRange().value() : FLT_MAX);
            result = lod;
        }
    }

    if (!result.valid())
        return nullptr;

    // When only one of the two is set, the other's default (scale 1 or offset 0) leaves that part
    // of the priorities unchanged.
    if (_options.loadingPriorityScale().isSet() || _options.loadingPriorityOffset().isSet()) {
        SetLoadPriorityVisitor visitor(_options.loadingPriorityScale().value(),
                                       _options.loadingPriorityOffset().value());
        result->accept(visitor);
    }

    // Sits above everything built so far, so it scales the range LOD and every LOD inside the
    // model.
    if (_options.lodScale().isSet()) {
        osg::ref_ptr<LODScaleOverrideNode> node = new LODScaleOverrideNode;
        node->setLODScale(_options.lodScale().value());
        node->addChild(result.get());
        result = node;
    }

    switch (_options.shaderPolicy().value()) {
    case SHADERPOLICY_GENERATE: {
        // The cache lets the generator share state sets, and its statistics go to the log.
        osg::ref_ptr<StateSetCache> cache = new StateSetCache;
        ShaderGenerator generator;
        generator.setProgramName(_options.url()->base());
        generator.run(result.get(), cache.get());
        cache->dumpStats();
        break;
    }
    case SHADERPOLICY_DISABLE:
        // With OVERRIDE, programs set lower in the subtree do not take effect.
        result->getOrCreateStateSet()->setAttributeAndModes(new osg::Program,
                                                            osg::StateAttribute::OFF | osg::StateAttribute::OVERRIDE);
        break;
    case SHADERPOLICY_INHERIT:
        break;
    }

    // release() gives up this reference without deleting the node, so the caller must take its
    // own.
    return result.release();
}

}}}  // namespace osgEarth::Drivers::SimpleModel
