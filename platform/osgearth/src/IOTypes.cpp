/*
 * Gives ReadResult accessors for the object a read produced and a message for each result code,
 * and registers StringObject with the native serializer.
 */
#include <osgEarth/IOTypes>

#include <osgDB/ObjectWrapper>
#include <osgDB/Registry>

namespace osgEarth {

std::string ReadResult::getString() const
{
    // Any held object that is not a StringObject, including none, yields an empty string.
    const StringObject* s = dynamic_cast<const StringObject*>(_object.get());
    return s ? s->getString() : std::string();
}

osg::Image* ReadResult::releaseImage()
{
    // If the object is not an image it stays in the result and null is returned; otherwise the
    // caller takes over the reference and the result no longer holds it.
    if (!getImage())
        return nullptr;
    return static_cast<osg::Image*>(_object.release());
}

osg::Node* ReadResult::releaseNode()
{
    if (!getNode())
        return nullptr;
    return static_cast<osg::Node*>(_object.release());
}

std::string ReadResult::getResultCodeString(Code code)
{
    switch (code)
    {
    case RESULT_OK: return "OK";
    case RESULT_CANCELED: return "Read canceled";
    case RESULT_NOT_FOUND: return "Target not found";
    case RESULT_EXPIRED: return "Target has expired";
    case RESULT_SERVER_ERROR: return "Server reported error";
    case RESULT_TIMEOUT: return "Read timed out";
    case RESULT_NO_READER: return "No suitable ReaderWriter found";
    case RESULT_READER_ERROR: return "ReaderWriter error";
    case RESULT_NOT_IMPLEMENTED: return "Not implemented";
    case RESULT_NOT_MODIFIED: return "Target not modified";
    // RESULT_UNKNOWN_ERROR and any value outside the listed codes fall through to the generic
    // message.
    case RESULT_UNKNOWN_ERROR: break;
    }
    return "Unknown error";
}

}  // namespace osgEarth

// Lets strings be stored in and read from the native binary and text formats.
REGISTER_OBJECT_WRAPPER(osgEarth_StringObject, new osgEarth::StringObject, osgEarth::StringObject,
                        "osg::Object osgEarth::StringObject")
{
    // Serializes the String property, with an empty default.
    ADD_STRING_SERIALIZER(String, "");
}
