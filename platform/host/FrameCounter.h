#pragma once

#include <cstdint>

namespace skyvue::host {

// Frames shown in each window: every buffer swap any thread of the process makes on it.
namespace FrameCounter {
uint64_t framesShown(unsigned long window);
void countSwap(unsigned long window);
// The window is gone: its slot serves the next window. Call it once nothing swaps on it any more.
void forget(unsigned long window);
}

}  // namespace skyvue::host
