#pragma once

#include "globe_drivers/engine_mp/MPTerrainEngineOptions.h"
#include "globe_drivers/engine_mp/TileModel.h"
#include "globe_drivers/engine_mp/TileNode.h"

#include <osgEarth/MapFrame>
#include <osgEarth/MaskLayer>

#include <osg/Referenced>
#include <osg/ref_ptr>

namespace osgEarth {
namespace Drivers {
namespace MPTerrainEngine {

struct TileCompile;

// Turns a tile model into the tile's scene node: a TileNode at the tile centre holding a geode
// with the surface MPGeometry and one MPGeometry per mask that cuts the tile. One per builder
// thread; it keeps no state between compiles.
class TileModelCompiler : public osg::Referenced
{
public:
    TileModelCompiler(const MaskLayerVector& maskLayers, int textureImageUnit, bool optimizeTriOrientation,
                      const MPTerrainEngineOptions& options);

    // The engine's shared object, kept alive with the compiler.
    void setSharedObject(osg::Referenced* object)
    {
        if (object != _sharedObject.get())
            _sharedObject = object;
    }

    // Never null; the caller takes the first reference.
    TileNode* compile(TileModel* model, const MapFrame& frame);

protected:
    ~TileModelCompiler() override;

private:
    // The steps of one compile, in order, over its working record.
    void setupTile(TileCompile& tc) const;
    void setupMasks(TileCompile& tc) const;
    void keepMaskGeometries(TileCompile& tc) const;
    void setupLayers(TileCompile& tc) const;
    void setupPostNormals(TileCompile& tc) const;
    void installLayers(TileCompile& tc) const;
    void finishTile(TileCompile& tc) const;

    MaskLayerVector _maskLayers;
    int _textureImageUnit;
    bool _optimizeTriOrientation;
    const MPTerrainEngineOptions& _options;
    osg::ref_ptr<osg::Referenced> _sharedObject;
};

}  // namespace MPTerrainEngine
}  // namespace Drivers
}  // namespace osgEarth
