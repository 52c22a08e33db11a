#pragma once

#include <osgEarth/TileKey>

#include <osg/MatrixTransform>
#include <osg/ref_ptr>

#include <atomic>
#include <chrono>

namespace osgEarth {
namespace Drivers {
namespace MPTerrainEngine {

class TileModel;
class TileNode;

// Anything that stands for one terrain tile.
class TileNodeContainer
{
public:
    virtual ~TileNodeContainer() = default;
    virtual TileNode* getTileNode() = 0;
};

// The node of one terrain tile: placed at the tile centre, holding the tile's geode.
class TileNode : public osg::MatrixTransform, public TileNodeContainer
{
public:
    TileNode(const TileKey& key, TileModel* model);

    const char* libraryName() const override { return "osgEarth"; }
    const char* className() const override { return "TileNode"; }

    TileNode* getTileNode() override { return this; }

    const TileKey& getKey() const { return _key; }
    TileModel* getTileModel() const { return _model.get(); }

    int getMapRevision() const { return _mapRevision; }
    void setMapRevision(int revision) { _mapRevision = revision; }

    // Set by the cull traversal when the tile no longer matches its map or was marked dirty.
    bool isOutOfDate() const { return _outOfDate; }
    void setOutOfDate(bool value) { _outOfDate = value; }

    bool isDirty() const { return _dirty; }
    void setDirty(bool value) { _dirty = value; }

    typedef std::chrono::steady_clock Clock;
    // A tile built while a layer's read could not be made yet shows a stand-in for that layer
    // (its ancestors' data, or none): it is out of date from the time its sources allow the next
    // read on. Clock::time_point::max(): never.
    void setRenewAt(Clock::time_point when) { _renewAt = when.time_since_epoch().count(); }
    Clock::time_point getRenewAt() const { return Clock::time_point(Clock::duration(_renewAt.load())); }

    void resizeGLObjectBuffers(unsigned maxSize) override;
    void releaseGLObjects(osg::State* state = nullptr) const override;
    void traverse(osg::NodeVisitor& nv) override;

    virtual bool isValid() const { return true; }

protected:
    ~TileNode() override;

private:
    bool isDueForRenewal() const;

    TileKey _key;
    osg::ref_ptr<TileModel> _model;
    // Written by the registries' threads, read by the cull traversal.
    std::atomic<int> _mapRevision{-1};
    std::atomic<bool> _outOfDate{false};
    std::atomic<bool> _dirty{false};
    std::atomic<Clock::rep> _renewAt{Clock::time_point::max().time_since_epoch().count()};
};

// A tile whose building failed: paging stops below it.
class InvalidTileNode : public TileNode
{
public:
    explicit InvalidTileNode(const TileKey& key) : TileNode(key, nullptr) {}
    const char* className() const override { return "InvalidTileNode"; }
    bool isValid() const override { return false; }
};

}  // namespace MPTerrainEngine
}  // namespace Drivers
}  // namespace osgEarth
