#pragma once

// Plug-in instances embedded in the test process by a test browser: each with its host, its X
// window and its script object, for tests that drive several instances or the network from C++.
// gtest first: Xlib's macros (None, Bool) would break its headers.
#include <gtest/gtest.h>

#include "engine/osgMainApp.h"
#include "fb/FactoryBase.h"
#include "plugin/Skyvue.h"
#include "plugin/SkyvueAPI.h"
#include "pluginearth/PluginEarth.h"
#include "support/TestTime.h"

#include <osg/NodeCallback>

#include "host/Display.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace skyvue::test {

class ConsoleHost : public FB::BrowserHost {
public:
    FB::variant evaluateJavaScript(const std::string&) override { return FB::variant(); }
    std::vector<std::string> lines;
    bool has(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }

protected:
    void writeConsole(const std::string& text) override
    {
        lines.push_back(!text.empty() && text.back() == '\n' ? text.substr(0, text.size() - 1) : text);
    }
};

struct Embedded {
    std::shared_ptr<ConsoleHost> host = std::make_shared<ConsoleHost>();
    FB::PluginCorePtr plugin;
    ::Window xwindow = 0;
    std::unique_ptr<FB::PluginWindowX11> window;

    Skyvue& skyvue() const { return static_cast<Skyvue&>(*plugin); }
    osgMainApp* app() const { return skyvue().getApp(); }
    std::shared_ptr<SkyvueAPI> api() const { return std::static_pointer_cast<SkyvueAPI>(plugin->getRootJSAPI()); }
};

// Counts the frames of an engine from its update traversal.
class FrameCount : public osg::NodeCallback {
public:
    void operator()(osg::Node* node, osg::NodeVisitor* nv) override
    {
        ++frames;
        traverse(node, nv);
    }
    std::atomic<long> frames{0};
};

// Waits until done() holds, up to a generous limit (times the build's factor); false when the
// limit passed first.
inline bool waitUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60))
{
    const auto end = std::chrono::steady_clock::now() + scaledLimit(limit);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class EmbeddingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        visual = skyvue::host::chooseGLVisual(display);
        ASSERT_NE(visual, nullptr);
    }
    void TearDown() override
    {
        for (auto& e : embedded)
            release(*e);
        if (visual)
            XFree(visual);
        // The connection stays open: closing it would unload Mesa's driver before the leak check.
    }

    Embedded& embed(bool attach = true)
    {
        embedded.push_back(std::make_unique<Embedded>());
        Embedded& e = *embedded.back();
        e.plugin = getFactoryInstance()->createPlugin("application/x-skyvue");
        e.plugin->SetHost(e.host);
        if (createsScriptObject)
            e.plugin->getRootJSAPI();
        if (attach)
            this->attach(e);
        return e;
    }
    void attach(Embedded& e)
    {
        e.xwindow = skyvue::host::createPluginWindow(display, visual, 160, 120);
        e.window = std::make_unique<FB::PluginWindowX11>(e.xwindow, 160, 120);
        e.plugin->SetWindow(e.window.get());
    }
    void detach(Embedded& e)
    {
        e.plugin->ClearWindow();
        e.window.reset();
        XDestroyWindow(display, e.xwindow);
        e.xwindow = 0;
    }
    void release(Embedded& e)
    {
        if (e.plugin && e.window)
            detach(e);
        e.plugin.reset();
        e.host->processMainThreadQueue();
    }
    // Whether embed() makes the script object before attaching, as pages do.
    bool createsScriptObject = true;

    // A frame counter on the engine's root group.
    static osg::ref_ptr<FrameCount> countFrames(osgMainApp& app)
    {
        osg::ref_ptr<FrameCount> count = new FrameCount;
        app.executor().run([&] { app.root->addUpdateCallback(count.get()); });
        return count;
    }
    // Waits for n more frames of the counter.
    static bool waitFrames(const FrameCount& count, long n)
    {
        const long until = count.frames + n;
        return waitUntil([&] { return count.frames >= until; });
    }

    ::Display* display = nullptr;
    XVisualInfo* visual = nullptr;
    std::vector<std::unique_ptr<Embedded>> embedded;
};

}  // namespace skyvue::test
