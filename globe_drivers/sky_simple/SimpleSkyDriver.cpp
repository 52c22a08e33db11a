/*
 * Answers reads of "osgearth_sky_simple" pseudo files with a new SimpleSkyNode. The node is built
 * from the sky options carried in the osgDB options and sized from the map node's spatial
 * reference when there is one.
 */
#include "globe_drivers/sky_simple/SimpleSkyDriver.h"

#include "globe_drivers/sky_simple/SimpleSkyNode.h"

#include <osgEarth/MapNode>

#include <osgDB/FileNameUtils>

namespace osgEarth { namespace Drivers { namespace SimpleSky {

SimpleSkyDriver::SimpleSkyDriver() { supportsExtension("osgearth_sky_simple", "osgEarth Simple Sky Plugin"); }

osgDB::ReaderWriter::ReadResult SimpleSkyDriver::readNode(const std::string& fileName,
                                                          const osgDB::Options* options) const
{
    if (!acceptsExtension(osgDB::getLowerCaseFileExtension(fileName)))
        return ReadResult::FILE_NOT_HANDLED;
    MapNode* mapNode = getMapNode(options);
    // With no map node in the options the spatial reference stays null, and the sky node then
    // sizes itself from a default ellipsoid.
    const SpatialReference* srs = mapNode ? mapNode->getMapSRS() : nullptr;
    return ReadResult(new SimpleSkyNode(srs, SimpleSkyOptions(getSkyOptions(options))), ReadResult::FILE_LOADED);
}

}}}  // namespace osgEarth::Drivers::SimpleSky
