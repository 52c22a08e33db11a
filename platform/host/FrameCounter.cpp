#include "host/FrameCounter.h"

#include <GL/glx.h>
#include <dlfcn.h>

#include <atomic>

namespace skyvue::host::FrameCounter {

namespace {

// Render threads swap without ever waiting for the main thread: slots are claimed and counted
// with atomics only.
struct Slot {
    std::atomic<unsigned long> window{0};
    std::atomic<uint64_t> swaps{0};
};
constexpr int kSlots = 256;
Slot slots[kSlots];

Slot* slotFor(unsigned long window, bool claim)
{
    for (Slot& slot : slots) {
        unsigned long seen = slot.window.load();
        if (seen == window)
            return &slot;
        if (seen == 0) {
            if (!claim)
                return nullptr;
            if (slot.window.compare_exchange_strong(seen, window) || seen == window)
                return &slot;
        }
    }
    return nullptr;
}

}  // namespace

uint64_t framesShown(unsigned long window)
{
    Slot* slot = slotFor(window, false);
    return slot ? slot->swaps.load() : 0;
}

void countSwap(unsigned long window)
{
    if (Slot* slot = slotFor(window, true))
        slot->swaps.fetch_add(1);
}

}  // namespace skyvue::host::FrameCounter

// Takes the place of libGL's glXSwapBuffers for the whole process (the executable exports it).
extern "C" void glXSwapBuffers(Display* display, GLXDrawable drawable)
{
    using SwapFn = void (*)(Display*, GLXDrawable);
    static const SwapFn real = reinterpret_cast<SwapFn>(dlsym(RTLD_NEXT, "glXSwapBuffers"));
    if (real)
        real(display, drawable);
    skyvue::host::FrameCounter::countSwap(drawable);
}
