#include <osgEarth/ThreadingUtils>

#include <atomic>

namespace osgEarth {
namespace Threading {

unsigned getCurrentThreadId()
{
    static std::atomic<unsigned> next{1};
    thread_local const unsigned id = next++;
    return id;
}

void ReadWriteMutex::readLock()
{
    std::unique_lock<std::mutex> lock(_m);
    _readerGate.wait(lock, [this] { return !_writing && _writersWaiting == 0; });
    ++_readers;
}

void ReadWriteMutex::readUnlock()
{
    std::lock_guard<std::mutex> lock(_m);
    if (--_readers == 0)
        _writerGate.notify_one();
}

void ReadWriteMutex::writeLock()
{
    std::unique_lock<std::mutex> lock(_m);
    ++_writersWaiting;
    _writerGate.wait(lock, [this] { return !_writing && _readers == 0; });
    --_writersWaiting;
    _writing = true;
}

void ReadWriteMutex::writeUnlock()
{
    std::lock_guard<std::mutex> lock(_m);
    _writing = false;
    // Writers first; readers only once no writer waits.
    if (_writersWaiting > 0)
        _writerGate.notify_one();
    else
        _readerGate.notify_all();
}

}  // namespace Threading
}  // namespace osgEarth
