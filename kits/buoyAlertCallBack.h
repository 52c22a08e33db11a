#pragma once

#include <osg/NodeCallback>
#include <osg/Timer>

// Makes the icon of a globe place node blink: every half second its image opacity alternates
// between 0.3 and 1.0. Installed on a node that is not a place node it does nothing. It does
// not traverse below the node.
class buoyAlertCallBack : public osg::NodeCallback
{
public:
    explicit buoyAlertCallBack(int count = 20);
    // A copy runs on a clock of its own, started now.
    buoyAlertCallBack(const buoyAlertCallBack& rhs,
                      const osg::CopyOp& copyop = osg::CopyOp::SHALLOW_COPY);

    META_Object(GeovelaKits, buoyAlertCallBack)

    void operator()(osg::Node* node, osg::NodeVisitor* nv) override;

protected:
    ~buoyAlertCallBack() override = default;

private:
    osg::Timer _timer;
    int _count;  // kept as given; the rhythm does not depend on it
    double _lastToggle = 0.0;
    bool _on = false;
};
