#include "host/FrameCounter.h"

#include <GL/glx.h>
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

namespace skyvue::host::FrameCounter {

namespace {

// Render threads swap without ever waiting for the main thread: slots are claimed, counted and
// given back with atomics only. A slot's count is cleared before the slot is given back, so the
// window that claims it next starts from 0.
struct Slot {
    std::atomic<unsigned long> window{0};
    std::atomic<uint64_t> swaps{0};
};
constexpr int kSlots = 256;
Slot slots[kSlots];

// Windows counted at once: all the slots, or fewer when SKYVUE_HOST_WINDOW_SLOTS says so (a page
// can then see in a few attaches what happens once every slot has served a window).
int slotsInUse()
{
    static const int count = [] {
        const char* text = std::getenv("SKYVUE_HOST_WINDOW_SLOTS");
        const long n = text && *text ? std::strtol(text, nullptr, 10) : kSlots;
        return int(std::clamp<long>(n, 1, kSlots));
    }();
    return count;
}

// Only the thread that swaps on a window claims a slot for it, so a window never holds two.
Slot* slotFor(unsigned long window, bool claim)
{
    if (window == 0)
        return nullptr;  // no window; 0 also marks a free slot
    Slot* const end = slots + slotsInUse();
    // Slots given back leave gaps: the window may sit past a free slot.
    for (Slot* slot = slots; slot != end; ++slot)
        if (slot->window.load() == window)
            return slot;
    if (!claim)
        return nullptr;
    for (Slot* slot = slots; slot != end; ++slot) {
        unsigned long free = 0;
        if (slot->window.compare_exchange_strong(free, window))
            return slot;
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

void forget(unsigned long window)
{
    if (Slot* slot = slotFor(window, false)) {
        slot->swaps.store(0);
        slot->window.store(0);
    }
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
