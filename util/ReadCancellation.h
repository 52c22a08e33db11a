#pragma once

#include <vector>

namespace OpenThreads {
class Thread;
}

namespace GeovelaUtil {

// Whoever is about to stop threads that may be reading from the network (a viewer's database
// and image pagers, going with their engine) first cancels their reads. What ends at once (within
// a few hundredths of a second) is every EasyCurl transfer on those threads, running or waiting
// for a connection, an answer, the next bytes or a host name lookup, and each such transfer
// they would begin before they stop ends before it sends anything. Every network read of the
// system is such a transfer: the utility library's (model configurations, JSON), globe tiles,
// earth files, and every read by URL through osgDB's registry (models, cells, images, sky-box
// faces, the image fallback), which its network reader makes with EasyCurl (NetworkCallScope.h).
// A cancelled read fails ("transfer cancelled"); reads of local files are not cancelled. Threads
// are named by their OpenThreads object, as OpenThreads::Thread::CurrentThread() gives it.
void cancelReadsOnThreads(const std::vector<const OpenThreads::Thread*>& threads);

// Once the threads have stopped: their objects may be reused by new threads, whose reads go on.
void forgetCancelledThreads(const std::vector<const OpenThreads::Thread*>& threads);

// Whether the calling thread's reads are cancelled.
bool readsCancelledOnThisThread();

}  // namespace GeovelaUtil
