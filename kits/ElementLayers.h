#pragma once

#include <osg/Node>
#include <osg/Program>
#include <osg/StateSet>

// Looks that the schedule and the pick blink lay over an element without touching its own state
// set: each is a shared state set that the element's cull callback pushes below the element's
// own, so the element's state (and a selection that swaps it) stays the element's, and each
// owner takes away only its own layer, in any order.
//
// Precedence, lowest first: the element's own state set (a selection included), the schedule's
// tint and fade, the blink. The schedule's and the blink's attributes are OVERRIDE|PROTECTED.
//
// Changing a layer costs a few pointer writes: the shared state sets and programs are never
// attached to or removed from the elements themselves. Call from the thread that updates the
// scene, between frames.
namespace elementlayers {

// What the schedule wants on an element: a tint mode (0 none, 1..3), blending, and a constant
// alpha (fade < 0: not faded).
struct ScheduleLook {
    int tint = 0;
    bool blend = false;
    float fade = -1.0f;

    bool operator==(const ScheduleLook& o) const
    {
        return tint == o.tint && blend == o.blend && fade == o.fade;
    }
    bool operator!=(const ScheduleLook& o) const { return !(*this == o); }
};

ScheduleLook scheduleLook(const osg::Node& node);
void setScheduleLook(osg::Node& node, const ScheduleLook& look);
// Changes the tint only (blending on with a tint, off without), keeping the fade.
void setScheduleTint(osg::Node& node, int tint);

bool blinking(const osg::Node& node);
void setBlink(osg::Node& node, bool on);

// The state sets the layers push for this node (null: the layer is off).
const osg::StateSet* scheduleStateSet(const osg::Node& node);
const osg::StateSet* blinkStateSet(const osg::Node& node);

// The one program of each tint mode (null for 0 or an unknown mode).
osg::Program* tintProgram(int mode);

// Starts fetching into the cache the parts of the node that a change of its look or node mask
// reads and writes, for callers that change many nodes in a row.
inline void prefetchLook(const osg::Node* node)
{
    struct Fields : osg::Node {
        static const void* cull(const osg::Node& n) { return &(n.*(&Fields::_cullCallback)); }
        static const void* mask(const osg::Node& n) { return &(n.*(&Fields::_nodeMask)); }
    };
    __builtin_prefetch(Fields::cull(*node), 1);
    __builtin_prefetch(Fields::mask(*node), 1);
}

}  // namespace elementlayers
