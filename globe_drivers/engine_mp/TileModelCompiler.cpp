#include "globe_drivers/engine_mp/TileModelCompiler.h"

#include "globe_drivers/engine_mp/CompileData.h"
#include "globe_drivers/engine_mp/MPGeometry.h"

#include <osgEarth/Locators>
#include <osgEarth/Notify>

#include <osg/Geode>
#include <osg/KdTree>
#include <osgDB/Registry>

#include <algorithm>
#include <cmath>

namespace osgEarth {
namespace Drivers {
namespace MPTerrainEngine {

namespace {

const char* const LC = "[TileModelCompiler] ";

// One image layer as the compile prepares it.
struct CompileLayer
{
    TileModel::ColorData colorData;
    TileModel::ColorData parentColorData;
    bool hasParentColorData = false;
    size_t coords;  // index of its coordinates in the geometry record
};

// Tiles change under the engine's updates while the pager builds others.
class SetDynamicVisitor : public osg::NodeVisitor
{
public:
    SetDynamicVisitor() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
    void apply(osg::Node& node) override
    {
        node.setDataVariance(osg::Object::DYNAMIC);
        traverse(node);
    }
    void apply(osg::Drawable& drawable) override { drawable.setDataVariance(osg::Object::DYNAMIC); }
};

// The post (i, j) of a cols x rows grid that a unit point sits on, if any.
bool postAt(const osg::Vec3d& p, int cols, int rows, int& i, int& j)
{
    const double fi = p.x() * (cols - 1), fj = p.y() * (rows - 1);
    if (fi < -1e-9 || fj < -1e-9 || fi > cols - 1 + 1e-9 || fj > rows - 1 + 1e-9)
        return false;
    i = int(fi + 0.5), j = int(fj + 0.5);
    return std::fabs(fi - i) < 1e-9 && std::fabs(fj - j) < 1e-9;
}

const GeoLocator* geographicOf(const GeoLocator* locator, osg::ref_ptr<GeoLocator>& keep)
{
    if (locator && locator->getCoordinateSystemType() == osgTerrain::Locator::GEOCENTRIC) {
        keep = locator->getGeographicFromGeocentric();
        return keep.get();
    }
    return locator;
}

}  // namespace

TileModelCompiler::TileModelCompiler(const MaskLayerVector& maskLayers, int textureImageUnit,
                                     bool optimizeTriOrientation, const MPTerrainEngineOptions& options)
    : _maskLayers(maskLayers),
      _textureImageUnit(textureImageUnit),
      _optimizeTriOrientation(optimizeTriOrientation),
      _options(options)
{
}

TileModelCompiler::~TileModelCompiler() = default;

TileNode* TileModelCompiler::compile(TileModel* model, const MapFrame& frame)
{
    const TileKey& key = model->getKey();
    TileNode* tile = new TileNode(key, model);

    osg::ref_ptr<TileModel> parentModel;
    model->parentModel().lock(parentModel);

    CompileData cd;
    const GeoLocator* tileLocator = model->getLocator();
    cd.tileLocator = tileLocator;
    cd.levelOfDetail = key.getLOD();
    cd.heightScale = double(_options.verticalScale().value());
    cd.heightOffset = double(_options.verticalOffset().value());

    tileLocator->unitToModel(osg::Vec3d(0.5, 0.5, 0.0), cd.tileCenter);
    tile->setMatrix(osg::Matrix::translate(cd.tileCenter));

    osg::ref_ptr<MPGeometry> surface = new MPGeometry(key, frame, _textureImageUnit);
    cd.surface = surface;
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(surface.get());
    geode->setNodeMask(_options.primaryTraversalMask().value());
    tile->addChild(geode.get());

    cd.createSkirt = _options.skirtRatio().value() > 0.0f;

    osg::ref_ptr<GeoLocator> geographic;
    const GeoLocator* geoLocator = geographicOf(tileLocator, geographic);
    cd.geoLocator = geoLocator;

    // The tile's heights, read through its elevation data.
    const TileModel::ElevationData& elevation = model->elevationData();
    cd.heightField = elevation.getHeightField();
    cd.sampleHeight = [&elevation](const osg::Vec3d& p, const osgTerrain::Locator* l, float& h, ElevationInterpolation interp) {
        return elevation.sampleHeight(p, l, h, interp);
    };
    cd.sampleNormal = [&elevation](const osg::Vec3d& p, const osgTerrain::Locator* l, osg::Vec3& n,
                                   ElevationInterpolation interp) { return elevation.sampleNormal(p, l, n, interp); };
    if (parentModel.valid()) {
        const TileModel::ElevationData& parent = parentModel->elevationData();
        cd.sampleParentHeight = [&parent](const osg::Vec3d& p, const osgTerrain::Locator* l, float& h, ElevationInterpolation interp) {
            return parent.sampleHeight(p, l, h, interp);
        };
        cd.sampleParentNormal = [&parent](const osg::Vec3d& p, const osgTerrain::Locator* l, osg::Vec3& n,
                                          ElevationInterpolation interp) { return parent.sampleNormal(p, l, n, interp); };
        cd.sampleParentGrid = [&parent, tileLocator](int cols, int rows, ElevationInterpolation interp,
                                                     std::vector<float>& h, std::vector<osg::Vec3>& n) {
            return parent.sampleGrid(*tileLocator, cols, rows, interp, h, n);
        };
    }
    cd.westHeightField = elevation.getNeighbor(-1, 0);
    cd.eastHeightField = elevation.getNeighbor(1, 0);
    cd.northHeightField = elevation.getNeighbor(0, -1);
    cd.southHeightField = elevation.getNeighbor(0, 1);

    // Masks that cut this tile.
    std::vector<osg::ref_ptr<MPGeometry>> maskGeometries;
    if (!_maskLayers.empty()) {
        float scale = float(cd.heightScale);
        if (tileLocator->getCoordinateSystemType() == osgTerrain::Locator::GEOGRAPHIC)
            scale = float(cd.heightScale / 111319.0);
        for (const auto& maskLayer : _maskLayers) {
            if (!maskLayer.valid() || maskLayer->getMinLevel() > key.getLOD())
                continue;
            osg::ref_ptr<osg::Vec3dArray> boundary =
                maskLayer->getOrCreateBoundary(scale, geoLocator->getDataExtent().getSRS(), nullptr);
            osg::ref_ptr<MPGeometry> maskGeometry = new MPGeometry(key, frame, 0);
            if (addTileMask(cd, boundary.get(), maskGeometry.get())) {
                geode->addDrawable(maskGeometry.get());
                maskGeometries.push_back(maskGeometry);
            }
        }
    }

    // The layers, in colour-data order (ascending layer UID).
    std::vector<CompileLayer> layers;
    layers.reserve(model->colorData().size());
    for (const auto& [uid, color] : model->colorData()) {
        if (!color.getLocator()) {
            OE_WARN << LC << "Found a Locator, but it wasn't a GeoLocator." << std::endl;
            continue;
        }
        CompileLayer layer;
        layer.colorData = color;
        if (parentModel.valid())
            layer.hasParentColorData = parentModel->findColorData(uid, layer.parentColorData);
        else
            layer.parentColorData = color, layer.hasParentColorData = true;

        CompileLayerCoords coords;
        osg::ref_ptr<GeoLocator> keep;
        const GeoLocator* locator = geographicOf(color.getLocator(), keep);
        coords.locator = locator;
        coords.sameAsGeoLocator = locator->isEquivalentTo(*geoLocator);
        layer.coords = cd.layers.size();
        cd.layers.push_back(coords);
        layers.push_back(layer);
    }

    const double ratio = effectiveSampleRatio(double(_options.heightFieldSampleRatio().value()), key.getLOD());
    setupGrid(cd, ratio);

    // On a grid of the heightfield's own posts, the tile's normals come from one table that
    // shares each post's world position among its neighbours. It is made for the first normal
    // asked for: a tile whose second attribute comes from its parent asks for none.
    std::vector<osg::Vec3> postNormals;
    enum { NotMade, Made, Unavailable } postNormalsState = NotMade;
    const osg::HeightField* hf = elevation.getHeightField();
    if (HeightFieldUtils::isUsable(hf) && elevation.getLocator() && cd.cols == int(hf->getNumColumns()) &&
        cd.rows == int(hf->getNumRows()) && elevation.getLocator()->isEquivalentTo(*tileLocator)) {
        const int cols = cd.cols, rows = cd.rows;
        // On a post, a height is the post's own.
        const osg::ref_ptr<const osg::HeightField> field = hf;
        cd.sampleHeight = [&elevation, field, cols, rows](const osg::Vec3d& p, const osgTerrain::Locator* l, float& h,
                                                          ElevationInterpolation interp) {
            int i, j;
            if (postAt(p, cols, rows, i, j)) {
                const float post = field->getHeight(unsigned(i), unsigned(j));
                if (post != NO_DATA_VALUE && std::isfinite(post)) {
                    h = post;
                    return true;
                }
            }
            return elevation.sampleHeight(p, l, h, interp);
        };
        cd.sampleNormal = [&elevation, &postNormals, &postNormalsState, cols, rows](
                              const osg::Vec3d& p, const osgTerrain::Locator* l, osg::Vec3& n,
                              ElevationInterpolation interp) {
            if (postNormalsState == NotMade)
                postNormalsState = elevation.samplePostNormals(postNormals, INTERP_TRIANGULATE) ? Made : Unavailable;
            int i, j;
            if (postNormalsState == Made && interp == INTERP_TRIANGULATE && postAt(p, cols, rows, i, j)) {
                n = postNormals[size_t(j * cols + i)];
                return true;
            }
            return elevation.sampleNormal(p, l, n, interp);
        };
    }
    buildSurface(cd);
    if (!cd.masks.empty())
        buildMaskGeometry(cd);
    if (cd.createSkirt)
        buildSkirt(cd, double(_options.skirtRatio().value()));
    tessellate(cd, _optimizeTriOrientation, _options.normalizeEdges().value(), _options.recalculateNormals().value());

    // Draw layers in layer order; a skipped layer leaves no gap in the table.
    std::stable_sort(layers.begin(), layers.end(), [](const CompileLayer& a, const CompileLayer& b) {
        return a.colorData.getOrder() < b.colorData.getOrder();
    });
    surface->setTileCoords(cd.tileCoords.get());
    surface->getLayers().resize(layers.size());
    for (size_t i = 0; i < cd.masks.size(); ++i) {
        maskGeometries[i]->getLayers().resize(layers.size());
        maskGeometries[i]->setTileCoords(cd.masks[i].tileCoords.get());
    }
    for (size_t i = 0; i < layers.size(); ++i) {
        const CompileLayer& layer = layers[i];
        MPGeometry::DrawLayer draw;
        ImageLayer* imageLayer = layer.colorData.getMapLayer();
        draw._layerID = imageLayer ? int(imageLayer->getUID()) : -1;
        draw._imageLayer = imageLayer;
        draw._tex = layer.colorData.getTexture();
        draw._texCoords = cd.layers[layer.coords].texCoords;
        if (layer.hasParentColorData) {
            draw._texParent = layer.parentColorData.getTexture();
            if (layer.parentColorData.getLocator()) {
                osg::Matrixd m;
                layer.parentColorData.getLocator()->createScaleBiasMatrix(
                    layer.colorData.getLocator()->getDataExtent(), m);
                draw._texMatParent = m;
            }
        }
        const bool parentAlpha = draw._texParent.valid() && layer.parentColorData.hasAlpha();
        draw._opaque = imageLayer && imageLayer->getColorFilters().empty() && draw._tex.valid() &&
                       !layer.colorData.hasAlpha() && !parentAlpha;
        surface->getLayers()[i] = draw;
        for (size_t m = 0; m < cd.masks.size(); ++m) {
            MPGeometry::DrawLayer maskDraw = draw;
            maskDraw._texCoords = cd.masks[m].texCoords[layer.coords];
            maskGeometries[m]->getLayers()[i] = maskDraw;
        }
    }

    if (osgDB::Registry::instance()->getBuildKdTreesHint() == osgDB::ReaderWriter::Options::BUILD_KDTREES &&
        osgDB::Registry::instance()->getKdTreeBuilder()) {
        osg::ref_ptr<osg::KdTreeBuilder> builder = osgDB::Registry::instance()->getKdTreeBuilder()->clone();
        tile->accept(*builder);
    }
    SetDynamicVisitor dynamic;
    tile->accept(dynamic);
    return tile;
}

}  // namespace MPTerrainEngine
}  // namespace Drivers
}  // namespace osgEarth
