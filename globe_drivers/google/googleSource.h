#pragma once

#include "globe_drivers/google/googleOptions.h"

#include <osgEarth/TileFetcher>
#include <osgEarth/TileSource>

#include <OpenThreads/Atomic>
#include <osgDB/Options>

#include <array>
#include <string>

namespace osgEarth {
namespace Drivers {

// Imagery from the public map-tile service (one of its four tile servers at random per tile) and
// elevation tiles from the "url" template (a "file:" URL reads a local folder), each read once
// and checked (TileFetcher): imagery PNG or JPEG, elevation OSG's binary heightfield file or a
// one-channel image of metres. Tiles are requested from several threads at once; only
// initialize writes the fields.
class googleSource : public TileSource
{
public:
    explicit googleSource(const TileSourceOptions& options);

    osg::Image* createImage(const TileKey& key, ProgressCallback* progress) override;
    osg::HeightField* createHeightField(const TileKey& key, ProgressCallback* progress) override;
    std::string getExtension() const override { return imageFormat; }
    Status initialize(const osgDB::Options* dbOptions) override;

    const char* className() const override { return "googleSource"; }

protected:
    ~googleSource() override = default;

private:
    // The key's column and row as the servers count them, and its level.
    void tileCoordinates(const TileKey& key, unsigned& x, unsigned& y, unsigned& lod) const;

    const googleOptions options;
    std::string imageFormat;
    std::string tileUrlTemplate;
    std::string mirrorLetters;
    std::string mirrorGroup;
    int groupStart = -1;
    int groupEnd = -1;
    OpenThreads::Atomic mirrorCounter;
    osg::ref_ptr<osgDB::Options> tileReadOptions;
    std::array<std::string, 4> tileServerHosts;
    const osg::ref_ptr<TileFetcher> tileFetcher;
};

}  // namespace Drivers
}  // namespace osgEarth
