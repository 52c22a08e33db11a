/*
 * A test reader-writer whose model file is one line: a group name ending in ';'. readNode counts
 * each attempt per full file name under a mutex. For a URL it builds a group named after the URL
 * without touching disk; otherwise it parses the file. writeNode writes the same line, or,
 * depending on the write mode, cuts it off half-way and either returns an error or ends the
 * process.
 */
#include "TextReaderWriter.h"

#include <osg/Group>
#include <osgDB/FileNameUtils>
#include <osgDB/FileUtils>

#include <fstream>
#include <sstream>
#include <unistd.h>

namespace skyvue::test {

TextReaderWriter::TextReaderWriter(const std::string& extension)
{
    supportsExtension(extension, "skyvue test text model");
    // Supporting the http protocol lets the registry hand URLs to this reader.
    supportsProtocol("http", "stand-in server: the group is named after the URL");
}

osgDB::ReaderWriter::ReadResult TextReaderWriter::readNode(const std::string& fileName, const Options*) const
{
    // The extension is compared in lower case, so "model.ZIP" is accepted by the "zip" instance.
    if (!acceptsExtension(osgDB::getLowerCaseFileExtension(fileName))) return ReadResult::FILE_NOT_HANDLED;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // The count is taken before the file is opened, so missing files and URLs count as reads
        // too. _reads is mutable and locked because readNode is const.
        ++_reads[fileName];
    }
    osg::ref_ptr<osg::Group> group = new osg::Group;
    if (osgDB::containsServerAddress(fileName)) {
        group->setName(fileName);
        return group.release();
    }
    std::ifstream in(fileName);
    if (!in) return ReadResult::FILE_NOT_FOUND;
    std::string name;
    // "model;" becomes "model". An empty line, a missing file end, or a line without a final ';'
    // gives ERROR_IN_READING_FILE.
    if (!std::getline(in, name) || name.empty() || name.back() != ';')
        return ReadResult(ReadResult::ERROR_IN_READING_FILE);
    name.pop_back();
    group->setName(name);
    return group.release();
}

osgDB::ReaderWriter::WriteResult TextReaderWriter::writeNode(const osg::Node& node, const std::string& fileName,
                                                             const Options*) const
{
    if (!acceptsExtension(osgDB::getLowerCaseFileExtension(fileName))) return WriteResult::FILE_NOT_HANDLED;
    const std::string text = node.getName() + ";\n";
    // Opening the file truncates it, so a write cut off half-way leaves a partial file under
    // fileName.
    std::ofstream out(fileName, std::ios::binary);
    if (!out) return WriteResult::ERROR_IN_WRITING_FILE;
    if (_writeMode == WriteMode::Complete) {
        out << text;
        return out.flush() ? WriteResult::FILE_SAVED : WriteResult::ERROR_IN_WRITING_FILE;
    }
    // Half the text is flushed first, so the partial bytes are on disk before the failure or the
    // exit.
    out << text.substr(0, text.size() / 2) << std::flush;
    // _exit skips destructors and stream flushing; code 3 is what the death test expects.
    if (_writeMode == WriteMode::CrashHalfWay) ::_exit(3);
    return WriteResult::ERROR_IN_WRITING_FILE;
}

int TextReaderWriter::readsUnder(const std::string& prefix) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    int reads = 0;
    for (const auto& [name, count] : _reads)
        if (name.compare(0, prefix.size(), prefix) == 0) reads += count;
    return reads;
}

void TextReaderWriter::writeModel(const std::string& fileName, const std::string& groupName)
{
    // Creates the missing parent folders before the model is written in the format readNode
    // expects.
    osgDB::makeDirectoryForFile(fileName);
    std::ofstream(fileName, std::ios::binary) << groupName << ";\n";
}

}  // namespace skyvue::test
