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

// The working record of one compile: the tile, its model and parent, the scene parts made for
// it and the layers as the compile prepares them, beside the geometry's CompileData.
struct TileCompile {
    TileCompile(TileModel* m, const MapFrame& f) : model(m), frame(f) {}

    TileModel* model;
    const MapFrame& frame;
    osg::ref_ptr<TileModel> parentModel;  // while the parent tile's model lives
    osg::ref_ptr<TileNode> tile;
    osg::ref_ptr<osg::Geode> geode;
    osg::ref_ptr<MPGeometry> surface;
    const GeoLocator* tileLocator = nullptr;
    const GeoLocator* geoLocator = nullptr;  // the tile locator in geographic form
    osg::ref_ptr<GeoLocator> geographic;      // keeps that form alive
    std::vector<osg::ref_ptr<MPGeometry>> maskGeometries;  // one per entry of cd.masks
    std::vector<CompileLayer> layers;
    std::vector<osg::Vec3> postNormals;  // normals of the heightfield's posts, when the grid is theirs
    enum { NotMade, Made, Unavailable } postNormalsState = NotMade;
    CompileData cd;
};

TileNode* TileModelCompiler::compile(TileModel* model, const MapFrame& frame)
{
    TileCompile tc(model, frame);
    setupTile(tc);
    if (!_maskLayers.empty())
        setupMasks(tc);
    setupGrid(tc.cd, effectiveSampleRatio(double(_options.heightFieldSampleRatio().value()), tc.cd.levelOfDetail));
    if (!tc.maskGeometries.empty())
        keepMaskGeometries(tc);
    setupLayers(tc);
    setupPostNormals(tc);
    buildSurface(tc.cd);
    if (!tc.cd.masks.empty())
        buildMaskGeometry(tc.cd);
    if (tc.cd.createSkirt)
        buildSkirt(tc.cd, double(_options.skirtRatio().value()));
    tessellate(tc.cd, _optimizeTriOrientation, _options.normalizeEdges().value(), _options.recalculateNormals().value());
    installLayers(tc);
    finishTile(tc);
    return tc.tile.release();
}

// The tile node at the tile centre, its geode and surface, the locators and the elevation.
void TileModelCompiler::setupTile(TileCompile& tc) const
{
    TileModel* model = tc.model;
    const TileKey& key = model->getKey();
    tc.tile = new TileNode(key, model);
    model->parentModel().lock(tc.parentModel);

    CompileData& cd = tc.cd;
    const GeoLocator* tileLocator = model->getLocator();
    tc.tileLocator = tileLocator;
    cd.tileLocator = tileLocator;
    cd.levelOfDetail = key.getLOD();
    cd.heightScale = double(_options.verticalScale().value());
    cd.heightOffset = double(_options.verticalOffset().value());

    tileLocator->unitToModel(osg::Vec3d(0.5, 0.5, 0.0), cd.tileCenter);
    tc.tile->setMatrix(osg::Matrix::translate(cd.tileCenter));

    tc.surface = new MPGeometry(key, tc.frame, _textureImageUnit);
    cd.surface = tc.surface;
    tc.geode = new osg::Geode;
    tc.geode->addDrawable(tc.surface.get());
    tc.geode->setNodeMask(_options.primaryTraversalMask().value());
    tc.tile->addChild(tc.geode.get());

    cd.createSkirt = _options.skirtRatio().value() > 0.0f;
    tc.geoLocator = geographicOf(tileLocator, tc.geographic);
    cd.geoLocator = tc.geoLocator;

    // The tile's heights, read through its elevation data.
    const TileModel::ElevationData& elevation = model->elevationData();
    cd.heightField = elevation.getHeightField();
    cd.sampleHeight = [&elevation](const osg::Vec3d& p, const osgTerrain::Locator* l, float& h, ElevationInterpolation interp) {
        return elevation.sampleHeight(p, l, h, interp);
    };
    cd.sampleNormal = [&elevation](const osg::Vec3d& p, const osgTerrain::Locator* l, osg::Vec3& n,
                                   ElevationInterpolation interp) { return elevation.sampleNormal(p, l, n, interp); };
    if (tc.parentModel.valid()) {
        const TileModel::ElevationData& parent = tc.parentModel->elevationData();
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
}

// The masks that cut this tile, each with its own geometry in the tile's geode.
void TileModelCompiler::setupMasks(TileCompile& tc) const
{
    CompileData& cd = tc.cd;
    const TileKey& key = tc.model->getKey();
    float scale = float(cd.heightScale);
    if (cd.tileLocator->getCoordinateSystemType() == osgTerrain::Locator::GEOGRAPHIC)
        scale = float(cd.heightScale / 111319.0);
    for (const auto& maskLayer : _maskLayers) {
        if (!maskLayer.valid() || maskLayer->getMinLevel() > key.getLOD())
            continue;
        osg::ref_ptr<osg::Vec3dArray> boundary =
            maskLayer->getOrCreateBoundary(scale, tc.geoLocator->getDataExtent().getSRS(), nullptr);
        osg::ref_ptr<MPGeometry> maskGeometry = new MPGeometry(key, tc.frame, 0);
        if (addTileMask(cd, boundary.get(), maskGeometry.get())) {
            tc.geode->addDrawable(maskGeometry.get());
            tc.maskGeometries.push_back(maskGeometry);
        }
    }
}

// Masks cut as one keep the first one's geometry; the geometries of the others leave the tile.
void TileModelCompiler::keepMaskGeometries(TileCompile& tc) const
{
    std::vector<osg::ref_ptr<MPGeometry>> kept;
    for (const TileMask& mask : tc.cd.masks)
        kept.push_back(static_cast<MPGeometry*>(mask.maskGeometry));
    for (const auto& geometry : tc.maskGeometries)
        if (std::find(kept.begin(), kept.end(), geometry) == kept.end())
            tc.geode->removeDrawable(geometry.get());
    tc.maskGeometries.swap(kept);
}

// The layers, in colour-data order (ascending layer UID), with their parent's data and their
// own texture coordinates.
void TileModelCompiler::setupLayers(TileCompile& tc) const
{
    CompileData& cd = tc.cd;
    tc.layers.reserve(tc.model->colorData().size());
    for (const auto& [uid, color] : tc.model->colorData()) {
        if (!color.getLocator()) {
            OE_WARN << LC << "Found a Locator, but it wasn't a GeoLocator." << std::endl;
            continue;
        }
        CompileLayer layer;
        layer.colorData = color;
        // A parent whose textures were given back (it left the scene) counts as none.
        const TileModel::ShareResult share = tc.parentModel.valid()
                                                 ? tc.parentModel->shareColorData(uid, layer.parentColorData, *tc.model)
                                                 : TileModel::GIVEN_BACK;
        if (share == TileModel::GIVEN_BACK)
            layer.parentColorData = color;
        layer.hasParentColorData = share != TileModel::NO_SUCH_LAYER;

        CompileLayerCoords coords;
        osg::ref_ptr<GeoLocator> keep;
        const GeoLocator* locator = geographicOf(color.getLocator(), keep);
        coords.locator = locator;
        coords.sameAsGeoLocator = locator->isEquivalentTo(*tc.geoLocator);
        coords.texCoords = new osg::Vec2Array;
        coords.texCoords->reserve(cd.surfaceVertexCount);
        layer.coords = cd.layers.size();
        cd.layers.push_back(coords);
        tc.layers.push_back(layer);
    }
}

// On a grid of the heightfield's own posts, the tile's normals come from one table that shares
// each post's world position among its neighbours. It is made for the first normal asked for: a
// tile whose second attribute comes from its parent asks for none.
void TileModelCompiler::setupPostNormals(TileCompile& tc) const
{
    CompileData& cd = tc.cd;
    const TileModel::ElevationData& elevation = tc.model->elevationData();
    const osg::HeightField* hf = elevation.getHeightField();
    if (!HeightFieldUtils::isUsable(hf) || !elevation.getLocator() || cd.cols != int(hf->getNumColumns()) ||
        cd.rows != int(hf->getNumRows()) || !elevation.getLocator()->isEquivalentTo(*tc.tileLocator))
        return;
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
    cd.sampleNormal = [&elevation, &tc, cols, rows](const osg::Vec3d& p, const osgTerrain::Locator* l, osg::Vec3& n,
                                                    ElevationInterpolation interp) {
        if (tc.postNormalsState == TileCompile::NotMade)
            tc.postNormalsState = elevation.samplePostNormals(tc.postNormals, INTERP_TRIANGULATE)
                                      ? TileCompile::Made
                                      : TileCompile::Unavailable;
        int i, j;
        if (tc.postNormalsState == TileCompile::Made && interp == INTERP_TRIANGULATE && postAt(p, cols, rows, i, j)) {
            n = tc.postNormals[size_t(j * cols + i)];
            return true;
        }
        return elevation.sampleNormal(p, l, n, interp);
    };
}

// The draw-layer tables of the surface and of every mask geometry, in layer order; a skipped
// layer leaves no gap in the table.
void TileModelCompiler::installLayers(TileCompile& tc) const
{
    CompileData& cd = tc.cd;
    std::vector<CompileLayer>& layers = tc.layers;
    std::stable_sort(layers.begin(), layers.end(), [](const CompileLayer& a, const CompileLayer& b) {
        return a.colorData.getOrder() < b.colorData.getOrder();
    });
    tc.surface->setTileCoords(cd.tileCoords.get());
    tc.surface->getLayers().resize(layers.size());
    for (size_t i = 0; i < cd.masks.size(); ++i) {
        tc.maskGeometries[i]->getLayers().resize(layers.size());
        tc.maskGeometries[i]->setTileCoords(cd.masks[i].tileCoords.get());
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
        tc.surface->getLayers()[i] = draw;
        for (size_t m = 0; m < cd.masks.size(); ++m) {
            MPGeometry::DrawLayer maskDraw = draw;
            maskDraw._texCoords = cd.masks[m].texCoords[layer.coords];
            tc.maskGeometries[m]->getLayers()[i] = maskDraw;
        }
    }
}

// Kd-trees when the registry asks for them; tiles change under the engine's updates.
void TileModelCompiler::finishTile(TileCompile& tc) const
{
    if (osgDB::Registry::instance()->getBuildKdTreesHint() == osgDB::ReaderWriter::Options::BUILD_KDTREES &&
        osgDB::Registry::instance()->getKdTreeBuilder()) {
        osg::ref_ptr<osg::KdTreeBuilder> builder = osgDB::Registry::instance()->getKdTreeBuilder()->clone();
        tc.tile->accept(*builder);
    }
    SetDynamicVisitor dynamic;
    tc.tile->accept(dynamic);
}

}  // namespace MPTerrainEngine
}  // namespace Drivers
}  // namespace osgEarth
