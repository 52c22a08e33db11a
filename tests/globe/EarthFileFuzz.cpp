// libFuzzer target for earth files as the earth reader takes them: any text read as a map,
// the map written back, and what was written read again.
#include "globe_drivers/earth/ReaderWriterEarth.h"
#include "tests/fuzz/FuzzCheck.h"

#include <osgEarth/MapFrame>
#include <osgEarth/MapNode>
#include <osgEarth/Notify>

#include <osg/Notify>
#include <osgDB/FileUtils>

#include <sstream>
#include <string>

namespace {

osg::ref_ptr<osgEarth::MapNode> readMap(ReaderWriterEarth& reader, const std::string& text)
{
    std::istringstream in(text);
    osgDB::ReaderWriter::ReadResult r = reader.readNode(in, nullptr);
    return dynamic_cast<osgEarth::MapNode*>(r.getNode());
}

std::size_t layerCount(const osgEarth::MapNode& mapNode)
{
    osgEarth::MapFrame frame(mapNode.getMap());
    return frame.imageLayers().size() + frame.elevationLayers().size() + frame.modelLayers().size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static osg::ref_ptr<ReaderWriterEarth> reader = [] {
        // Broken documents are the point here: neither log needs to say so.
        osg::setNotifyLevel(osg::FATAL);
        osgEarth::setNotifyLevel(osg::FATAL);
        return osg::ref_ptr<ReaderWriterEarth>(new ReaderWriterEarth);
    }();
    // "osg_file_paths" grow the process's path list; every input starts from the same one.
    const osgDB::FilePathList paths = osgDB::getDataFilePathList();

    osg::ref_ptr<osgEarth::MapNode> mapNode = readMap(*reader, std::string(reinterpret_cast<const char*>(data), size));
    if (mapNode) {
        std::ostringstream out;
        FUZZ_CHECK(reader->writeNode(*mapNode, out, nullptr).success());
        // What the writer stores is an earth file with the same image, elevation and model layers.
        osg::ref_ptr<osgEarth::MapNode> again = readMap(*reader, out.str());
        FUZZ_CHECK(again.valid());
        FUZZ_CHECK(layerCount(*again) == layerCount(*mapNode));
    }
    osgDB::setDataFilePathList(paths);
    return 0;
}
