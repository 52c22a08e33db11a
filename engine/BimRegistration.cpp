#include "engine/BimRegistration.h"

#include "engine/ReaderWriterVBM.h"
#include "globe_drivers/GlobeDriverRegistration.h"
#include "util/NetworkCallScope.h"

#include <osgDB/Registry>

namespace {

struct PluginEntry {
    BimRegistrationKind kind;
    const char* name;
    const char* extension;  // the registry forms the library name from it
};

const PluginEntry pluginEntries[] = {
    {BimRegistrationKind::OsgReader, "bmp", "bmp"},
    {BimRegistrationKind::OsgReader, "curl", "curl"},
    {BimRegistrationKind::OsgReader, "rgb", "rgb"},
    {BimRegistrationKind::OsgReader, "jpeg", "jpeg"},
    {BimRegistrationKind::OsgReader, "dds", "dds"},
    {BimRegistrationKind::OsgReader, "freetype", "freetype"},
    {BimRegistrationKind::OsgReader, "osg2", "osgb"},  // osg2, osgt, osgb and osgx
    {BimRegistrationKind::OsgReader, "png", "png"},
    {BimRegistrationKind::OsgReader, "tga", "tga"},
    {BimRegistrationKind::OsgReader, "zip", "zip"},
    {BimRegistrationKind::OsgSerializers, "osg", "serializers_osg"},
    {BimRegistrationKind::OsgSerializers, "osgShadow", "serializers_osgshadow"},
    {BimRegistrationKind::OsgSerializers, "osgTerrain", "serializers_osgterrain"},
    {BimRegistrationKind::OsgSerializers, "osgText", "serializers_osgtext"},
    {BimRegistrationKind::OsgEarthDriver, "tilecache", "osgearth_tilecache"},
};

// The system's own reader-writers, in registration order: the globe drivers, each defined in
// its folder, take their places ahead of the vbm reader.
const GlobeDriverRegistration vbmRegistration = {
    "vbm", []() -> osgDB::ReaderWriter* { return new ReaderWriterVBM; }};

const GlobeDriverRegistration* const systemEntries[] = {
    &fileSystemCacheRegistration, &googleTileSourceRegistration, &xyzTileSourceRegistration,
    &earthFileRegistration,       &simpleSkyRegistration,        &mpTerrainEngineRegistration,
    &simpleModelRegistration,     &vbmRegistration,
};

// Makes everything above known when the library loads, and takes the system's own
// reader-writers out of the registry again when it unloads.
class BimRegistrationProxy
{
public:
    BimRegistrationProxy()
    {
        osgDB::Registry* registry = osgDB::Registry::instance();
        for (const PluginEntry& entry : pluginEntries) {
            const bool available =
                registry &&
                registry->loadLibrary(registry->createLibraryNameForExtension(entry.extension)) !=
                    osgDB::Registry::NOT_LOADED;
            registrations.push_back({entry.kind, entry.name, available});
        }
        // osgDB's reads by URL go through the system's own transfer: an engine that goes ends
        // its pagers' reads at once, and a script call asks a server that timed out no second
        // time, however often osgDB offers the same URL to its network reader.
        networkGuard = GeovelaUtil::guardNetworkReader();
        for (const GlobeDriverRegistration* entry : systemEntries) {
            osg::ref_ptr<osgDB::ReaderWriter> readerWriter = entry->create();
            if (registry) registry->addReaderWriter(readerWriter.get());
            readerWriters.push_back(readerWriter);
            registrations.push_back({BimRegistrationKind::SystemReaderWriter, entry->name, true});
        }
    }

    ~BimRegistrationProxy()
    {
        // The registry was created during our construction, so it is destroyed after us.
        if (osgDB::Registry* registry = osgDB::Registry::instance()) {
            for (const auto& readerWriter : readerWriters) registry->removeReaderWriter(readerWriter.get());
            // OSG's own reader goes back, to be released with the library it lives in.
            if (networkGuard.valid()) {
                registry->removeReaderWriter(networkGuard.get());
                registry->addReaderWriter(networkGuard->guarded());
            }
        }
    }

    std::vector<BimRegistration> registrations;
    std::vector<osg::ref_ptr<osgDB::ReaderWriter>> readerWriters;
    osg::ref_ptr<GeovelaUtil::ServerTimeOutGuard> networkGuard;
};

BimRegistrationProxy bimRegistrationProxy;

}  // namespace

const std::vector<BimRegistration>& bimRegistrations()
{
    return bimRegistrationProxy.registrations;
}
