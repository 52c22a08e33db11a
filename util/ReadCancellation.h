#pragma once

#include <vector>

namespace OpenThreads {
class Thread;
}

namespace GeovelaUtil {

// Whoever is about to stop threads that may be reading from the network (a viewer's database
// pager, going with its engine) first cancels their reads: every transfer running on those
// threads ends at once, and those they would start before they stop end as they start. Threads
// are named by their OpenThreads object, as OpenThreads::Thread::CurrentThread() gives it.
void cancelReadsOnThreads(const std::vector<const OpenThreads::Thread*>& threads);

// Once the threads have stopped: their objects may be reused by new threads, whose reads go on.
void forgetCancelledThreads(const std::vector<const OpenThreads::Thread*>& threads);

// Whether the calling thread's reads are cancelled.
bool readsCancelledOnThisThread();

}  // namespace GeovelaUtil
