/*
 * A tile source that fetches imagery from one of four configured hosts per tile, and elevation
 * from the "url" template. initialize must run first: it sets uncached read options, reads the
 * hosts from the environment, turns the url into a template and finds the mirror group in it.
 * After that, the create methods only read those fields, apart from the atomic mirror counter both
 * of them advance. Each tile goes through the TileFetcher under a name built from its key, and the
 * caller gets a copy of the fetched object.
 */
#include "globe_drivers/google/googleSource.h"

#include "globe_drivers/google/googleSettings.h"
#include "globe_drivers/TileLocation.h"

#include <osgEarth/CachePolicy>
#include <osgEarth/Registry>
#include <osgEarth/StringUtils>
#include <osgEarth/URI>

#include <osgDB/FileNameUtils>

#include <cstdlib>
#include <string>

namespace osgEarth {
namespace Drivers {

googleSource::googleSource(const TileSourceOptions& options)
    : TileSource(options), options(options), tileFetcher(new TileFetcher("[googleSource] "))
{
}

Status googleSource::initialize(const osgDB::Options* dbOptions)
{
    tileReadOptions = Registry::instance()->cloneOrCreateOptions(dbOptions);
    // Reads made with these options bypass the cache.
    CachePolicy::NO_CACHE.apply(tileReadOptions.get());

    // A missing or empty url fails before the profile is checked.
    if (!options.url().isSet() || options.url()->empty())
        return Status::Error("Fail: driver requires a valid \"url\" property");
    if (!getProfile())
        return Status::Error("An explicit profile definition is required by the XYZ driver.");

    tileServerHosts = googleSettings::fromEnvironment().tileServerHosts;

    std::string why;
    if (!tileTemplateLocation(options.url().value(), tileUrlTemplate, why))
        return Status::Error("Fail: \"url\" " + options.url()->base() + ": " + why);
    const std::string::size_type start = tileUrlTemplate.find('[');
    const std::string::size_type end = tileUrlTemplate.find(']');
    groupStart = start == std::string::npos ? -1 : static_cast<int>(start);
    groupEnd = end == std::string::npos ? -1 : static_cast<int>(end);
    mirrorGroup.clear();
    mirrorLetters.clear();
    // A template such as ".../[abc]/..." gives the group "[abc]" and the letters "abc". An empty
    // "[]" gives no group, so elevation locations are used as written.
    if (start != std::string::npos && end != std::string::npos && end != start + 1) {
        // A ']' before the '[' makes both counts wrap, so both texts run to the end.
        mirrorGroup = tileUrlTemplate.substr(start, end - start + 1);
        mirrorLetters = tileUrlTemplate.substr(start + 1, end - start - 1);
    }

    // Without a format option the url's lower-case extension is used; for example,
    // "tiles/{z}/{x}/{y}.png" gives "png".
    imageFormat = options.format().isSet() ? options.format().value()
                                           : osgDB::getLowerCaseFileExtension(options.url()->base());
    return Status::OK();
}

void googleSource::tileCoordinates(const TileKey& key, unsigned& x, unsigned& y, unsigned& lod) const
{
    key.getTileXY(x, y);
    lod = key.getLOD();
    if (options.invertY().value()) {
        unsigned columns = 0, rows = 0;
        key.getProfile()->getNumTiles(lod, columns, rows);
        // For example, at a level with 4 rows, row 0 becomes 3 and row 3 becomes 0.
        y = rows - y - 1;
    }
}

osg::Image* googleSource::createImage(const TileKey& key, ProgressCallback* progress)
{
    unsigned x = 0, y = 0, lod = 0;
    tileCoordinates(key, x, y, lod);

    // Image tiles take no mirror letter, but they move elevation requests on to the next one.
    if (!mirrorLetters.empty()) ++mirrorCounter;

    // Picks host slot 0 to 3 for each request.
    const int server = std::rand() % 4;
    const std::string url = "http://" + tileServerHosts[server] +
                            "/vt/lyrs=s@999,h@900000000&hl=zh-CN&gl=CN&src=app&x=" + std::to_string(x) +
                            "&y=" + std::to_string(y) + "&z=" + std::to_string(lod);
    // Known by its key, whichever server sends it: one read per tile.
    osg::ref_ptr<osg::Object> tile = tileFetcher->fetch("image " + key.str(), url, TileData::Kind::Image, progress);
    return TileFetcher::copyOf<osg::Image>(tile.get());
}

osg::HeightField* googleSource::createHeightField(const TileKey& key, ProgressCallback* progress)
{
    unsigned x = 0, y = 0, lod = 0;
    tileCoordinates(key, x, y, lod);

    std::string location = tileUrlTemplate;
    replaceIn(location, "{x}", std::to_string(x));
    replaceIn(location, "{y}", std::to_string(y));
    replaceIn(location, "{z}", std::to_string(lod));

    if (!mirrorLetters.empty()) {
        // The counter is pre-incremented. With letters "abc", a fresh counter first gives index 1
        // ('b'), then 'c', then 'a'.
        const unsigned index = static_cast<unsigned>(++mirrorCounter) % mirrorLetters.size();
        replaceIn(location, mirrorGroup, std::string(1, mirrorLetters[index]));
    }

    // The url's context resolves a relative location.
    const URI uri(location, options.url()->context());
    osg::ref_ptr<osg::Object> object =
        tileFetcher->fetch("elevation " + key.str(), uri.full(), TileData::Kind::HeightField, progress);
    return TileFetcher::copyOf<osg::HeightField>(object.get());
}

}  // namespace Drivers
}  // namespace osgEarth
