#pragma once

#include <osgDB/ReaderWriter>

// The "nodemark" pseudo-loader: "cell.osgb.nodemark" reads "cell.osgb" through the file cache
// and runs the highlight visitor found in the read options over it, so that elements of cells
// paging in later are tinted as they arrive. Registered with the osgDB registry while the kit
// library is loaded.
class OSGEarthShaderGenPseudoLoader : public osgDB::ReaderWriter
{
public:
    OSGEarthShaderGenPseudoLoader();

    bool acceptsExtension(const std::string& extension) const override;
    ReadResult readObject(const std::string& fileName,
                          const osgDB::Options* options) const override;
    ReadResult readNode(const std::string& fileName, const osgDB::Options* options) const override;
};
