/*
 * Hands osgDB an XYZSource for names with the osgearth_xyz extension.
 */
#include "globe_drivers/xyz/XYZTileSourceDriver.h"

#include "globe_drivers/xyz/XYZSource.h"

#include <osgDB/FileNameUtils>

namespace osgEarth {
namespace Drivers {

XYZTileSourceDriver::XYZTileSourceDriver()
{
    supportsExtension("osgearth_xyz", "XYZ tile driver");
}

osgDB::ReaderWriter::ReadResult XYZTileSourceDriver::readObject(const std::string& fileName,
                                                               const Options* options) const
{
    // Other extensions get FILE_NOT_HANDLED so osgDB can try other readers; the tile-source
    // options come out of options.
    if (!acceptsExtension(osgDB::getLowerCaseFileExtension(fileName)))
        return ReadResult::FILE_NOT_HANDLED;
    return ReadResult(new XYZSource(getTileSourceOptions(options)), ReadResult::FILE_LOADED);
}

}  // namespace Drivers
}  // namespace osgEarth
