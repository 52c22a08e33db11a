// A plug-in library for one pseudo extension (PROBE_EXTENSION): reading "<anything>.<ext>"
// gives a node named "probe:<ext>"; "broken.<ext>" is an error in reading.
#include <osg/Node>
#include <osgDB/FileNameUtils>
#include <osgDB/Registry>

namespace {

class ProbeReaderWriter : public osgDB::ReaderWriter
{
public:
    ProbeReaderWriter() { supportsExtension(PROBE_EXTENSION, "skyvue probe pseudo file"); }

    const char* className() const override { return "skyvue probe plug-in"; }

    ReadResult readObject(const std::string& fileName, const Options*) const override
    {
        if (!acceptsExtension(osgDB::getFileExtension(fileName))) return ReadResult::FILE_NOT_HANDLED;
        if (osgDB::getStrippedName(fileName) == "broken")
            return ReadResult("probe: " + fileName + " is broken");
        osg::ref_ptr<osg::Node> node = new osg::Node;
        node->setName(std::string("probe:") + PROBE_EXTENSION);
        return node.release();
    }
};

REGISTER_OSGPLUGIN(skyvue_probe, ProbeReaderWriter)

}  // namespace
