/*
 * Declares the tile drawable and the per-layer records it draws from. Callers fill the layer list
 * through getLayers() and set the tile coordinates. The const draw path changes only the mutable
 * members: the frame and layer order, birth times and the tile-key value.
 */
#pragma once

#include <osgEarth/ImageLayer>
#include <osgEarth/MapFrame>
#include <osgEarth/TileKey>

#include <osg/Geometry>
#include <osg/Matrixf>
#include <osg/Texture>
#include <osg/Vec4f>
#include <osg/ref_ptr>

#include <mutex>
#include <vector>

namespace osgEarth {
namespace Drivers {
namespace MPTerrainEngine {

// The drawable of one terrain tile: the same triangles drawn once per visible image layer, each
// pass with the layer's texture, coordinates and uniforms.
class MPGeometry : public osg::Geometry
{
public:
    // One image layer's contribution to the tile: what drawLayers binds and sends for that layer's
    // pass.
    struct DrawLayer
    {
        // Matched against the map layer UIDs when the list is reordered, and sent as oe_layer_uid.
        // -1 until set.
        int _layerID = -1;
        // Supplies visibility, opacity and the shared image unit at draw time. A null layer is
        // never drawn.
        osg::ref_ptr<const ImageLayer> _imageLayer;
        osg::ref_ptr<osg::Texture> _tex;
        // Bound on the image unit for the layer's pass, and on the shared unit when the layer is
        // shared.
        osg::ref_ptr<osg::Vec2Array> _texCoords;
        osg::ref_ptr<osg::Texture> _texParent;
        // Sent only when the shader has the parent-matrix uniform and _texParent is set.
        osg::Matrixf _texMatParent;
        // Together with visibility and opacity 1, hides every layer below this one.
        bool _opaque = true;
    };
    typedef std::vector<DrawLayer> DrawLayers;

    MPGeometry(const TileKey& key, const MapFrame& frame, int imageUnit);
    MPGeometry(const MPGeometry& rhs, const osg::CopyOp& copyop = osg::CopyOp::SHALLOW_COPY);
    MPGeometry();

    // The copy has no key and a frame without a map.
    osg::Object* cloneType() const override { return new MPGeometry(); }
    osg::Object* clone(const osg::CopyOp& copyop) const override { return new MPGeometry(*this, copyop); }
    bool isSameKindAs(const osg::Object* obj) const override { return dynamic_cast<const MPGeometry*>(obj) != nullptr; }
    const char* libraryName() const override { return "osgEarth"; }
    const char* className() const override { return "MPGeometry"; }

    DrawLayers& getLayers() { return _layers; }
    const DrawLayers& getLayers() const { return _layers; }
    osg::Vec2Array* getTileCoords() const { return _tileCoords.get(); }
    void setTileCoords(osg::Vec2Array* coords) { _tileCoords = coords; }
    int getImageUnit() const { return _imageUnit; }
    const osg::Vec4f& getTileKeyValue() const { return _tileKeyValue; }

    // These two limit only what accept hands to a functor. Drawing still uses every primitive set.
    bool _onlyOnePrimitiveSet = false;
    unsigned _primitiveSetIndex = 0;

    osg::BoundingBox computeBoundingBox() const override;
    void compileGLObjects(osg::RenderInfo& renderInfo) const override;
    void resizeGLObjectBuffers(unsigned maxSize) override;
    void releaseGLObjects(osg::State* state = nullptr) const override;
    void drawImplementation(osg::RenderInfo& renderInfo) const override;
    void accept(osg::PrimitiveFunctor& functor) const override;
    using osg::Geometry::accept;

    // Draws the primitive sets once per visible layer (or once untextured).
    void drawLayers(osg::State& state, bool usingVBOs) const;

protected:
    ~MPGeometry() override;

private:
    void initUniformNames();

    // These are mutable because drawImplementation is const yet syncs the frame and reorders the
    // layers.
    mutable MapFrame _frame;
    mutable DrawLayers _layers;
    // Guards the layer reorder and the radius written into _tileKeyValue.
    mutable std::mutex _frameSyncMutex;

    // Numeric IDs of the uniform names, filled by initUniformNames.
    unsigned _uidUniformNameID = 0;
    unsigned _birthTimeUniformNameID = 0;
    unsigned _orderUniformNameID = 0;
    unsigned _opacityUniformNameID = 0;
    unsigned _texMatParentUniformNameID = 0;
    unsigned _tileKeyUniformNameID = 0;

    // Indexed by context ID. -1 means not yet drawn in that context.
    mutable std::vector<float> _birthTime;
    // x and y hold the tile column and bottom-up row, z the LOD, and w the bounding radius or -1.
    mutable osg::Vec4f _tileKeyValue;
    osg::ref_ptr<osg::Vec2Array> _tileCoords;
    // The unit for each layer's texture and coordinates. _imageUnitParent holds the parent
    // texture.
    int _imageUnit = 0;
    int _imageUnitParent = 1;
};

}  // namespace MPTerrainEngine
}  // namespace Drivers
}  // namespace osgEarth
