#pragma once

#include <osg/NodeCallback>

namespace GeovelaUtil {

// Blinks the node it is installed on: every half second the highlight tint goes on or off, as
// a layer over the element (ElementLayers) that leaves its state set, a selection and the
// schedule's tint alone.
// All instances in the process share one clock and one phase, so every blinking element
// switches in one rhythm and a newly picked element takes the phase up where the last left it.
// It does not traverse below the node.
class ScintillationNodeCallBack : public osg::NodeCallback
{
public:
    explicit ScintillationNodeCallBack(int count = 20);
    ScintillationNodeCallBack(const ScintillationNodeCallBack& rhs,
                              const osg::CopyOp& copyop = osg::CopyOp::SHALLOW_COPY);

    META_Object(GeovelaUtil, ScintillationNodeCallBack)

    void operator()(osg::Node* node, osg::NodeVisitor* nv) override;

    // Seconds on the shared blink clock, which starts when the library loads.
    static double clockSeconds();
    // Whether the shared phase is "on" (tint removed) right now.
    static bool phaseOn();

    int getCount() const { return _count; }

protected:
    ~ScintillationNodeCallBack() override = default;

private:
    int _count;  // kept as given; the rhythm does not depend on it
};

}  // namespace GeovelaUtil
