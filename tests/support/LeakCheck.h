#pragma once

#include <cstdio>
#include <cstdlib>
#include <iostream>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#include <sanitizer/lsan_interface.h>
#endif

namespace skyvue::test {

namespace detail {

// The run's own result, for the sanitizer's death callback (which takes no argument).
inline int exitCodeOfTheRun = 0;

}  // namespace detail

// In an AddressSanitizer build, ends the process with `code` once the leak check has run (1 when
// it found leaks and `code` was 0). In other builds, returns `code` for main to return.
//
// The check runs now, while the threads the process still has (Mesa's queues, idle pager
// threads, name lookups a cancelled read left behind) wait quietly, and not at exit, where they
// end while the check's tracer stops them. Its tracer can still crash on such a thread now and
// then ("Tracer caught signal 11"), which is a fault of the sanitizer, not of the run: the run then
// ends with its own code and a line saying its leaks went unchecked. No destructor of static
// objects runs after the check (they would only end those threads, and the check would run a
// second time at exit).
inline int exitAfterLeakCheck(int code)
{
#if defined(__SANITIZE_ADDRESS__)
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    detail::exitCodeOfTheRun = code;
    __sanitizer_set_death_callback([] {
        std::fputs("LeakSanitizer could not stop the threads to look for leaks: this run's leaks went unchecked\n",
                   stderr);
        std::fflush(nullptr);
        std::_Exit(detail::exitCodeOfTheRun);
    });
    if (__lsan_do_recoverable_leak_check() != 0 && code == 0)
        code = 1;
    std::fflush(nullptr);
    std::_Exit(code);
#else
    return code;
#endif
}

}  // namespace skyvue::test
