#pragma once

#include <osgDB/ReaderWriter>

#include <map>
#include <mutex>
#include <string>

namespace skyvue::test {

// A reader-writer for a test extension whose files are plain text: the name of one group.
// It counts its reads per file and can be told to break off a write half-way.
class TextReaderWriter : public osgDB::ReaderWriter
{
public:
    enum class WriteMode { Complete, FailHalfWay, CrashHalfWay };

    explicit TextReaderWriter(const std::string& extension);

    const char* className() const override { return "skyvue test text reader"; }

    ReadResult readNode(const std::string& fileName, const Options* options) const override;
    WriteResult writeNode(const osg::Node& node, const std::string& fileName, const Options* options) const override;

    // Reads of files whose full name starts with `prefix`.
    int readsUnder(const std::string& prefix) const;
    void setWriteMode(WriteMode mode) { _writeMode = mode; }

    // Writes a model file of this format.
    static void writeModel(const std::string& fileName, const std::string& groupName);

private:
    mutable std::mutex _mutex;
    mutable std::map<std::string, int> _reads;
    WriteMode _writeMode = WriteMode::Complete;
};

}  // namespace skyvue::test
