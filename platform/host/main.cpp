// skyvue-host: a small browser for one page. It loads the plug-in library, lets the page embed
// plug-in instances in X11 windows, runs the page's script and prints every console line.
//
//   skyvue-host [--plugin LIBRARY] [--include-dir DIR]... PAGE.js [ARGS...]
//
// --include-dir adds a folder where host.include finds shared scripts the page's folder lacks.
//
// Exit status: 0 when the page ran through, 1 when its script failed, 2 when it could not start.

#include "host/Display.h"
#include "host/Page.h"
#include "host/PluginLibrary.h"

#include "support/LeakCheck.h"

#include <X11/Xlib.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

int usage()
{
    std::cerr << "usage: skyvue-host [--plugin LIBRARY] [--include-dir DIR]... PAGE.js [ARGS...]" << std::endl;
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace skyvue::host;
    // Plug-in instances render from threads of their own.
    XInitThreads();

    std::string pluginPath;
    if (const char* env = std::getenv("SKYVUE_PLUGIN"))
        pluginPath = env;
    std::vector<std::string> includeDirs;
    int arg = 1;
    for (; arg + 1 < argc; arg += 2) {
        const std::string option = argv[arg];
        if (option == "--plugin")
            pluginPath = argv[arg + 1];
        else if (option == "--include-dir")
            includeDirs.push_back(argv[arg + 1]);
        else
            break;
    }
    if (arg >= argc)
        return usage();
    std::string pagePath = argv[arg++];
    std::vector<std::string> pageArgs(argv + arg, argv + argc);
    if (pluginPath.empty())
        pluginPath = PluginLibrary::defaultPath();

    std::ifstream in(pagePath);
    if (!in) {
        std::cerr << "cannot read page " << pagePath << std::endl;
        return 2;
    }
    std::stringstream source;
    source << in.rdbuf();

    std::string displayName = chooseDisplay();
    ::Display* display = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
    if (!display) {
        std::cerr << "cannot open display " << displayName << std::endl;
        return 2;
    }
    XVisualInfo* visual = chooseGLVisual(display);
    if (!visual) {
        std::cerr << "no GL visual with RGBA, double buffer and depth 24" << std::endl;
        XCloseDisplay(display);
        return 2;
    }
    keepGLDriverLoaded(display, visual);

    int code = 0;
    try {
        PluginLibrary library(pluginPath);
        Page page(display, visual, library.factory(), pagePath, pageArgs);
        page.setIncludeDirs(includeDirs);
        code = page.run(source.str());
    } catch (const std::exception& e) {
        std::cerr << "skyvue-host: " << e.what() << std::endl;
        code = 2;
    }
    // The connection stays open to the end: closing it unloads Mesa's driver, and the leak check
    // could then no longer tell the driver's own allocations from ours.
    XFree(visual);
    // The leak check of an AddressSanitizer build runs now, while the threads left wait quietly.
    return skyvue::test::exitAfterLeakCheck(code);
}
