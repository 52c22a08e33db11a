#pragma once

#include <cstdint>

namespace skyvue::host {

// Frames shown in each window: every buffer swap any thread of the process makes on it.
namespace FrameCounter {
uint64_t framesShown(unsigned long window);
void countSwap(unsigned long window);
}

}  // namespace skyvue::host
