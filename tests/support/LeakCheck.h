#pragma once

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace skyvue::test {

// Runs the leak check of an AddressSanitizer build now, while the threads the process still has
// (Mesa's queues, idle pager threads) wait quietly, and not at exit: there they end while the
// check's tracer stops them, and the tracer can crash on a thread that is ending. Does nothing in
// other builds.
inline void checkLeaksNow()
{
#if defined(__SANITIZE_ADDRESS__)
    __lsan_do_leak_check();
#endif
}

}  // namespace skyvue::test
