#pragma once

#include <osgDB/ReaderWriter>

// The reader-writer of "vbm", the packed BIM format: an OpenSceneGraph native binary stream whose
// root is a cell-paged model. The stream itself is left to the osgb reader; reading turns its
// paged root into a RoomKeeper, and anything else is refused as not handled.
class ReaderWriterVBM : public osgDB::ReaderWriter
{
public:
    ReaderWriterVBM();

    const char* className() const override;
    bool acceptsExtension(const std::string& extension) const override;

    ReadResult readObject(std::istream& fin, const Options* options) const override;
    ReadResult readObject(const std::string& fileName, const Options* options) const override;
    ReadResult readNode(std::istream& fin, const Options* options) const override;
    ReadResult readNode(const std::string& fileName, const Options* options) const override;

    WriteResult writeObject(const osg::Object& object, std::ostream& fout, const Options* options) const override;
    WriteResult writeObject(const osg::Object& object, const std::string& fileName,
                            const Options* options) const override;
    WriteResult writeNode(const osg::Node& node, std::ostream& fout, const Options* options) const override;
    WriteResult writeNode(const osg::Node& node, const std::string& fileName, const Options* options) const override;

protected:
    ~ReaderWriterVBM() override;
};
