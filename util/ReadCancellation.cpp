/*
 * Holds one process-wide multiset of OpenThreads objects whose reads are cancelled, guarded by a
 * mutex, with an atomic copy of its size. cancelReadsOnThreads adds threads,
 * forgetCancelledThreads removes them, and readsCancelledOnThisThread looks the caller up.
 */
#include "util/ReadCancellation.h"

#include <OpenThreads/Thread>

#include <atomic>
#include <mutex>
#include <set>

namespace GeovelaUtil {

namespace {

struct CancelledThreads {
    std::mutex mutex;
    // A multiset, so a thread cancelled by two callers stays cancelled until both forget it.
    std::multiset<const OpenThreads::Thread*> threads;
    // Lets the transfers of every other thread skip the lock while nothing is cancelled.
    std::atomic<size_t> count{0};
};

CancelledThreads& cancelled()
{
    // Never destroyed: pager threads may still read while the process exits.
    static CancelledThreads* state = new CancelledThreads;
    return *state;
}

}  // namespace

void cancelReadsOnThreads(const std::vector<const OpenThreads::Thread*>& threads)
{
    CancelledThreads& state = cancelled();
    std::lock_guard<std::mutex> lock(state.mutex);
    for (const OpenThreads::Thread* thread : threads)
        if (thread)
            state.threads.insert(thread);
    // count is written under the lock, so it equals the set's size when the lock is released.
    state.count = state.threads.size();
}

void forgetCancelledThreads(const std::vector<const OpenThreads::Thread*>& threads)
{
    CancelledThreads& state = cancelled();
    std::lock_guard<std::mutex> lock(state.mutex);
    for (const OpenThreads::Thread* thread : threads) {
        // Erasing by iterator removes one occurrence, not every copy of the thread.
        const auto it = state.threads.find(thread);
        if (it != state.threads.end())
            state.threads.erase(it);
    }
    state.count = state.threads.size();
}

bool readsCancelledOnThisThread()
{
    CancelledThreads& state = cancelled();
    // With nothing cancelled, the check returns without taking the lock.
    if (state.count == 0)
        return false;
    const OpenThreads::Thread* self = OpenThreads::Thread::CurrentThread();
    // Null is never inserted, so a thread without an OpenThreads object is never cancelled.
    if (!self)
        return false;
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.threads.count(self) > 0;
}

}  // namespace GeovelaUtil
