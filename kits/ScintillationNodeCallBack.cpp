#include "kits/ScintillationNodeCallBack.h"

#include "kits/ElementLayers.h"

#include <osg/Timer>

#include <mutex>

namespace GeovelaUtil {

namespace {

constexpr double kHalfPeriod = 0.5;              // seconds between two switches

// One clock and one phase for the whole process: several views (render threads) may blink
// elements at the same time.
struct BlinkPhase {
    BlinkPhase() { clock.setStartTick(); }

    std::mutex mutex;
    osg::Timer clock;                            // starts when the library loads
    double lastSwitch = 0.0;
    bool on = false;
};

BlinkPhase& phase()
{
    static BlinkPhase p;
    return p;
}

// Start the clock at load time, not at the first blink.
const bool kClockStarted = (phase(), true);

}  // namespace

ScintillationNodeCallBack::ScintillationNodeCallBack(int count) : _count(count)
{
}

ScintillationNodeCallBack::ScintillationNodeCallBack(const ScintillationNodeCallBack& rhs,
                                                     const osg::CopyOp& copyop)
    : osg::Object(rhs, copyop), osg::Callback(rhs, copyop), osg::NodeCallback(rhs, copyop),
      _count(rhs._count)
{
}

double ScintillationNodeCallBack::clockSeconds()
{
    return phase().clock.time_s();
}

bool ScintillationNodeCallBack::phaseOn()
{
    BlinkPhase& p = phase();
    std::lock_guard<std::mutex> lock(p.mutex);
    return p.on;
}

void ScintillationNodeCallBack::operator()(osg::Node* node, osg::NodeVisitor*)
{
    BlinkPhase& p = phase();
    bool on = false;
    {
        std::lock_guard<std::mutex> lock(p.mutex);
        const double now = p.clock.time_s();
        if (!(now > p.lastSwitch + kHalfPeriod))
            return;
        p.lastSwitch = now;
        p.on = !p.on;
        on = p.on;
    }
    // The highlight is a layer of its own over the element, so the element's state set, a
    // selection and the schedule's tint are never recorded or put back by the blink.
    if (node)
        elementlayers::setBlink(*node, !on);
}

}  // namespace GeovelaUtil
