#pragma once
// The plain osgTerrain tile that benchmarks measure the globe's tiles against: the same
// heightfield and image on a geocentric locator, built by osgTerrain's GeometryTechnique.
#include <osg/CoordinateSystemNode>
#include <osg/Image>
#include <osg/Shape>
#include <osgTerrain/GeometryTechnique>
#include <osgTerrain/Layer>
#include <osgTerrain/Locator>
#include <osgTerrain/TerrainTile>

namespace skyvue::test {

// A built tile over the extent in degrees.
inline osg::ref_ptr<osgTerrain::TerrainTile> osgTerrainTile(osg::HeightField* hf, osg::Image* image, double west,
                                                           double south, double east, double north,
                                                           osg::EllipsoidModel* ellipsoid)
{
    osg::ref_ptr<osgTerrain::Locator> locator = new osgTerrain::Locator;
    locator->setCoordinateSystemType(osgTerrain::Locator::GEOCENTRIC);
    locator->setEllipsoidModel(ellipsoid);
    locator->setTransformAsExtents(osg::DegreesToRadians(west), osg::DegreesToRadians(south),
                                   osg::DegreesToRadians(east), osg::DegreesToRadians(north));
    osg::ref_ptr<osgTerrain::TerrainTile> tile = new osgTerrain::TerrainTile;
    osg::ref_ptr<osgTerrain::HeightFieldLayer> elevation = new osgTerrain::HeightFieldLayer(hf);
    elevation->setLocator(locator.get());
    tile->setElevationLayer(elevation.get());
    osg::ref_ptr<osgTerrain::ImageLayer> colour = new osgTerrain::ImageLayer(image);
    colour->setLocator(locator.get());
    tile->setColorLayer(0, colour.get());
    tile->setTerrainTechnique(new osgTerrain::GeometryTechnique);
    tile->init(osgTerrain::TerrainTile::ALL_DIRTY, true);
    return tile;
}

}  // namespace skyvue::test
