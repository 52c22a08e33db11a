/*
 * Turns X11 events into RawInput records and replays them on an OSG event queue. The browser's
 * thread converts each event with fromXEvent and pushes it into an InputRelay. The render thread
 * takes the whole pending list at once in drainInto and replays it in arrival order through
 * applyInput, so the queue itself is touched on that thread alone.
 */
#include "plugin/InputRelay.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace skyvue::plugin {

RawInput fromXEvent(const XEvent& event)
{
    RawInput in;
    switch (event.type) {
    case ButtonPress:
    case ButtonRelease:
        in.x = float(event.xbutton.x);
        in.y = float(event.xbutton.y);
        // X wheel steps arrive as buttons 4 and 5, on press only.
        if (event.xbutton.button == Button4 || event.xbutton.button == Button5) {
            // A wheel button's release keeps kind Ignore, which push drops, so each wheel step
            // scrolls once.
            if (event.type == ButtonPress) {
                in.kind = RawInput::Wheel;
                in.scrollUp = event.xbutton.button == Button4;
            }
            return in;
        }
        in.kind = event.type == ButtonPress ? RawInput::Press : RawInput::Release;
        in.button = event.xbutton.button;
        return in;
    case MotionNotify:
        in.kind = RawInput::Move;
        in.x = float(event.xmotion.x);
        in.y = float(event.xmotion.y);
        return in;
    case KeyPress:
    case KeyRelease: {
        XKeyEvent key = event.xkey;
        KeySym sym = NoSymbol;
        char text[8];
        // XLookupString takes a non-const event, hence the copy; only the keysym it finds is used,
        // not the text it fills.
        XLookupString(&key, text, sizeof text, &sym, nullptr);
        if (sym == NoSymbol)
            return in;
        in.kind = event.type == KeyPress ? RawInput::KeyDown : RawInput::KeyUp;
        in.key = int(sym);
        return in;
    }
    case ConfigureNotify:
        in.kind = RawInput::Resize;
        in.width = event.xconfigure.width;
        in.height = event.xconfigure.height;
        return in;
    default:
        return in;
    }
}

void applyInput(const RawInput& in, osgGA::EventQueue& queue)
{
    switch (in.kind) {
    case RawInput::Press: queue.mouseButtonPress(in.x, in.y, in.button); break;
    case RawInput::Release: queue.mouseButtonRelease(in.x, in.y, in.button); break;
    case RawInput::Move: queue.mouseMotion(in.x, in.y); break;
    case RawInput::Wheel:
        queue.mouseScroll(in.scrollUp ? osgGA::GUIEventAdapter::SCROLL_UP : osgGA::GUIEventAdapter::SCROLL_DOWN);
        break;
    case RawInput::KeyDown: queue.keyPress(in.key); break;
    case RawInput::KeyUp: queue.keyRelease(in.key); break;
    // X reports only the new size here, so the origin is given as 0,0.
    case RawInput::Resize: queue.windowResize(0, 0, in.width, in.height); break;
    case RawInput::Ignore: break;
    }
}

void InputRelay::push(const RawInput& input)
{
    if (input.kind == RawInput::Ignore)
        return;
    std::lock_guard<std::mutex> lock(mutex);
    pending.push_back(input);
}

void InputRelay::drainInto(osgGA::EventQueue& queue)
{
    std::vector<RawInput> batch;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Swapping under the lock leaves pending empty and holds the lock just for the swap, so
        // push on the browser thread does not wait while the batch is replayed.
        batch.swap(pending);
    }
    for (const RawInput& in : batch)
        applyInput(in, queue);
}

}  // namespace skyvue::plugin
