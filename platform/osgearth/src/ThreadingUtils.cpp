/*
 * Gives each thread a small sequential id. Also provides a reader-writer lock that makes new
 * readers queue behind waiting writers, while each writer release admits every reader already
 * waiting as one batch.
 */
#include <osgEarth/ThreadingUtils>

#include <atomic>

namespace osgEarth {
namespace Threading {

unsigned getCurrentThreadId()
{
    static std::atomic<unsigned> next{1};
    // Assigned on a thread's first call; the first thread to ask gets 1.
    thread_local const unsigned id = next++;
    return id;
}

void ReadWriteMutex::readLock()
{
    std::unique_lock<std::mutex> lock(_m);
    if (!_writing && _writersWaiting == 0) {
        ++_readers;
        return;
    }
    const unsigned phase = _readPhase;
    ++_readersWaiting;
    // A reader wakes either when writeUnlock admits its batch, which changes the phase, or when no
    // writer holds or waits.
    _readerGate.wait(lock, [&] { return _readPhase != phase || (!_writing && _writersWaiting == 0); });
    if (_readPhase != phase)
        --_readersAdmitted;
    else
        --_readersWaiting;
    ++_readers;
}

void ReadWriteMutex::readUnlock()
{
    std::lock_guard<std::mutex> lock(_m);
    // The last reader out wakes a writer only once every reader of the admitted batch has entered.
    if (--_readers == 0 && _readersAdmitted == 0)
        _writerGate.notify_one();
}

void ReadWriteMutex::writeLock()
{
    std::unique_lock<std::mutex> lock(_m);
    ++_writersWaiting;
    _writerGate.wait(lock, [this] { return !_writing && _readers == 0 && _readersAdmitted == 0; });
    --_writersWaiting;
    _writing = true;
}

void ReadWriteMutex::writeUnlock()
{
    std::lock_guard<std::mutex> lock(_m);
    _writing = false;
    if (_readersWaiting > 0) {
        // Every reader that waited gets in before the next writer; readers arriving from now on
        // queue behind the writers that wait.
        _readersAdmitted += _readersWaiting;
        _readersWaiting = 0;
        ++_readPhase;
        _readerGate.notify_all();
    } else if (_writersWaiting > 0) {
        _writerGate.notify_one();
    }
}

}  // namespace Threading
}  // namespace osgEarth
