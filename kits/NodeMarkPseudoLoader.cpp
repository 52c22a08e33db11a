#include "kits/NodeMarkPseudoLoader.h"

#include "kits/IndexedIntersectionVisitor.h"
#include "kits/MarkNodeHighLightVistor.h"
#include "util/NetworkReadOptions.h"
#include "util/ReadNodeFile.h"

#include <osg/Notify>
#include <osgDB/FileNameUtils>
#include <osgDB/Registry>

namespace {

const char* const kExtension = "nodemark";

}  // namespace

OSGEarthShaderGenPseudoLoader::OSGEarthShaderGenPseudoLoader()
{
    supportsExtension(kExtension, "ShaderGen pseudoloader");
}

bool OSGEarthShaderGenPseudoLoader::acceptsExtension(const std::string& extension) const
{
    return osgDB::equalCaseInsensitive(extension, kExtension);
}

osgDB::ReaderWriter::ReadResult OSGEarthShaderGenPseudoLoader::readObject(
    const std::string& fileName, const osgDB::Options* options) const
{
    return readNode(fileName, options);
}

osgDB::ReaderWriter::ReadResult OSGEarthShaderGenPseudoLoader::readNode(
    const std::string& fileName, const osgDB::Options* options) const
{
    if (!acceptsExtension(osgDB::getFileExtension(fileName)))
        return ReadResult::FILE_NOT_HANDLED;

    // The real file is read with the registry's options, as the engine's own model reads are;
    // the options of this read only carry the visitor.
    const std::string target = osgDB::getNameLessExtension(fileName);
    osgDB::Registry* registry = osgDB::Registry::instance();
    // A cell by URL waits no longer than the settings allow.
    osg::ref_ptr<osgDB::Options> registryOptions = GeovelaUtil::registryReadOptions();
    // Held for the whole read: the registry may be given another cache meanwhile.
    osg::ref_ptr<osgDB::FileCache> cache = registry->getFileCache();
    osg::ref_ptr<osg::Node> node = GeovelaUtil::readNodeThroughFileCache(
        cache.get(), target,
        GeovelaUtil::modelCacheKey(target, GeovelaUtil::ZipExtensionCase::Exact),
        registryOptions.get());
    if (!node)
        return ReadResult::ERROR_IN_READING_FILE;

    if (osg::ref_ptr<GeovelaUtil::MarkNodeHighLightVistor> shared =
            GeovelaUtil::getHighLightVistor(options)) {
        // Pager threads read cells side by side: each visit runs with its own copy.
        osg::ref_ptr<GeovelaUtil::MarkNodeHighLightVistor> visitor =
            new GeovelaUtil::MarkNodeHighLightVistor(*shared);
        visitor->found = false;
        node->accept(*visitor);
        if (visitor->found)
            OSG_NOTICE << fileName << " load node MarkNodeHighLightVistor" << std::endl;
    }
    // Here on the pager's thread, before the cell joins the scene, rather than at its first pick.
    buildPickIndexes(*node);
    return ReadResult(node.get(), ReadResult::FILE_LOADED);
}

// Registered once while the kit library is loaded, removed when it unloads.
static osgDB::RegisterReaderWriterProxy<OSGEarthShaderGenPseudoLoader> g_nodemarkProxy;
