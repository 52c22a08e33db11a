#pragma once

#include <osgEarth/Notify>
#include <osgEarth/Registry>

#include <osgDB/Registry>

#include <string>

namespace osgEarth {
namespace detail {

// Asks osgDB for the pseudo file "." + extension, lending the driver its options as plug-in data
// under the key for the length of the read. The object comes back when it is a T, unreferenced,
// for the caller to take; otherwise null, with a warning that names what was asked for.
template <typename T>
T* readDriverObject(const std::string& extension, const char* key, const void* options,
                    const char* tag, const char* what)
{
    osg::ref_ptr<osgDB::Options> rwOptions = Registry::instance()->cloneOrCreateOptions();
    rwOptions->setPluginData(key, const_cast<void*>(options));
    osgDB::ReaderWriter::ReadResult rr = osgDB::Registry::instance()->readObject("." + extension, rwOptions.get());
    // The options live on the caller's stack: no reference to them may stay behind.
    rwOptions->removePluginData(key);

    osg::ref_ptr<osg::Object> object = rr.takeObject();
    T* result = dynamic_cast<T*>(object.get());
    if (!result)
    {
        OE_WARN << tag << "Failed to load " << what << " \"" << extension << "\"" << std::endl;
        return nullptr;
    }
    object.release();
    return result;
}

}  // namespace detail
}  // namespace osgEarth
