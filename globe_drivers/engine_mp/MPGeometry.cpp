/*
 * Draws one terrain tile's triangles once per visible image layer. Each pass binds that layer's
 * texture and coordinates, sets the per-layer uniforms on the program OSG applied last, and draws
 * every primitive set again. The first draw after the map frame changes reorders the layer list to
 * match the frame, under a mutex. computeBoundingBox stores the tile's radius in the tile-key
 * value that drawLayers sends, and birth times are kept per graphics context. The GL object
 * methods handle the layer textures and coordinate arrays along with the geometry's own.
 */
#include "globe_drivers/engine_mp/MPGeometry.h"

#include <osgEarth/Notify>

#include <osg/DisplaySettings>
#include <osg/GLExtensions>
#include <osg/State>
#include <osg/Uniform>

namespace osgEarth {
namespace Drivers {
namespace MPTerrainEngine {

namespace {
const char* const LC = "[MPGeometry] ";
}

// Each uniform name is turned into OSG's numeric ID once, so every draw can look up locations by
// number. Every constructor calls this.
void MPGeometry::initUniformNames()
{
    _uidUniformNameID = osg::Uniform::getNameID("oe_layer_uid");
    _birthTimeUniformNameID = osg::Uniform::getNameID("oe_tile_birthtime");
    _orderUniformNameID = osg::Uniform::getNameID("oe_layer_order");
    _opacityUniformNameID = osg::Uniform::getNameID("oe_layer_opacity");
    _texMatParentUniformNameID = osg::Uniform::getNameID("oe_layer_parent_matrix");
    _tileKeyUniformNameID = osg::Uniform::getNameID("oe_tile_key");
}

MPGeometry::MPGeometry(const TileKey& key, const MapFrame& frame, int imageUnit)
    : _frame(frame), _imageUnit(imageUnit), _imageUnitParent(imageUnit + 1)
{
    // One birth-time slot per possible graphics context. -1 means the tile has not been drawn in
    // that context yet.
    _birthTime.assign(osg::DisplaySettings::instance()->getMaxNumberOfGraphicsContexts(), -1.0f);
    // tw and th stay 0 for an invalid key.
    unsigned tw = 0, th = 0;
    if (key.valid())
        key.getProfile()->getNumTiles(key.getLOD(), tw, th);
    // Y is counted from the bottom. With th = 4 rows at this LOD, tile row 1 becomes 4 - 1 - 1 =
    // 2. An invalid key leaves th at 0. The w component holds -1 until computeBoundingBox stores
    // the radius there.
    _tileKeyValue.set(float(key.getTileX()), float(int(th) - int(key.getTileY()) - 1), float(key.getLOD()), -1.0f);
    initUniformNames();
    setUseVertexBufferObjects(false);
    setUseDisplayList(false);
}

// A copy draws like its source: the uniform names and image units come along.
MPGeometry::MPGeometry(const MPGeometry& rhs, const osg::CopyOp& copyop)
    : osg::Geometry(rhs, copyop),
      _onlyOnePrimitiveSet(rhs._onlyOnePrimitiveSet),
      _primitiveSetIndex(rhs._primitiveSetIndex),
      _frame(rhs._frame),
      _imageUnit(rhs._imageUnit),
      _imageUnitParent(rhs._imageUnitParent)
{
    // Birth times are not copied, so a copy starts undrawn in every context.
    _birthTime.assign(osg::DisplaySettings::instance()->getMaxNumberOfGraphicsContexts(), -1.0f);
    initUniformNames();
}

// The frame has no map, so it yields no image layers to reorder against.
MPGeometry::MPGeometry() : _frame(nullptr, Map::TERRAIN_LAYERS)
{
    _birthTime.assign(osg::DisplaySettings::instance()->getMaxNumberOfGraphicsContexts(), -1.0f);
    initUniformNames();
    // Drawn by drawLayers, which sets up the arrays itself: no display list may record it.
    setUseVertexBufferObjects(false);
    setUseDisplayList(false);
}

MPGeometry::~MPGeometry() = default;

// The radius goes into w of the tile-key value under the same mutex that drawLayers holds while
// reordering. An invalid box gives -1.
osg::BoundingBox MPGeometry::computeBoundingBox() const
{
    osg::BoundingBox box = osg::Geometry::computeBoundingBox();
    std::lock_guard<std::mutex> lock(_frameSyncMutex);
    _tileKeyValue.w() = box.valid() ? box.radius() : -1.0f;
    return box;
}

// Every layer texture is applied in turn on the one image unit, so each gets its GL objects before
// the first draw. The last layer's texture is the one left bound.
void MPGeometry::compileGLObjects(osg::RenderInfo& renderInfo) const
{
    osg::Geometry::compileGLObjects(renderInfo);
    osg::State& state = *renderInfo.getState();
    for (const DrawLayer& layer : _layers)
        if (layer._tex.valid())
            state.applyTextureAttribute(unsigned(_imageUnit), layer._tex.get());
}

// The birth-time vector only grows here. New slots start at -1, meaning not yet drawn.
void MPGeometry::resizeGLObjectBuffers(unsigned maxSize)
{
    osg::Geometry::resizeGLObjectBuffers(maxSize);
    for (const DrawLayer& layer : _layers)
        if (layer._tex.valid())
            layer._tex->resizeGLObjectBuffers(maxSize);
    if (_birthTime.size() < maxSize)
        _birthTime.resize(maxSize, -1.0f);
}

// A coordinate array is released only when its reference count is 1, so this layer's ref_ptr holds
// the only reference. Arrays that other holders also reference are left alone.
void MPGeometry::releaseGLObjects(osg::State* state) const
{
    osg::Geometry::releaseGLObjects(state);
    for (const DrawLayer& layer : _layers)
        if (layer._texCoords.valid() && layer._texCoords->referenceCount() == 1)
            layer._texCoords->releaseGLObjects(state);
}

void MPGeometry::drawImplementation(osg::RenderInfo& renderInfo) const
{
    osg::State& state = *renderInfo.getState();
    // The geometry's VBO setting is combined with the state's. Every constructor except the copy
    // constructor turns VBOs off, so this is false unless VBOs are switched on again later.
    const bool usingVBOs = state.useVertexBufferObject(_supportsVertexBufferObjects && _useVertexBufferObjects);
    osg::VertexArrayState* vas = state.getCurrentVertexArrayState();
    vas->setVertexBufferObjectSupported(usingVBOs);

    // The vertex, normal, colour and attribute arrays through OSG's own vertex-array state, so
    // its record of enabled arrays stays true for the drawables after this one.
    drawVertexArraysImplementation(renderInfo);
    // The layer passes run after the shared arrays are set up, and they reuse those arrays for
    // every pass.
    drawLayers(state, usingVBOs);

    // Buffers are unbound so the next drawable does not inherit this tile's bindings.
    if (usingVBOs) {
        state.unbindVertexBufferObject();
        state.unbindElementBufferObject();
    }
}

void MPGeometry::drawLayers(osg::State& state, bool usingVBOs) const
{
    // The first check takes no lock, so the common case costs nothing. The check under the lock
    // ensures only one thread syncs and reorders.
    if (_frame.needsSync()) {
        std::lock_guard<std::mutex> lock(_frameSyncMutex);
        if (_frame.needsSync() && _frame.sync()) {
            // The layers are rebuilt in the frame's order. For example, frame order [B, A] and
            // layers [A, B, C] give [B, A]: C is dropped, and map layers without a DrawLayer are
            // skipped.
            DrawLayers reordered;
            reordered.reserve(_layers.size());
            for (const auto& mapLayer : _frame.imageLayers()) {
                for (const DrawLayer& layer : _layers)
                    if (layer._layerID == mapLayer->getUID()) {
                        reordered.push_back(layer);
                        break;
                    }
            }
            _layers.swap(reordered);
        }
    }

    const unsigned contextID = state.getContextID();
    osg::GLExtensions* ext = state.get<osg::GLExtensions>();
    const osg::Program::PerContextProgram* pcp = state.getLastAppliedProgramObject();
    // Locations come from the program applied last. Each one is -1 when there is no program or the
    // uniform is absent, and every glUniform call below is skipped for -1.
    auto location = [&](unsigned nameID) { return pcp ? pcp->getUniformLocation(nameID) : GLint(-1); };
    const GLint uidLoc = location(_uidUniformNameID);
    const GLint birthLoc = location(_birthTimeUniformNameID);
    const GLint orderLoc = location(_orderUniformNameID);
    const GLint opacityLoc = location(_opacityUniformNameID);
    const GLint parentMatLoc = location(_texMatParentUniformNameID);
    const GLint tileKeyLoc = location(_tileKeyUniformNameID);

    if (tileKeyLoc >= 0)
        ext->glUniform4fv(tileKeyLoc, 1, _tileKeyValue.ptr());
    if (birthLoc >= 0) {
        // A context ID past the end grows the vector, so any context can record a birth time.
        if (_birthTime.size() <= contextID)
            _birthTime.resize(contextID + 1, -1.0f);
        // The first draw in a context with a frame stamp records the reference time. If that is
        // 12.5 s, every later frame sends 12.5 again.
        if (_birthTime[contextID] < 0.0f && state.getFrameStamp())
            _birthTime[contextID] = float(state.getFrameStamp()->getReferenceTime());
        ext->glUniform1f(birthLoc, _birthTime[contextID]);
    }

    // Coordinates only on units the state keeps arrays for.
    auto bindCoords = [&state](int unit, const osg::Array* coords) {
        if (coords && unit >= 0 && unit < state.getMaxTextureCoords())
            state.setTexCoordPointer(unsigned(unit), coords);
    };
    // The tile coordinates go on the unit after _imageUnit, which is also _imageUnitParent as the
    // constructors set it.
    bindCoords(_imageUnit + 1, _tileCoords.get());
    state.Color(1.0f, 1.0f, 1.0f, 1.0f);

    // Every pass redraws all the primitive sets. Null entries are warned about and skipped, not
    // drawn.
    auto drawPrimitives = [&]() {
        for (const auto& primset : _primitives) {
            if (!primset.valid()) {
                OE_WARN << LC << "Strange, MPGeometry had a 0L primset" << std::endl;
                continue;
            }
            primset->draw(state, usingVBOs);
        }
    };

    // Counts the passes actually drawn. The count also serves as each pass's oe_layer_order.
    unsigned drawn = 0;
    if (!_layers.empty()) {
        // Shared layers are sampled by other layers' shaders: bind them on their own units.
        for (const DrawLayer& layer : _layers) {
            // A shared layer without a unit (none was free) is not bound anywhere.
            if (!layer._imageLayer.valid() || !layer._imageLayer->isShared() ||
                !layer._imageLayer->shareImageUnit().isSet())
                continue;
            const int unit = layer._imageLayer->shareImageUnit().value();
            // A negative reserved unit cannot be bound, so the layer is skipped.
            if (unit < 0)
                continue;
            bindCoords(unit, layer._texCoords.get());
            if (layer._tex.valid())
                state.applyTextureAttribute(unsigned(unit), layer._tex.get());
        }

        // Layers under the topmost visible, opaque, fully opaque layer are hidden: start there.
        size_t first = 0;
        // The search runs from the top down to index 1. Index 0 needs no check because first
        // already starts there. For example, with three layers where index 2 is opaque, visible
        // and at opacity 1, only index 2 is drawn.
        for (size_t i = _layers.size() - 1; i > 0; --i) {
            const DrawLayer& layer = _layers[i];
            if (layer._opaque && layer._imageLayer.valid() && layer._imageLayer->getVisible() &&
                layer._imageLayer->getOpacity() >= 1.0f) {
                first = i;
                break;
            }
        }

        // A pass's opacity is not sent again when it equals the previous pass's. The -1 start
        // differs from any opacity between 0 and 1.
        float lastOpacity = -1.0f;
        for (size_t i = first; i < _layers.size(); ++i) {
            const DrawLayer& layer = _layers[i];
            // Hidden layers are skipped without counting toward drawn, so order values stay
            // consecutive.
            if (!layer._imageLayer.valid() || !layer._imageLayer->getVisible())
                continue;
            // applyTextureAttribute keeps OSG's record of the bound texture in step.
            if (layer._tex.valid())
                state.applyTextureAttribute(unsigned(_imageUnit), layer._tex.get());
            // The parent texture and matrix are bound only when the shader declares the
            // parent-matrix uniform.
            const bool parent = parentMatLoc >= 0 && layer._texParent.valid();
            if (parent)
                state.applyTextureAttribute(unsigned(_imageUnitParent), layer._texParent.get());
            bindCoords(_imageUnit, layer._texCoords.get());
            // Without an applied program there is nowhere to send the uniforms, so they are
            // skipped.
            if (pcp) {
                const float opacity = layer._imageLayer->getOpacity();
                if (opacityLoc >= 0 && opacity != lastOpacity) {
                    ext->glUniform1f(opacityLoc, opacity);
                    lastOpacity = opacity;
                }
                if (uidLoc >= 0)
                    ext->glUniform1i(uidLoc, GLint(layer._layerID));
                if (orderLoc >= 0)
                    ext->glUniform1i(orderLoc, GLint(drawn));
                if (parent)
                    ext->glUniformMatrix4fv(parentMatLoc, 1, GL_FALSE, layer._texMatParent.ptr());
            }
            drawPrimitives();
            ++drawn;
        }
    }

    // When no layer was drawn (an empty list, or every layer hidden or invalid), the tile is drawn
    // once with opacity 1, layer UID -1 and order 0.
    if (drawn == 0) {
        if (opacityLoc >= 0)
            ext->glUniform1f(opacityLoc, 1.0f);
        if (uidLoc >= 0)
            ext->glUniform1i(uidLoc, -1);
        if (orderLoc >= 0)
            ext->glUniform1i(orderLoc, 0);
        drawPrimitives();
    }
}

// Hands the functor the vertex array and then the primitive sets. Nothing is sent for an empty or
// unsupported vertex array.
void MPGeometry::accept(osg::PrimitiveFunctor& functor) const
{
    const osg::Array* vertices = _vertexArray.get();
    // When there is no vertex array, vertex attribute 0 stands in for it.
    if (!vertices && !_vertexAttribList.empty()) {
        OSG_INFO << "Using vertex attribute instead" << std::endl;
        vertices = _vertexAttribList[0].get();
    }
    if (!vertices || vertices->getNumElements() == 0)
        return;
    // Vertex data indexed through a deprecated index array cannot be passed on, so nothing reaches
    // the functor.
    if (_containsDeprecatedData && dynamic_cast<const osg::IndexArray*>(vertices->getUserData())) {
        OSG_WARN << "Geometry::accept(PrimitiveFunctor& functor) unable to work due to deprecated data, call "
                    "geometry->fixDeprecatedData();"
                 << std::endl;
        return;
    }
    const GLsizei n = GLsizei(vertices->getNumElements());
    // Only float and double arrays of 2, 3 or 4 components are accepted. Any other type is warned
    // about, and the primitives are not visited.
    switch (vertices->getType()) {
    case osg::Array::Vec2ArrayType: functor.setVertexArray(n, static_cast<const osg::Vec2*>(vertices->getDataPointer())); break;
    case osg::Array::Vec3ArrayType: functor.setVertexArray(n, static_cast<const osg::Vec3*>(vertices->getDataPointer())); break;
    case osg::Array::Vec4ArrayType: functor.setVertexArray(n, static_cast<const osg::Vec4*>(vertices->getDataPointer())); break;
    case osg::Array::Vec2dArrayType: functor.setVertexArray(n, static_cast<const osg::Vec2d*>(vertices->getDataPointer())); break;
    case osg::Array::Vec3dArrayType: functor.setVertexArray(n, static_cast<const osg::Vec3d*>(vertices->getDataPointer())); break;
    case osg::Array::Vec4dArrayType: functor.setVertexArray(n, static_cast<const osg::Vec4d*>(vertices->getDataPointer())); break;
    default:
        OSG_WARN << "Warning: Geometry::accept(PrimitiveFunctor&) cannot handle Vertex Array type"
                 << vertices->getType() << std::endl;
        return;
    }
    // With the flag set, only the primitive set at _primitiveSetIndex is visited. An index past
    // the end, or a null entry there, sends no primitives.
    if (_onlyOnePrimitiveSet) {
        if (_primitiveSetIndex < _primitives.size() && _primitives[_primitiveSetIndex].valid())
            _primitives[_primitiveSetIndex]->accept(functor);
        return;
    }
    for (const auto& primset : _primitives)
        if (primset.valid())
            primset->accept(functor);
}

}  // namespace MPTerrainEngine
}  // namespace Drivers
}  // namespace osgEarth
