#pragma once

#include <osgGA/EventQueue>

#include <mutex>
#include <vector>

union _XEvent;
typedef union _XEvent XEvent;

namespace skyvue::plugin {

// One piece of window input, as the viewer's event queue takes it.
struct RawInput {
    enum Kind { Ignore, Press, Release, Move, Wheel, KeyDown, KeyUp, Resize };
    Kind kind = Ignore;
    float x = 0.f;
    float y = 0.f;
    unsigned button = 0;  // OSG numbering: 1 left, 2 middle, 3 right
    int key = 0;          // OSG key symbols share X11's keysym values
    bool scrollUp = false;
    int width = 0;
    int height = 0;
};

// The X event as input for the viewer; kind Ignore for events the viewer does not take.
RawInput fromXEvent(const XEvent& event);

// Adds the input to the event queue.
void applyInput(const RawInput& input, osgGA::EventQueue& queue);

// Carries window input from the browser's main thread, which owns the window's input, to the
// render thread, which feeds it to the viewer's event queue before each frame. The viewer's
// queue keeps unguarded state of its own, so only the render thread touches it.
class InputRelay {
public:
    void push(const RawInput& input);
    void drainInto(osgGA::EventQueue& queue);

private:
    std::mutex mutex;
    std::vector<RawInput> pending;
};

}  // namespace skyvue::plugin
