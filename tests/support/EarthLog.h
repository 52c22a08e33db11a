#pragma once

// osgEarth's log lines, captured for a test (header only: tests/support itself does not link the
// osgEarth stand-in; the tests that include this do).
//
//   osg::ref_ptr<skyvue::test::EarthLogCapture> log = new skyvue::test::EarthLogCapture;
//   osgEarth::setNotifyHandler(log.get());
//   ...
//   EXPECT_EQ(log->count("[osgEarth]  Adding OSG file path /data"), 1);

#include <osgEarth/Notify>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace skyvue::test {

// Keeps every line handed to it, whole and in order; drivers log from several threads.
class EarthLogCapture : public osgEarth::NotifyHandler
{
public:
    void notify(osg::NotifySeverity, const std::string& line) override
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _lines.push_back(line);
    }
    std::vector<std::string> lines()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _lines;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _lines.clear();
    }
    long count(const std::string& line)
    {
        const auto all = lines();
        return std::count(all.begin(), all.end(), line);
    }
    bool has(const std::string& line) { return count(line) > 0; }
    // The lines that contain the text.
    std::vector<std::string> matching(const std::string& part)
    {
        std::vector<std::string> out;
        for (const std::string& line : lines())
            if (line.find(part) != std::string::npos)
                out.push_back(line);
        return out;
    }

private:
    std::mutex _mutex;
    std::vector<std::string> _lines;
};

// Installs a capture, at a log level of its own, for the life of the object (or until restore())
// and puts back the handler and level that were there.
class ScopedEarthLog
{
public:
    explicit ScopedEarthLog(osg::NotifySeverity level = osgEarth::getNotifyLevel())
        : _capture(new EarthLogCapture), _previous(osgEarth::getNotifyHandler()), _level(osgEarth::getNotifyLevel())
    {
        osgEarth::setNotifyHandler(_capture.get());
        osgEarth::setNotifyLevel(level);
    }
    ~ScopedEarthLog() { restore(); }
    ScopedEarthLog(const ScopedEarthLog&) = delete;
    ScopedEarthLog& operator=(const ScopedEarthLog&) = delete;

    void restore()
    {
        if (_restored)
            return;
        _restored = true;
        osgEarth::setNotifyHandler(_previous.get());
        osgEarth::setNotifyLevel(_level);
    }
    EarthLogCapture* operator->() const { return _capture.get(); }

private:
    osg::ref_ptr<EarthLogCapture> _capture;
    osg::ref_ptr<osgEarth::NotifyHandler> _previous;
    osg::NotifySeverity _level;
    bool _restored = false;
};

}  // namespace skyvue::test
