#pragma once

#include <osgEarth/Config>
#include <osgEarth/MapNode>

#include <osgDB/ReaderWriter>

#include <string>

// The reader-writer of earth files (extension "earth"): XML documents that describe an
// osgEarth map, its options and its layers. Reading gives a map node over a new map; writing
// stores the map of the first map node found in a scene. It keeps no state, so any thread may
// use it.
class ReaderWriterEarth : public osgDB::ReaderWriter
{
public:
    ReaderWriterEarth();

    bool acceptsExtension(const std::string& extension) const override;

    ReadResult readObject(std::istream& in, const Options* options) const override;
    ReadResult readObject(const std::string& fileName, const Options* options) const override;
    ReadResult readNode(std::istream& in, const Options* options) const override;
    ReadResult readNode(const std::string& fileName, const Options* options) const override;

    WriteResult writeNode(const osg::Node& node, std::ostream& out, const Options* options) const override;
    WriteResult writeNode(const osg::Node& node, const std::string& fileName, const Options* options) const override;

    const char* className() const override;

protected:
    ~ReaderWriterEarth() override;

private:
    // Version 1: settings straight under the map element, sorted by key.
    osgEarth::MapNode* deserializeV1(const osgEarth::Config& mapConf, const std::string& referenceURI) const;
    // Version 2: settings in the "options" element.
    osgEarth::MapNode* deserializeV2(const osgEarth::Config& mapConf, const std::string& referenceURI) const;
    // Always version 2; mask layers and "hglayer" layers are not written.
    osgEarth::Config serializeV2(const osgEarth::MapNode* mapNode) const;
};
