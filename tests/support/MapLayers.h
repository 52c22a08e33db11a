#pragma once

// What a map holds, as "kind:name" texts in the order image, elevation, model, hglayer, mask
// (header only, for the tests that link the osgEarth stand-in).

#include <osgEarth/Map>
#include <osgEarth/MapFrame>

#include <string>
#include <vector>

namespace skyvue::test {

inline std::vector<std::string> layerNames(const osgEarth::Map* map)
{
    osgEarth::MapFrame frame(map, osgEarth::Map::ENTIRE_MODEL);
    osgEarth::HgLayerVector hgLayers;
    map->getHgLayers(hgLayers);
    std::vector<std::string> names;
    for (const auto& l : frame.imageLayers()) names.push_back("image:" + l->getName());
    for (const auto& l : frame.elevationLayers()) names.push_back("elevation:" + l->getName());
    for (const auto& l : frame.modelLayers()) names.push_back("model:" + l->getName());
    for (const auto& l : hgLayers) names.push_back("hglayer:" + l->getName());
    for (const auto& l : frame.terrainMaskLayers()) names.push_back("mask:" + l->getName());
    return names;
}

}  // namespace skyvue::test
