#pragma once

#include "fb/FactoryBase.h"
#include "host/Instance.h"
#include "host/Screenshot.h"

#include <duktape.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace skyvue::test {
class HttpTestServer;
}

namespace skyvue::host {

// The page: its script (duktape) with the plug-in instances it embeds. Page script sees each
// instance's script object as a page object (its methods, its properties, "on..." handlers for
// its events) and a few host calls for tests and demos (see the "host" object in Page.cpp).
class Page {
public:
    Page(::Display* display, XVisualInfo* visual, FB::FactoryBasePtr factory, std::string pagePath,
         std::vector<std::string> args);
    // Closes every instance, as a browser closing the page.
    ~Page();

    // Runs the page's script; 0 when it ran through and no event handler failed, else 1.
    int run(const std::string& source);

    // One turn of the browser's event loop: X events to the instances, then their main-thread work.
    void pump();
    // Pumps until cond holds or timeoutMs passes; whether it held.
    bool pumpUntil(const std::function<bool()>& cond, int timeoutMs);

    // Folders where host.include finds shared scripts that are not beside the page.
    void setIncludeDirs(std::vector<std::string> dirs);

    // Page script for a plug-in's evaluateJavaScript.
    FB::variant evaluate(const std::string& script);

    static const char* const kMimeType;

private:
    friend struct PageBindings;

    Instance& instance(int id);
    std::string pageDir() const;
    void installBindings();
    void pushInstanceWrapper(int id);
    void pushScriptObject(int id);
    void fireToPage(int id, const std::string& name, const FB::VariantList& args);
    void reportError(const char* where);
    // Sends the event to the instance's window as an event of this type, then pumps.
    void sendInput(Instance& inst, XEvent event, int type, long mask);

    ::Display* m_display;
    XVisualInfo* m_visual;
    FB::FactoryBasePtr m_factory;
    std::string m_pagePath;
    std::vector<std::string> m_args;
    std::vector<std::string> m_includeDirs;
    duk_context* m_ctx = nullptr;
    std::vector<std::unique_ptr<Instance>> m_instances;
    int m_handlerErrors = 0;
    // Pictures kept by instance.capture(), compared by instance.differingPixels().
    std::vector<Capture> m_captures;
    // Servers started by host.serve.
    std::vector<std::unique_ptr<skyvue::test::HttpTestServer>> m_servers;
};

}  // namespace skyvue::host
