#pragma once

#include <osgEarth/SpatialReference>

#include <osg/Vec3d>
#include <osgGA/GUIEventHandler>
#include <osgViewer/View>

#include <mutex>
#include <vector>

namespace BelnorKits {

// Picks a point on a globe: a press of any mouse button in a view takes the nearest hit,
// converts its world point with the spatial reference (longitude, latitude, height for a
// geographic one) and hands the hit node and the point to every registered callback.
class PickScanInfoHandler : public osgGA::GUIEventHandler
{
public:
    // Receives picked globe points. Defined here in full so that libraries deriving from it
    // compile its default themselves.
    class pickCallBack : public osg::Referenced
    {
    public:
        virtual void onScanInfo(osg::Node* node, osg::Vec3d& point) {}

    protected:
        ~pickCallBack() override = default;
    };

    PickScanInfoHandler();
    PickScanInfoHandler(const PickScanInfoHandler& rhs,
                        const osg::CopyOp& copyop = osg::CopyOp::SHALLOW_COPY);

    META_Object(BelnorKits, PickScanInfoHandler)

    // Until a reference is given, picks call no callback.
    void setSRS(const osgEarth::SpatialReference* srs);
    // Held by reference; null is ignored.
    void addCallBack(pickCallBack* callback);

    bool handle(const osgGA::GUIEventAdapter& ea, osgGA::GUIActionAdapter& aa) override;
    virtual void pick(osgViewer::View* view, const osgGA::GUIEventAdapter& ea);

protected:
    ~PickScanInfoHandler() override = default;

private:
    std::vector<osg::ref_ptr<pickCallBack>> _callbacks;
    osg::ref_ptr<const osgEarth::SpatialReference> _srs;
    // The globe library registers callbacks from the main thread while picks run in the
    // render thread.
    mutable std::mutex _mutex;
};

}  // namespace BelnorKits
