#pragma once

#include "globe_drivers/engine_mp/MPTerrainEngineOptions.h"

#include <osg/StateSet>

#include <functional>
#include <string>
#include <vector>

namespace osgEarth {
namespace Drivers {
namespace MPTerrainEngine {

// One image layer as the terrain's filter function sees it: its UID, whether it is enabled, and
// its colour filters (entry-point function names in order, and how each installs its shader).
struct TerrainLayerFilters {
    int uid = -1;
    bool enabled = true;
    struct Filter {
        std::string entryPoint;
        std::function<void(osg::StateSet*)> install;
    };
    std::vector<Filter> filters;
};

// The vertex function "oe_mp_setup_coloring": layer texture, tile and bump coordinates from the
// texture units the engine reserved.
std::string terrainSetupColoringShader(int primaryUnit, int secondaryUnit);

// The colouring function: "oe_mp_apply_coloring", or with premultiplied alpha
// "oe_mp_apply_coloring_pma"; blending mixes the first layer over the base colour.
std::string terrainApplyColoringShader(bool premultipliedAlpha, bool blending, bool baseColor);

// The filter function "oe_mp_apply_filters" that runs each enabled layer's colour filters when
// that layer is drawn; empty when no enabled layer has a filter. Each filter found installs
// itself into installInto (when given).
std::string terrainFilterShader(bool premultipliedAlpha, const std::vector<TerrainLayerFilters>& layers,
                                osg::StateSet* installInto);

// Everything the terrain's tiles share: a new virtual program "osgEarth.engine_mp.TerrainNode"
// with the engine's functions, blend and depth, and the defaults of the per-layer uniforms.
void applyTerrainState(osg::StateSet* stateSet, const MPTerrainEngineOptions& options, int primaryUnit,
                       int secondaryUnit, const std::vector<TerrainLayerFilters>& layers);

}  // namespace MPTerrainEngine
}  // namespace Drivers
}  // namespace osgEarth
