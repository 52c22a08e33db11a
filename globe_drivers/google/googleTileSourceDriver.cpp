/*
 * A driver that answers reads of "*.osgearth_google" with a new google tile source.
 */
#include "globe_drivers/google/googleTileSourceDriver.h"

#include "globe_drivers/google/googleSource.h"

#include <osgDB/FileNameUtils>

namespace osgEarth {
namespace Drivers {

googleTileSourceDriver::googleTileSourceDriver()
{
    supportsExtension("osgearth_google", "google Driver");
}

osgDB::ReaderWriter::ReadResult googleTileSourceDriver::readObject(const std::string& fileName,
                                                                  const Options* options) const
{
    // Other extensions are declined so another reader can take the file. The source is built from
    // the options carried in the read options and is not initialised here.
    if (!acceptsExtension(osgDB::getLowerCaseFileExtension(fileName)))
        return ReadResult::FILE_NOT_HANDLED;
    return ReadResult(new googleSource(getTileSourceOptions(options)), ReadResult::FILE_LOADED);
}

}  // namespace Drivers
}  // namespace osgEarth
