#pragma once

#include "globe_drivers/sky_simple/SimpleSkyOptions.h"
#include "globe_drivers/sky_simple/SkyStars.h"

#include <osgEarth/PhongLightingEffect>
#include <osgEarth/SpatialReference>
#include <osgEarthUtil/Sky>

#include <osg/Camera>
#include <osg/CoordinateSystemNode>
#include <osg/Light>
#include <osg/MatrixTransform>
#include <osg/Uniform>

#include <vector>

namespace osgEarth { namespace Drivers { namespace SimpleSky {

// A sky for a geocentric map: one directional sun light and the scattering lighting of
// everything below the node, and, drawn ahead of the scene in their own nested cameras, an
// atmosphere shell, a sun glow, a textured moon and a star field placed for the date and time.
class SimpleSkyNode : public Util::SkyNode
{
public:
    // Without a spatial reference the sky sizes itself by the WGS84 ellipsoid.
    SimpleSkyNode(const SpatialReference* srs, const SimpleSkyOptions& options = SimpleSkyOptions());

    void traverse(osg::NodeVisitor& nv) override;
    osg::BoundingSphere computeBound() const override;

    osg::Light* getSunLight() override { return _sunLight.get(); }
    void attach(osg::View* view, int lightNum) override;

    // Parts, for those who look at the sky (null until built).
    osg::MatrixTransform* getSunTransform() { return _sunXform.get(); }
    osg::MatrixTransform* getMoonTransform() { return _moonXform.get(); }
    osg::MatrixTransform* getStarsTransform() { return _starsXform.get(); }
    osg::Group* getCullContainer() { return _cullContainer.get(); }
    osg::Camera* getAtmosphereCamera() { return _atmosphereCamera.get(); }
    osg::Camera* getSunCamera() { return _sunCamera.get(); }
    osg::Camera* getMoonCamera() { return _moonCamera.get(); }
    osg::Camera* getStarsCamera() { return _starsCamera.get(); }
    PhongLightingEffect* getPhongEffect() { return _phongEffect.get(); }
    const osg::EllipsoidModel* getEllipsoid() const { return _ellipsoid.get(); }
    float getInnerRadius() const { return _innerRadius; }
    float getOuterRadius() const { return _outerRadius; }
    float getSunDistance() const { return _sunDistance; }
    float getStarRadius() const { return _starRadius; }
    float getMinStarMagnitude() const { return _minStarMagnitude; }
    const SimpleSkyOptions& getOptions() const { return _options; }

protected:
    ~SimpleSkyNode() override;

    void onSetEphemeris() override;
    void onSetDateTime() override;
    void onSetMoonVisible() override;
    void onSetStarsVisible() override;
    void onSetSunVisible() override;

private:
    void initialize(const SpatialReference* srs);
    void makeSceneLighting();
    void makeAtmosphere(const osg::EllipsoidModel* ellipsoid);
    void makeSun();
    void makeMoon();
    void makeStars();
    osg::Node* buildStarGeometry(const std::vector<StarRecord>& stars);
    void setSunPosition(const osg::Vec3d& direction);
    osg::Camera* makeSkyCamera(int bin, osg::Node* child);

    osg::ref_ptr<osg::Light> _sunLight;
    osg::ref_ptr<osg::Uniform> _lightDirUniform;
    osg::ref_ptr<osg::MatrixTransform> _sunXform, _moonXform, _starsXform;
    osg::ref_ptr<osg::Group> _cullContainer;
    float _innerRadius = 0.0f, _outerRadius = 0.0f, _sunDistance = 0.0f, _starRadius = 0.0f;
    float _minStarMagnitude = -1.0f;
    osg::ref_ptr<osg::Camera> _sunCamera, _starsCamera, _atmosphereCamera, _moonCamera;
    osg::ref_ptr<PhongLightingEffect> _phongEffect;
    osg::ref_ptr<const osg::EllipsoidModel> _ellipsoid;
    SimpleSkyOptions _options;
};

}}}  // namespace osgEarth::Drivers::SimpleSky
