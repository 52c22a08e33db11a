#pragma once

#include <osgEarth/Common>
#include <osgEarth/HeightFieldUtils>
#include <osgEarth/ImageLayer>
#include <osgEarth/Locators>
#include <osgEarth/MapInfo>
#include <osgEarth/TileKey>

#include <osg/Image>
#include <osg/Referenced>
#include <osg/Shape>
#include <osg/State>
#include <osg/Texture>
#include <osg/observer_ptr>
#include <osg/ref_ptr>

#include <map>
#include <mutex>
#include <vector>

namespace osgEarth {
namespace Drivers {
namespace MPTerrainEngine {

// What the map offers for one tile: a texture per image layer and one heightfield.
class TileModel : public osg::Referenced
{
public:
    class ColorData
    {
    public:
        ColorData() = default;
        // Builds the layer's texture from the image.
        ColorData(ImageLayer* layer, unsigned order, osg::Image* image, GeoLocator* locator,
                  const TileKey& tileKey, bool fallbackData);
        virtual ~ColorData() = default;

        ImageLayer* getMapLayer() const { return _layer.get(); }
        GeoLocator* getLocator() const { return _locator.get(); }
        osg::Texture* getTexture() const { return _texture.get(); }
        const TileKey& getTileKey() const { return _tileKey; }
        bool isFallbackData() const { return _fallbackData; }
        unsigned getOrder() const { return _order; }
        bool hasAlpha() const { return _hasAlpha; }
        void setHasAlpha(bool value) { _hasAlpha = value; }

    private:
        osg::ref_ptr<ImageLayer> _layer;
        osg::ref_ptr<GeoLocator> _locator;
        osg::ref_ptr<osg::Texture> _texture;
        TileKey _tileKey;
        bool _fallbackData = false;
        unsigned _order = 0;
        bool _hasAlpha = false;
    };

    class ElevationData
    {
    public:
        ElevationData() = default;
        ElevationData(osg::HeightField* hf, GeoLocator* locator, bool fallbackData);
        virtual ~ElevationData() = default;

        osg::HeightField* getHeightField() const { return _hf.get(); }
        GeoLocator* getLocator() const { return _locator.get(); }
        bool isFallbackData() const { return _fallbackData; }

        osg::HeightField* getParent() const { return _parent.get(); }
        void setParent(osg::HeightField* hf) { _parent = hf; }
        // Neighbour (x, y) with x and y in -1..1; (0, -1) is north.
        osg::HeightField* getNeighbor(int x, int y) const { return _neighbors.getNeighbor(x, y); }
        void setNeighbor(int x, int y, osg::HeightField* hf) { _neighbors.setNeighbor(x, y, hf); }
        const HeightFieldNeighborhood& getNeighborhood() const { return _neighbors; }

        // Height at a point in `pointLocator`'s unit space; false without locators or field.
        bool sampleHeight(const osg::Vec3d& ndc, const osgTerrain::Locator* pointLocator, float& out_height,
                          ElevationInterpolation interpolation) const;
        // Normal (world space) from the heights around the point, across the neighbours' edges.
        bool sampleNormal(const osg::Vec3d& ndc, const osgTerrain::Locator* pointLocator, osg::Vec3& out_normal,
                          ElevationInterpolation interpolation) const;
        // sampleNormal at every post of the heightfield (row by row, in its own locator), sharing
        // the world positions of the posts between neighbours. False without field or locator.
        bool samplePostNormals(std::vector<osg::Vec3>& out_normals, ElevationInterpolation interpolation) const;
        // sampleHeight (NO_DATA_VALUE where it has none) and sampleNormal at every point (i, j) of
        // a cols x rows grid over `gridLocator`'s unit square, row by row, sharing the samples'
        // world positions between points. Needs a grid within the field whose spacing divides
        // the post spacing evenly (a child tile's grid over its parent's field); false otherwise,
        // and without field or locator.
        bool sampleGrid(const osgTerrain::Locator& gridLocator, int cols, int rows, ElevationInterpolation interpolation,
                        std::vector<float>& out_heights, std::vector<osg::Vec3>& out_normals) const;

    private:

        osg::ref_ptr<osg::HeightField> _hf;
        osg::ref_ptr<GeoLocator> _locator;
        bool _fallbackData = true;
        osg::ref_ptr<osg::HeightField> _parent;
        HeightFieldNeighborhood _neighbors;
    };

    typedef std::map<int, ColorData> ColorDataByUID;

    TileModel(int revision, const MapInfo& mapInfo);

    const MapInfo& getMapInfo() const { return _mapInfo; }

    int getRevision() const { return _revision; }
    const TileKey& getKey() const { return _tileKey; }
    void setKey(const TileKey& key) { _tileKey = key; }
    GeoLocator* getLocator() const { return _tileLocator.get(); }
    void setLocator(GeoLocator* locator) { _tileLocator = locator; }

    ColorDataByUID& colorData() { return _colorData; }
    const ColorDataByUID& colorData() const { return _colorData; }
    ElevationData& elevationData() { return _elevationData; }
    const ElevationData& elevationData() const { return _elevationData; }

    // The parent tile's model while it lives.
    osg::observer_ptr<TileModel>& parentModel() { return _parentModel; }
    const osg::observer_ptr<TileModel>& parentModel() const { return _parentModel; }

    bool hasNonFallbackData() const;
    bool findColorData(int layerUID, ColorData& out) const;

    // The colour data of a layer for the child tile `child` to draw as its parent texture: the
    // child counts as a user of that layer's texture until it goes. Out is untouched when the
    // model has no such layer or that texture was given back; a model that gave textures back
    // (its tile left the scene) answers GIVEN_BACK for a layer it lacks, as no parent would.
    enum ShareResult { SHARED, NO_SUCH_LAYER, GIVEN_BACK };
    ShareResult shareColorData(int layerUID, ColorData& out, TileModel& child);

    // Gives back the GL objects of each of the model's textures that no child tile draws (a
    // texture a child still draws is kept). A texture given back is handed to no child any more:
    // the decision and the hand-outs are made under one lock, since the draw thread releases
    // retired tiles while pager threads build children of them.
    void releaseGLObjects(osg::State* state) const;
    void resizeGLObjectBuffers(unsigned maxSize);

protected:
    ~TileModel() override;

private:
    MapInfo _mapInfo;
    int _revision;
    TileKey _tileKey;
    osg::ref_ptr<GeoLocator> _tileLocator;
    ColorDataByUID _colorData;
    ElevationData _elevationData;
    osg::observer_ptr<TileModel> _parentModel;

    // Per layer UID: the child tiles drawing that layer's texture, and whether it was given back.
    struct TextureShare {
        unsigned sharers = 0;
        bool givenBack = false;
    };
    mutable std::mutex _shareMutex;
    mutable std::map<int, TextureShare> _shares;
    mutable bool _givenBack = false;  // a release ran: the tile left the scene
    std::vector<int> _parentShares;   // layers whose parent texture this model draws
};

}  // namespace MPTerrainEngine
}  // namespace Drivers
}  // namespace osgEarth
