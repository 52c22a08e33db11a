// Plug-in libraries loaded by the extension of a pseudo file.
#include "util/ReadPluginFile.h"

#include <osg/Node>
#include <osgDB/FileNameUtils>
#include <osgDB/FileUtils>
#include <osgDB/Registry>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sstream>

namespace {

// RTLD_NOLOAD returns a handle only if the library is already loaded and never loads it; dlclose
// releases the reference that dlopen just took.
bool libraryIsLoaded(const std::string& path)
{
    void* handle = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle) ::dlclose(handle);
    return handle != nullptr;
}

std::string nameOf(osg::Object* object)
{
    osg::ref_ptr<osg::Object> held = object;
    return held.valid() ? held->getName() : std::string("<null>");
}

// Counts the registered reader-writers that accept the extension.
int readersFor(const std::string& extension)
{
    int count = 0;
    for (const auto& rw : osgDB::Registry::instance()->getReaderWriterList())
        if (rw->acceptsExtension(extension)) ++count;
    return count;
}

// Collects the warnings written while it is installed.
class WarningLog : public osg::NotifyHandler
{
public:
    // Lower severities are more severe, so this keeps ALWAYS, FATAL and WARN messages.
    void notify(osg::NotifySeverity severity, const char* message) override
    {
        if (severity <= osg::WARN) text << message;
    }
    std::ostringstream text;
};

class HeldReaderWriter : public osgDB::ReaderWriter
{
public:
    HeldReaderWriter() { supportsExtension("SkyvueHeld", "registered by the program itself"); }
    ReadResult readObject(const std::string& fileName, const Options*) const override
    {
        // Other extensions are declined so the registry moves on to its other readers.
        if (!acceptsExtension(osgDB::getFileExtension(fileName))) return ReadResult::FILE_NOT_HANDLED;
        osg::ref_ptr<osg::Node> node = new osg::Node;
        node->setName("held:program");
        return node.release();
    }
};

}  // namespace

TEST(PluginLibraryName, NodeKitNameOfThePrefixedExtension)
{
    EXPECT_EQ(GeovelaUtil::pluginLibraryName("PluginEarth"), "libBelnorPlugin_PluginEarth.so");
    EXPECT_EQ(GeovelaUtil::pluginLibraryName("SkyvueProbe"), "libBelnorPlugin_SkyvueProbe.so");
    // A library that is not beside the system's libraries is left to osgDB's library path list.
    EXPECT_EQ(GeovelaUtil::pluginLibraryPath("SkyvueNowhere"), "libBelnorPlugin_SkyvueNowhere.so");
}

TEST(ReadPluginFile, LoadsTheLibraryOnceWhenNoReaderServesTheExtension)
{
    const std::string library = GeovelaUtil::pluginLibraryPath("SkyvueProbe");
    ASSERT_TRUE(osgDB::isAbsolutePath(library)) << library;
    // These preconditions ensure that any library load seen afterwards was caused by
    // readPluginFile.
    ASSERT_FALSE(libraryIsLoaded(library));
    ASSERT_EQ(readersFor("SkyvueProbe"), 0);

    EXPECT_EQ(nameOf(osgDB::readPluginFile(".SkyvueProbe", nullptr)), "probe:SkyvueProbe");
    EXPECT_TRUE(libraryIsLoaded(library));
    EXPECT_NE(osgDB::Registry::instance()->getLibrary(library), nullptr);

    // After the second read there is still exactly one reader for the extension: the library was
    // loaded and registered once.
    EXPECT_EQ(nameOf(osgDB::readPluginFile("again.SkyvueProbe", nullptr)), "probe:SkyvueProbe");
    EXPECT_EQ(readersFor("SkyvueProbe"), 1);
}

TEST(ReadPluginFile, LoadsNothingWhenAReaderAlreadyServesTheExtension)
{
    const std::string library = GeovelaUtil::pluginLibraryPath("SkyvueHeld");
    // The library exists, so leaving it unloaded below is a result of the registered reader, not
    // of a missing file.
    ASSERT_TRUE(osgDB::fileExists(library));
    osg::ref_ptr<HeldReaderWriter> held = new HeldReaderWriter;
    osgDB::Registry::instance()->addReaderWriter(held.get());

    EXPECT_EQ(nameOf(osgDB::readPluginFile(".SkyvueHeld", nullptr)), "held:program");
    EXPECT_FALSE(libraryIsLoaded(library));
    EXPECT_EQ(osgDB::Registry::instance()->getLibrary(library), nullptr);
    osgDB::Registry::instance()->removeReaderWriter(held.get());
}

TEST(ReadPluginFile, FailuresGiveNullAndOnlyReadErrorsWarn)
{
    // Without a library osgDB itself warns that no plug-in reads the file.
    struct Case { const char* file; const char* warning; };
    const Case cases[] = {
        {".SkyvueNowhere", "Could not find plugin"},
        {"broken.SkyvueProbe", "probe: broken.SkyvueProbe is broken"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        osg::ref_ptr<WarningLog> log = new WarningLog;
        // The handler is swapped only around the read and then restored, so other output is not
        // captured.
        osg::ref_ptr<osg::NotifyHandler> previous = osg::getNotifyHandler();
        osg::setNotifyHandler(log.get());
        EXPECT_EQ(osgDB::readPluginFile(c.file, nullptr), nullptr);
        osg::setNotifyHandler(previous.get());
        EXPECT_NE(log->text.str().find(c.warning), std::string::npos) << log->text.str();
    }
}
