/*
 * Registers the "osgearth_model_simple" extension. For a file name with that extension, it returns
 * a new SimpleModelSource built from the model-source options carried in the osgDB options. Any
 * other extension is reported as not handled, so other readers may take it.
 */
#include "globe_drivers/model_simple/SimpleModelSourceFactory.h"

#include "globe_drivers/model_simple/SimpleModelSource.h"

#include <osgDB/FileNameUtils>

namespace osgEarth { namespace Drivers { namespace SimpleModel {

SimpleModelSourceFactory::SimpleModelSourceFactory()
{
    supportsExtension("osgearth_model_simple", "osgEarth simple model plugin");
}

osgDB::ReaderWriter::ReadResult SimpleModelSourceFactory::readObject(const std::string& fileName,
                                                                     const osgDB::Options* options) const
{
    if (!acceptsExtension(osgDB::getLowerCaseFileExtension(fileName)))
        return ReadResult::FILE_NOT_HANDLED;
    return ReadResult(new SimpleModelSource(getModelSourceOptions(options)), ReadResult::FILE_LOADED);
}

}}}  // namespace osgEarth::Drivers::SimpleModel
