/*
 * Routes osgEarth log output. notify returns a stream for each thread and severity, whose buffer
 * gathers characters into lines. Each finished line gets a prefix and goes, under one mutex, to
 * the installed NotifyHandler, which by default writes to std::cerr. The level is read once from
 * OSGEARTH_NOTIFY_LEVEL and can be changed later with setNotifyLevel.
 */
#include <osgEarth/Notify>
#include <osgEarth/StringUtils>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <streambuf>

namespace osgEarth {

namespace {

osg::NotifySeverity levelFromEnvironment()
{
    const char* env = std::getenv("OSGEARTH_NOTIFY_LEVEL");
    if (!env)
        return osg::NOTICE;
    // Accepts a name such as " Debug " in any case with surrounding spaces, or a number from
    // ALWAYS to DEBUG_FP. Anything else gives NOTICE.
    const std::string text = toLower(trim(env));
    static const std::map<std::string, osg::NotifySeverity> names = {
        {"always", osg::ALWAYS}, {"fatal", osg::FATAL},       {"warn", osg::WARN},
        {"notice", osg::NOTICE}, {"info", osg::INFO},         {"debug", osg::DEBUG_INFO},
        {"debug_info", osg::DEBUG_INFO},                     {"debug_fp", osg::DEBUG_FP}};
    auto i = names.find(text);
    if (i != names.end())
        return i->second;
    int number = 0;
    if (parseValue(text, number) && number >= osg::ALWAYS && number <= osg::DEBUG_FP)
        return static_cast<osg::NotifySeverity>(number);
    return osg::NOTICE;
}

std::atomic<int>& level()
{
    // Read from the environment once, on first use. It is atomic so threads can read and set it
    // without the handler mutex.
    static std::atomic<int> value(levelFromEnvironment());
    return value;
}

class StderrHandler : public NotifyHandler
{
public:
    void notify(osg::NotifySeverity, const std::string& line) override { std::cerr << line << std::endl; }
};

// Never destroyed: threads that outlive static destruction may still log.
std::mutex& handlerMutex()
{
    static std::mutex* m = new std::mutex();
    return *m;
}

osg::ref_ptr<NotifyHandler>& handlerSlot()
{
    static osg::ref_ptr<NotifyHandler>* handler = new osg::ref_ptr<NotifyHandler>(new StderrHandler);
    return *handler;
}

void emitLine(osg::NotifySeverity severity, const std::string& text)
{
    // WARN and the more severe levels, which have lower numbers, get the starred prefix.
    const std::string line = (severity <= osg::WARN ? "[osgEarth]* " : "[osgEarth]  ") + text;
    std::lock_guard<std::mutex> lock(handlerMutex());
    // A null handler, set through setNotifyHandler, drops the line.
    if (handlerSlot().valid())
        handlerSlot()->notify(severity, line);
}

// Collects characters until a newline or a flush, then hands the line over.
class LineBuffer : public std::streambuf
{
public:
    explicit LineBuffer(osg::NotifySeverity severity) : _severity(severity) {}

protected:
    // No put area is ever set, so every character arrives here one at a time.
    int_type overflow(int_type c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        // The newline itself is not kept, so an empty line still emits the prefix alone.
        if (traits_type::to_char_type(c) == '\n')
            flushLine();
        else
            _line.push_back(traits_type::to_char_type(c));
        return c;
    }
    // A flush sends any partial line. After std::endl the line is already empty, so nothing is
    // sent twice.
    int sync() override
    {
        if (!_line.empty())
            flushLine();
        return 0;
    }

private:
    void flushLine()
    {
        emitLine(_severity, _line);
        _line.clear();
    }

    osg::NotifySeverity _severity;
    std::string _line;
};

struct ThreadStream
{
    explicit ThreadStream(osg::NotifySeverity severity) : buffer(severity), stream(&buffer) {}
    LineBuffer buffer;
    std::ostream stream;
};

}  // namespace

void setNotifyLevel(osg::NotifySeverity severity)
{
    level() = severity;
}

osg::NotifySeverity getNotifyLevel()
{
    return static_cast<osg::NotifySeverity>(level().load());
}

bool isNotifyEnabled(osg::NotifySeverity severity)
{
    // Lower numbers are more severe: at NOTICE, WARN is enabled and INFO is not.
    return severity <= level().load();
}

void setNotifyHandler(NotifyHandler* handler)
{
    std::lock_guard<std::mutex> lock(handlerMutex());
    // This uses the same mutex as emitLine, so no line is written through a handler while it is
    // being replaced.
    handlerSlot() = handler;
}

NotifyHandler* getNotifyHandler()
{
    std::lock_guard<std::mutex> lock(handlerMutex());
    // The pointer is returned without adding a reference, so it stays valid only while something
    // still holds the handler.
    return handlerSlot().get();
}

std::ostream& notify(osg::NotifySeverity severity)
{
    // One stream per thread and level, so lines from pager threads never interleave.
    thread_local std::map<int, std::unique_ptr<ThreadStream>> streams;
    // Created on first use for each thread and level, and kept for the life of the thread.
    std::unique_ptr<ThreadStream>& s = streams[severity];
    if (!s)
        s = std::make_unique<ThreadStream>(severity);
    return s->stream;
}

}  // namespace osgEarth
