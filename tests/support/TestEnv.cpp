/*
 * Prepares the process environment for tests: choosing the X display, enabling Xlib threading,
 * making per-test folders and scoping environment variables.
 */
#include "support/TestEnv.h"

#include <X11/Xlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

namespace skyvue::test {

bool useTestDisplay()
{
    if (const char* build = std::getenv("SKYVUE_BUILD_DIR")) {
        std::ifstream in(std::string(build) + "/xvfb.display");
        std::string num;
        // The display file holds only the display number; DISPLAY becomes ':' followed by it,
        // replacing any value already set.
        if (in >> num) {
            setenv("DISPLAY", (":" + num).c_str(), 1);
            return true;
        }
    }
    const char* display = std::getenv("DISPLAY");
    // An unset DISPLAY and an empty one both count as no display.
    return display && *display;
}

void initThreadedX()
{
    XInitThreads();
}

std::string makeTempDir(const std::string& name)
{
    namespace fs = std::filesystem;
    fs::path base;
    if (const char* build = std::getenv("SKYVUE_BUILD_DIR"))
        base = fs::path(build) / "testdata";
    else
        base = fs::temp_directory_path() / "skyvue-tests";
    std::random_device rd;
    // The random suffix keeps folders of the same name apart; remove_all clears any leftover
    // folder with exactly this name.
    fs::path dir = base / (name + "-" + std::to_string(rd()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir.string() + "/";
}

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : _name(name)
{
    // _old stays empty when the variable was unset, so the destructor unsets it again rather than
    // setting it to an empty string.
    if (const char* old = std::getenv(name))
        _old = old;
    if (value)
        setenv(name, value->c_str(), 1);
    else
        unsetenv(name);
}

ScopedEnv::~ScopedEnv()
{
    if (_old)
        setenv(_name.c_str(), _old->c_str(), 1);
    else
        unsetenv(_name.c_str());
}

}  // namespace skyvue::test
