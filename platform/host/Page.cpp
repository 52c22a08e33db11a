/*
 * Runs a test page script in a duktape heap and gives it a global "host" whose functions embed
 * plug-in Instances, drive their X windows with sent input, read back pixels and frame counts,
 * serve folders over HTTP and wait while the browser loop runs. The Page stores itself in the
 * global stash so the static PageBindings can find it. Each instance wrapper carries its id in a
 * hidden property. Each script object is built once per instance and kept in the stash's "objects"
 * so plug-in events can reach its handlers. pump routes pending X events to the instance whose
 * window they name, then runs each instance's queued main-thread work. Bindings that change state
 * pump afterwards.
 */
#include "host/Page.h"

#include "host/FrameCounter.h"
#include "host/PageInclude.h"
#include "host/PageValues.h"
#include "host/Screenshot.h"
#include "support/HttpTestServer.h"
#include "support/TestTime.h"

#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <iostream>
#include <stdexcept>
#include <thread>

namespace skyvue::host {

// The MIME type handed to the factory for every instance the page creates.
const char* const Page::kMimeType = "application/x-skyvue";

namespace {

// Scaled by the test time factor in waitFrames: a factor of 2 waits up to 60000 ms.
constexpr int kDefaultWaitMs = 30000;

// duktape unwinds with longjmp: a binding runs its C++ work in body, where failures are
// exceptions, and raises the page error only once every C++ object of that work is gone.
template <class F>
duk_ret_t guarded(duk_context* ctx, F&& body)
{
    // A plain char buffer, so no C++ object with a destructor is alive when duk_error unwinds.
    // Messages over 1023 characters are cut short.
    char message[1024];
    duk_ret_t ret = 0;
    try {
        ret = body();
    } catch (const std::exception& e) {
        std::snprintf(message, sizeof message, "%s", e.what());
        // A negative ret marks a failure. Otherwise body's result passes through as the number of
        // values it pushed.
        ret = -1;
    } catch (...) {
        std::snprintf(message, sizeof message, "unknown failure");
        ret = -1;
    }
    if (ret < 0)
        return duk_error(ctx, DUK_ERR_ERROR, "%s", message);
    return ret;
}

Page* pageOf(duk_context* ctx)
{
    duk_push_global_stash(ctx);
    duk_get_prop_string(ctx, -1, "page");
    // The pointer was put there by installBindings. Both the stash and the value are popped again.
    auto* page = static_cast<Page*>(duk_get_pointer(ctx, -1));
    duk_pop_2(ctx);
    return page;
}

int hiddenInt(duk_context* ctx, duk_idx_t obj, const char* key)
{
    duk_get_prop_string(ctx, obj, key);
    // duk_get_int gives 0 for a missing property. Since instance ids start at 1, thisInstanceId
    // reads 0 as "no instance".
    int value = duk_get_int(ctx, -1);
    duk_pop(ctx);
    return value;
}

std::string hiddenString(duk_context* ctx, duk_idx_t obj, const char* key)
{
    duk_get_prop_string(ctx, obj, key);
    // A missing or non-text property reads as the empty string.
    std::string value = duk_is_string(ctx, -1) ? duk_get_string(ctx, -1) : "";
    duk_pop(ctx);
    return value;
}

int thisInstanceId(duk_context* ctx)
{
    // "this" is the wrapper object that pushInstanceWrapper made, or anything else the script
    // calls the function on.
    duk_push_this(ctx);
    int id = duk_is_object(ctx, -1) ? hiddenInt(ctx, -1, DUK_HIDDEN_SYMBOL("instance")) : 0;
    duk_pop(ctx);
    if (!id)
        throw std::runtime_error("not called on a plug-in instance");
    return id;
}

int intArg(duk_context* ctx, duk_idx_t idx, int fallback)
{
    // Absent or non-number arguments take the fallback, so instance.click() clicks at (0, 0).
    return duk_is_number(ctx, idx) ? duk_get_int(ctx, idx) : fallback;
}

std::string stringArg(duk_context* ctx, duk_idx_t idx)
{
    if (!duk_is_string(ctx, idx))
        throw std::runtime_error("a text argument is needed");
    return duk_get_string(ctx, idx);
}

unsigned optionUnsigned(duk_context* ctx, duk_idx_t obj, const char* key, unsigned fallback)
{
    // A missing or non-object options argument leaves every option at its default.
    if (!duk_is_object(ctx, obj))
        return fallback;
    duk_get_prop_string(ctx, obj, key);
    unsigned value = duk_is_number(ctx, -1) ? unsigned(duk_get_uint(ctx, -1)) : fallback;
    duk_pop(ctx);
    return value;
}

bool optionBool(duk_context* ctx, duk_idx_t obj, const char* key, bool fallback)
{
    if (!duk_is_object(ctx, obj))
        return fallback;
    duk_get_prop_string(ctx, obj, key);
    bool value = duk_is_boolean(ctx, -1) ? bool(duk_get_boolean(ctx, -1)) : fallback;
    duk_pop(ctx);
    return value;
}

FB::VariantList argList(duk_context* ctx)
{
    FB::VariantList args;
    // Every argument on the stack, in order, converted with toVariant.
    duk_idx_t n = duk_get_top(ctx);
    for (duk_idx_t i = 0; i < n; ++i)
        args.push_back(toVariant(ctx, i));
    return args;
}

// Page buttons use the kit's numbers (0 left, 1 right, 2 middle).
unsigned xButton(int kitButton)
{
    // Any number other than 1 or 2, including 0, means the left button.
    switch (kitButton) {
    case 1: return Button3;
    case 2: return Button2;
    default: return Button1;
    }
}

}  // namespace

// The C functions page script calls. Each finds its Page through the heap's stash.
struct PageBindings {
    // The instance the call was made on, which must show a window: else the page gets noWindow.
    static Instance& windowedInstance(duk_context* ctx, const char* noWindow)
    {
        // instance() throws for an unknown id. A known instance without a window throws the
        // caller's own message.
        Instance& inst = pageOf(ctx)->instance(thisInstanceId(ctx));
        if (!inst.attached())
            throw std::runtime_error(noWindow);
        return inst;
    }

    // An input event addressed to the instance's window.
    static XEvent inputEvent(Page* page, Instance& inst)
    {
        // Zero-initialised so unused fields are 0. sendInput sets the event type later.
        XEvent ev{};
        ev.xany.display = page->m_display;
        ev.xany.window = inst.xwindow();
        return ev;
    }

    // A button event at (x, y) of the instance's window.
    static XEvent buttonEvent(Page* page, Instance& inst, int x, int y, unsigned button)
    {
        XEvent ev = inputEvent(page, inst);
        ev.xbutton.x = x;
        ev.xbutton.y = y;
        ev.xbutton.button = button;
        ev.xbutton.same_screen = True;
        return ev;
    }

    // The whole window as it shows now.
    static Capture captureAll(Page* page, Instance& inst)
    {
        // Uses the instance's stored size, which resize keeps current.
        return captureWindow(page->m_display, inst.xwindow(), 0, 0, inst.width(), inst.height());
    }

    // console.log(...)
    static duk_ret_t consoleLog(duk_context* ctx)
    {
        // The argument count is read before anything is pushed.
        duk_idx_t n = duk_get_top(ctx);
        return guarded(ctx, [&] {
            std::string line;
            for (duk_idx_t i = 0; i < n; ++i) {
                if (i)
                    line += ' ';
                // duk_safe_to_string converts each argument in place even when its toString
                // throws. console.log("a", 1) prints "page: a 1".
                line += duk_safe_to_string(ctx, i);
            }
            std::cout << "page: " << line << std::endl;
            return 0;
        });
    }

    // host.create({width, height, reportedWidth, reportedHeight, attach}) -> instance
    static duk_ret_t create(duk_context* ctx)
    {
        return guarded(ctx, [&] {
            Page* page = pageOf(ctx);
            InstanceOptions options;
            options.width = optionUnsigned(ctx, 0, "width", options.width);
            options.height = optionUnsigned(ctx, 0, "height", options.height);
            // The reported size defaults to the chosen window size, not to 640: {width: 320} also
            // reports 320.
            options.reportedWidth = optionUnsigned(ctx, 0, "reportedWidth", options.width);
            options.reportedHeight = optionUnsigned(ctx, 0, "reportedHeight", options.height);
            bool attach = optionBool(ctx, 0, "attach", true);
            // Instances are only removed when the page is destroyed, so an id is always its
            // position plus one.
            int id = int(page->m_instances.size()) + 1;
            page->m_instances.push_back(std::make_unique<Instance>(
                id, page->m_display, page->m_visual, page->m_factory, Page::kMimeType,
                [page](const std::string& script) { return page->evaluate(script); }, options));
            // attach defaults to true. With {attach: false} the instance starts without a window.
            if (attach)
                page->m_instances.back()->attach();
            // Leaves the wrapper on the stack as the call's result.
            page->pushInstanceWrapper(id);
            return 1;
        });
    }

    // host.wait(ms): the page idles while the browser keeps running.
    static duk_ret_t wait(duk_context* ctx)
    {
        int ms = intArg(ctx, 0, 0);
        return guarded(ctx, [&] {
            // The condition never holds, so this pumps until the time runs out. With ms 0 it pumps
            // exactly once.
            pageOf(ctx)->pumpUntil([] { return false; }, ms);
            return 0;
        });
    }

    // host.include(file): runs another script file in the page: one beside the page, or a shared
    // one from the include folders (see resolveInclude).
    static duk_ret_t include(duk_context* ctx)
    {
        // The included script's failure is recorded here and raised only outside guarded, so its
        // own error object reaches the caller unwrapped.
        int failed = 0;
        duk_ret_t ret = guarded(ctx, [&] {
            Page* page = pageOf(ctx);
            std::string name = stringArg(ctx, 0);
            std::string path = resolveInclude(name, page->pageDir(), page->m_includeDirs);
            std::ifstream in(path);
            if (!in)
                throw std::runtime_error("cannot read " + path);
            std::stringstream source;
            source << in.rdbuf();
            std::string text = source.str();
            duk_push_string(ctx, path.c_str());
            // Compilation pops the filename and leaves a function or an error. A failed compile
            // skips the call because of the short-circuit. Either way one value remains: the
            // result, which is popped below, or the error, which is thrown.
            failed = duk_pcompile_lstring_filename(ctx, 0, text.data(), text.size()) != 0 ||
                     duk_pcall(ctx, 0) != DUK_EXEC_SUCCESS;
            return 0;
        });
        if (failed)
            return duk_throw(ctx);  // the script's own error, as it was raised
        duk_pop(ctx);
        return ret;
    }

    // host.serve(folder) -> server: an HTTP server on 127.0.0.1 for the rest of the page, serving
    // the folder's files under "/". server.url(path) is the address of path; server.requests(
    // prefix) counts the requests for paths starting with prefix so far; server.hold(prefix,
    // seconds) holds the replies to those paths until server.release(prefix) or until the seconds
    // have passed; server.holding(prefix) says whether they are held now.
    static duk_ret_t serve(duk_context* ctx)
    {
        return guarded(ctx, [&] {
            Page* page = pageOf(ctx);
            const std::string folder = stringArg(ctx, 0);
            // Servers stay in m_servers until the page is destroyed, so the index given to each
            // server function stays valid.
            page->m_servers.push_back(std::make_unique<skyvue::test::HttpTestServer>());
            page->m_servers.back()->serveFolder("/", folder);
            const int index = int(page->m_servers.size()) - 1;
            struct Entry {
                const char* name;
                duk_c_function fn;
                duk_idx_t nargs;
            };
            static const Entry entries[] = {
                {"url", serverUrl, 1},         {"requests", serverRequests, 1}, {"hold", serverHold, 2},
                {"release", serverRelease, 1}, {"holding", serverHolding, 1},
            };
            duk_push_object(ctx);
            for (const Entry& e : entries) {
                // Each server function carries the server's index as a hidden property, which
                // thisServer reads back.
                duk_push_c_function(ctx, e.fn, e.nargs);
                duk_push_int(ctx, index);
                duk_put_prop_string(ctx, -2, DUK_HIDDEN_SYMBOL("server"));
                duk_put_prop_string(ctx, -2, e.name);
            }
            return 1;
        });
    }

    // The server a server.* function belongs to.
    static skyvue::test::HttpTestServer& thisServer(duk_context* ctx)
    {
        // The index comes from the function being called, not from "this", so a detached
        // server.url still finds its server.
        duk_push_current_function(ctx);
        const int index = hiddenInt(ctx, -1, DUK_HIDDEN_SYMBOL("server"));
        duk_pop(ctx);
        Page* page = pageOf(ctx);
        if (index < 0 || index >= int(page->m_servers.size()))
            throw std::runtime_error("no such server");
        return *page->m_servers[size_t(index)];
    }
    static duk_ret_t serverUrl(duk_context* ctx)
    {
        return guarded(ctx, [&] {
            duk_push_string(ctx, thisServer(ctx).url(stringArg(ctx, 0)).c_str());
            return 1;
        });
    }
    static duk_ret_t serverRequests(duk_context* ctx)
    {
        return guarded(ctx, [&] {
            duk_push_int(ctx, thisServer(ctx).requestCountUnder(stringArg(ctx, 0)));
            return 1;
        });
    }
    static duk_ret_t serverHold(duk_context* ctx)
    {
        return guarded(ctx, [&] {
            // A missing or non-number duration counts as 0. Seconds become whole milliseconds: 1.5
            // becomes 1500 ms.
            const double seconds = duk_is_number(ctx, 1) ? duk_get_number(ctx, 1) : 0.0;
            thisServer(ctx).hold(stringArg(ctx, 0), std::chrono::milliseconds(long(seconds * 1000.0)));
            return 0;
        });
    }
    static duk_ret_t serverRelease(duk_context* ctx)
    {
        return guarded(ctx, [&] {
            thisServer(ctx).release(stringArg(ctx, 0));
            return 0;
        });
    }
    static duk_ret_t serverHolding(duk_context* ctx)
    {
        return guarded(ctx, [&] {
            duk_push_boolean(ctx, thisServer(ctx).holding(stringArg(ctx, 0)));
            return 1;
        });
    }

    // host.setenv(name, value): the environment the plug-in sees from now on.
    static duk_ret_t setEnv(duk_context* ctx)
    {
        // setenv replaces any existing value for the name.
        return guarded(ctx, [&] {
            ::setenv(stringArg(ctx, 0).c_str(), stringArg(ctx, 1).c_str(), 1);
            return 0;
        });
    }

    // instance.attach() / detach() / shutdown() / destroy()
    template <void (Instance::*step)()>
    static duk_ret_t lifecycle(duk_context* ctx)
    {
        return guarded(ctx, [&] {
            Page* page = pageOf(ctx);
            (page->instance(thisInstanceId(ctx)).*step)();
            page->pump();
            return 0;
        });
    }

    // instance.object(): the plug-in's script object as a page object.
    static duk_ret_t object(duk_context* ctx)
    {
        return guarded(ctx, [&] {
            // The cached page object is reused if it exists, so repeated calls give the same
            // object.
            pageOf(ctx)->pushScriptObject(thisInstanceId(ctx));
            return 1;
        });
    }

    // instance.console(): the lines the instance wrote to the page console so far.
    static duk_ret_t console(duk_context* ctx)
    {
        return guarded(ctx, [&] {
            Page* page = pageOf(ctx);
            Instance& inst = page->instance(thisInstanceId(ctx));
            // Pumps first so that lines written by queued main-thread work are included.
            page->pump();
            duk_idx_t arr = duk_push_array(ctx);
            for (size_t i = 0; i < inst.console().size(); ++i) {
                duk_push_string(ctx, inst.console()[i].c_str());
                duk_put_prop_index(ctx, arr, duk_uarridx_t(i));
            }
            return 1;
        });
    }

    // instance.frames(): frames the window has shown.
    static duk_ret_t frames(duk_context* ctx)
    {
        return guarded(ctx, [&] {
            Instance& inst = pageOf(ctx)->instance(thisInstanceId(ctx));
            // A detached instance reports 0 frames.
            duk_push_number(ctx, double(inst.attached() ? FrameCounter::framesShown(inst.xwindow()) : 0));
            return 1;
        });
    }

    // instance.waitFrames(n [, timeoutMs]) -> whether n more frames were shown in time (by default
    // 30 s times host.timeFactor).
    static duk_ret_t waitFrames(duk_context* ctx)
    {
        // n defaults to 1 frame, and the timeout defaults to 30 s times the factor. Both are read
        // before guarded.
        int n = intArg(ctx, 0, 1);
        int timeout = intArg(ctx, 1, int(kDefaultWaitMs * skyvue::test::timeFactor()));
        return guarded(ctx, [&] {
            unsigned long window = windowedInstance(ctx, "waitFrames: the instance has no window").xwindow();
            // The target counts from the frames already shown. For example, with 10 shown and n =
            // 3, it waits for 13.
            uint64_t target = FrameCounter::framesShown(window) + uint64_t(n);
            bool shown = pageOf(ctx)->pumpUntil([&] { return FrameCounter::framesShown(window) >= target; }, timeout);
            duk_push_boolean(ctx, shown);
            return 1;
        });
    }

    // instance.resize(width, height): the window takes the new size, as a page's layout gives it.
    static duk_ret_t resize(duk_context* ctx)
    {
        int width = intArg(ctx, 0, 0), height = intArg(ctx, 1, 0);
        return guarded(ctx, [&] {
            // Negative sizes become 0, which Instance::resize rejects.
            windowedInstance(ctx, "no window to resize").resize(unsigned(width > 0 ? width : 0),
                                                               unsigned(height > 0 ? height : 0));
            return 0;
        });
    }

    // instance.press(x, y [, button]) / release(...) / click(...) / move(x, y)
    template <int kind>
    static duk_ret_t mouse(duk_context* ctx)
    {
        int x = intArg(ctx, 0, 0), y = intArg(ctx, 1, 0), button = intArg(ctx, 2, 0);
        return guarded(ctx, [&] {
            Page* page = pageOf(ctx);
            Instance& inst = windowedInstance(ctx, "no window to send input to");
            // kind 0 is a click: a press, then a release at the same point.
            if (kind == MotionNotify) {
                XEvent ev = inputEvent(page, inst);
                ev.xmotion.x = x;
                ev.xmotion.y = y;
                ev.xmotion.same_screen = True;
                page->sendInput(inst, ev, MotionNotify, PointerMotionMask);
                return 0;
            }
            XEvent ev = buttonEvent(page, inst, x, y, xButton(button));
            if (kind == ButtonPress || kind == 0)
                page->sendInput(inst, ev, ButtonPress, ButtonPressMask);
            if (kind == ButtonRelease || kind == 0) {
                // The release carries the released button's mask. Since the masks are consecutive
                // bits from Button1Mask, button 3 yields Button3Mask.
                ev.xbutton.state = Button1Mask << (ev.xbutton.button - 1);
                page->sendInput(inst, ev, ButtonRelease, ButtonReleaseMask);
            }
            return 0;
        });
    }

    // instance.scroll(x, y, steps): wheel steps at (x, y), away from the user when positive.
    static duk_ret_t scroll(duk_context* ctx)
    {
        int x = intArg(ctx, 0, 0), y = intArg(ctx, 1, 0), steps = intArg(ctx, 2, 1);
        return guarded(ctx, [&] {
            Page* page = pageOf(ctx);
            Instance& inst = windowedInstance(ctx, "no window to send input to");
            // X reports each wheel step as a press and release of button 4 (up) or 5 (down).
            XEvent ev = buttonEvent(page, inst, x, y, steps >= 0 ? Button4 : Button5);
            // Each step is a press and a release. steps 0 sends nothing, and -2 sends two button-5
            // steps.
            for (int i = 0; i < (steps >= 0 ? steps : -steps); ++i) {
                page->sendInput(inst, ev, ButtonPress, ButtonPressMask);
                page->sendInput(inst, ev, ButtonRelease, ButtonReleaseMask);
            }
            return 0;
        });
    }

    // instance.countColour([r, g, b] [, tolerance]) -> how many of the window's pixels show it.
    static duk_ret_t countColour(duk_context* ctx)
    {
        int rgb[3] = {0, 0, 0};
        // The colour is read only from an array. Missing or non-number entries count as 0, so the
        // default colour is black.
        for (int c = 0; c < 3 && duk_is_array(ctx, 0); ++c) {
            duk_get_prop_index(ctx, 0, duk_uarridx_t(c));
            rgb[c] = duk_is_number(ctx, -1) ? duk_get_int(ctx, -1) : 0;
            duk_pop(ctx);
        }
        int tolerance = intArg(ctx, 1, 3);
        return guarded(ctx, [&] {
            Capture capture = captureAll(pageOf(ctx), windowedInstance(ctx, "no window to read"));
            double n = 0;
            // A capture holds three bytes per pixel. A pixel counts when all three channels are
            // within tolerance.
            for (size_t i = 0; i + 2 < capture.rgb.size(); i += 3)
                if (std::abs(capture.rgb[i] - rgb[0]) <= tolerance && std::abs(capture.rgb[i + 1] - rgb[1]) <= tolerance &&
                    std::abs(capture.rgb[i + 2] - rgb[2]) <= tolerance)
                    ++n;
            duk_push_number(ctx, n);
            return 1;
        });
    }

    // instance.capture() -> a number naming the picture the window shows now, kept for the page.
    static duk_ret_t capture(duk_context* ctx)
    {
        return guarded(ctx, [&] {
            Page* page = pageOf(ctx);
            // Captures are kept for the life of the page. Their numbers are positions, starting at
            // 0.
            page->m_captures.push_back(captureAll(page, windowedInstance(ctx, "no window to capture")));
            duk_push_int(ctx, int(page->m_captures.size() - 1));
            return 1;
        });
    }

    // instance.differingPixels(capture [, tolerance]) -> how many pixels the window shows
    // differently from the kept picture: a channel off by more than tolerance (8 unless given).
    static duk_ret_t differingPixels(duk_context* ctx)
    {
        // A missing capture number becomes -1, which is reported as "no such capture".
        int which = intArg(ctx, 0, -1);
        int tolerance = intArg(ctx, 1, 8);
        return guarded(ctx, [&] {
            Page* page = pageOf(ctx);
            if (which < 0 || size_t(which) >= page->m_captures.size())
                throw std::runtime_error("no such capture");
            const Capture& kept = page->m_captures[size_t(which)];
            Capture now = captureAll(page, windowedInstance(ctx, "no window to read"));
            if (now.width != kept.width || now.height != kept.height)
                throw std::runtime_error("the window's size changed since the capture");
            double n = 0;
            // A pixel counts once, at its first channel beyond the tolerance.
            for (size_t i = 0; i + 2 < now.rgb.size(); i += 3)
                for (size_t c = 0; c < 3; ++c)
                    if (std::abs(int(now.rgb[i + c]) - int(kept.rgb[i + c])) > tolerance) {
                        ++n;
                        break;
                    }
            duk_push_number(ctx, n);
            return 1;
        });
    }

    // instance.key(name): press and release the key X calls name ("a", "Left", "space").
    static duk_ret_t key(duk_context* ctx)
    {
        return guarded(ctx, [&] {
            Page* page = pageOf(ctx);
            std::string name = stringArg(ctx, 0);
            KeySym sym = XStringToKeysym(name.c_str());
            // A name that X cannot resolve, or a keysym with no keycode in the server's current
            // map, gives 0. This is rejected before any window check.
            KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(page->m_display, sym);
            if (!code)
                throw std::runtime_error("no such key: " + name);
            Instance& inst = windowedInstance(ctx, "no window to send input to");
            XEvent ev = inputEvent(page, inst);
            ev.xkey.keycode = code;
            ev.xkey.same_screen = True;
            page->sendInput(inst, ev, KeyPress, KeyPressMask);
            page->sendInput(inst, ev, KeyRelease, KeyReleaseMask);
            return 0;
        });
    }

    // instance.screenshot(path) -> whether the PNG was written.
    static duk_ret_t screenshot(duk_context* ctx)
    {
        return guarded(ctx, [&] {
            std::string path = stringArg(ctx, 0);
            Capture capture = captureAll(pageOf(ctx), windowedInstance(ctx, "no window to take a screenshot of"));
            // A write failure comes back as false rather than as a page error.
            duk_push_boolean(ctx, writePng(capture, path));
            return 1;
        });
    }

    // instance.pixel(x, y) -> [r, g, b] as the window shows it.
    static duk_ret_t pixel(duk_context* ctx)
    {
        int x = intArg(ctx, 0, 0), y = intArg(ctx, 1, 0);
        return guarded(ctx, [&] {
            Page* page = pageOf(ctx);
            Instance& inst = windowedInstance(ctx, "no window to read");
            if (x < 0 || y < 0 || unsigned(x) >= inst.width() || unsigned(y) >= inst.height())
                throw std::runtime_error("pixel outside the window");
            // Reads just that one pixel of the window.
            Capture capture = captureWindow(page->m_display, inst.xwindow(), x, y, 1, 1);
            duk_idx_t arr = duk_push_array(ctx);
            for (int c = 0; c < 3; ++c) {
                duk_push_int(ctx, capture.rgb[size_t(c)]);
                duk_put_prop_index(ctx, arr, duk_uarridx_t(c));
            }
            return 1;
        });
    }

    // instance.alive() / attached()
    template <bool (Instance::*query)() const>
    static duk_ret_t state(duk_context* ctx)
    {
        return guarded(ctx, [&] {
            duk_push_boolean(ctx, (pageOf(ctx)->instance(thisInstanceId(ctx)).*query)());
            return 1;
        });
    }

    // Script object members: the function carries the instance and the member's name.
    static duk_ret_t invoke(duk_context* ctx)
    {
        return guarded(ctx, [&] {
            // The arguments are gathered before the current function is pushed. Otherwise that
            // function would be taken as one more argument.
            FB::VariantList args = argList(ctx);
            duk_push_current_function(ctx);
            int id = hiddenInt(ctx, -1, DUK_HIDDEN_SYMBOL("instance"));
            std::string name = hiddenString(ctx, -1, DUK_HIDDEN_SYMBOL("member"));
            duk_pop(ctx);
            // scriptObject's cache lets the object's methods keep working after destroy().
            FB::JSAPIPtr api = pageOf(ctx)->instance(id).scriptObject();
            pushVariant(ctx, api->Invoke(name, args));
            return 1;
        });
    }

    static duk_ret_t getProperty(duk_context* ctx)
    {
        return guarded(ctx, [&] {
            duk_push_current_function(ctx);
            int id = hiddenInt(ctx, -1, DUK_HIDDEN_SYMBOL("instance"));
            std::string name = hiddenString(ctx, -1, DUK_HIDDEN_SYMBOL("member"));
            duk_pop(ctx);
            pushVariant(ctx, pageOf(ctx)->instance(id).scriptObject()->GetProperty(name));
            return 1;
        });
    }

    static duk_ret_t setProperty(duk_context* ctx)
    {
        return guarded(ctx, [&] {
            // The value is read from index 0 before the function is pushed above it.
            FB::variant value = toVariant(ctx, 0);
            duk_push_current_function(ctx);
            int id = hiddenInt(ctx, -1, DUK_HIDDEN_SYMBOL("instance"));
            std::string name = hiddenString(ctx, -1, DUK_HIDDEN_SYMBOL("member"));
            duk_pop(ctx);
            pageOf(ctx)->instance(id).scriptObject()->SetProperty(name, value);
            return 0;
        });
    }
};

Page::Page(::Display* display, XVisualInfo* visual, FB::FactoryBasePtr factory, std::string pagePath,
           std::vector<std::string> args)
    : m_display(display), m_visual(visual), m_factory(std::move(factory)), m_pagePath(std::move(pagePath)),
      m_args(std::move(args))
{
    m_ctx = duk_create_heap_default();
    if (!m_ctx)
        throw std::runtime_error("cannot create the page's script heap");
    installBindings();
}

Page::~Page()
{
    // Servers first: a plug-in waiting for one of their replies lets go at once.
    for (auto& server : m_servers)
        server->stop();
    // Newest first, as a page tears down its elements; each writes its last console lines.
    while (!m_instances.empty())
        m_instances.pop_back();
    // The heap is destroyed last. The instances torn down above may still run queued work and fire
    // events into it through fireToPage and evaluate.
    duk_destroy_heap(m_ctx);
}

void Page::installBindings()
{
    duk_context* ctx = m_ctx;
    duk_push_global_stash(ctx);
    duk_push_pointer(ctx, this);
    // The stash holds the Page pointer for pageOf and an "objects" holder, which keeps each
    // instance's script object under its id.
    duk_put_prop_string(ctx, -2, "page");
    duk_push_object(ctx);
    duk_put_prop_string(ctx, -2, "objects");
    duk_pop(ctx);

    duk_push_object(ctx);
    duk_push_c_function(ctx, PageBindings::consoleLog, DUK_VARARGS);
    duk_put_prop_string(ctx, -2, "log");
    duk_put_global_string(ctx, "console");

    duk_push_object(ctx);
    duk_push_c_function(ctx, PageBindings::create, 1);
    duk_put_prop_string(ctx, -2, "create");
    duk_push_c_function(ctx, PageBindings::wait, 1);
    duk_put_prop_string(ctx, -2, "wait");
    duk_push_c_function(ctx, PageBindings::include, 1);
    duk_put_prop_string(ctx, -2, "include");
    duk_push_c_function(ctx, PageBindings::setEnv, 2);
    duk_put_prop_string(ctx, -2, "setenv");
    duk_push_c_function(ctx, PageBindings::serve, 1);
    duk_put_prop_string(ctx, -2, "serve");
    // host.args holds the page's arguments, as text, in order.
    duk_idx_t arr = duk_push_array(ctx);
    for (size_t i = 0; i < m_args.size(); ++i) {
        duk_push_string(ctx, m_args[i].c_str());
        duk_put_prop_index(ctx, arr, duk_uarridx_t(i));
    }
    duk_put_prop_string(ctx, -2, "args");
    duk_push_string(ctx, pageDir().c_str());
    duk_put_prop_string(ctx, -2, "pageDir");
    // The tests' factor on the waits that only bound how long a page runs.
    duk_push_number(ctx, skyvue::test::timeFactor());
    // Pages read it as host.timeFactor to scale their own waits.
    duk_put_prop_string(ctx, -2, "timeFactor");
    duk_put_global_string(ctx, "host");
}

// Leaves the new wrapper on top of the stack for create to return.
void Page::pushInstanceWrapper(int id)
{
    struct Entry {
        const char* name;
        duk_c_function fn;
        duk_idx_t nargs;
    };
    static const Entry entries[] = {
        {"attach", PageBindings::lifecycle<&Instance::attach>, 0},
        {"detach", PageBindings::lifecycle<&Instance::detach>, 0},
        {"shutdown", PageBindings::lifecycle<&Instance::shutdown>, 0},
        {"destroy", PageBindings::lifecycle<&Instance::destroy>, 0},
        {"object", PageBindings::object, 0},
        {"console", PageBindings::console, 0},
        {"frames", PageBindings::frames, 0},
        {"waitFrames", PageBindings::waitFrames, 2},
        {"resize", PageBindings::resize, 2},
        {"press", PageBindings::mouse<ButtonPress>, 3},
        {"release", PageBindings::mouse<ButtonRelease>, 3},
        {"click", PageBindings::mouse<0>, 3},
        {"move", PageBindings::mouse<MotionNotify>, 2},
        {"scroll", PageBindings::scroll, 3},
        {"key", PageBindings::key, 1},
        {"countColour", PageBindings::countColour, 2},
        {"screenshot", PageBindings::screenshot, 1},
        {"pixel", PageBindings::pixel, 2},
        {"capture", PageBindings::capture, 0},
        {"differingPixels", PageBindings::differingPixels, 2},
        {"alive", PageBindings::state<&Instance::alive>, 0},
        {"attached", PageBindings::state<&Instance::attached>, 0},
    };
    duk_push_object(m_ctx);
    duk_push_int(m_ctx, id);
    // The hidden id is what thisInstanceId reads. The visible "id" is only for the page to read.
    duk_put_prop_string(m_ctx, -2, DUK_HIDDEN_SYMBOL("instance"));
    duk_push_int(m_ctx, id);
    duk_put_prop_string(m_ctx, -2, "id");
    for (const Entry& e : entries) {
        duk_push_c_function(m_ctx, e.fn, e.nargs);
        duk_put_prop_string(m_ctx, -2, e.name);
    }
}

void Page::pushScriptObject(int id)
{
    duk_context* ctx = m_ctx;
    duk_push_global_stash(ctx);
    duk_get_prop_string(ctx, -1, "objects");
    duk_remove(ctx, -2);
    // If the object is already cached, the holder under it is removed and the cached object is
    // left as the result.
    if (duk_get_prop_index(ctx, -1, duk_uarridx_t(id))) {
        duk_remove(ctx, -2);
        return;
    }
    duk_pop(ctx);

    Instance& inst = instance(id);
    FB::JSAPIPtr api = inst.scriptObject();
    // Pushes a function that carries the instance id and the member's name as hidden properties,
    // which invoke and the accessors read back.
    auto memberFunction = [&](duk_c_function fn, duk_idx_t nargs, const std::string& member) {
        duk_push_c_function(ctx, fn, nargs);
        duk_push_int(ctx, id);
        duk_put_prop_string(ctx, -2, DUK_HIDDEN_SYMBOL("instance"));
        duk_push_string(ctx, member.c_str());
        duk_put_prop_string(ctx, -2, DUK_HIDDEN_SYMBOL("member"));
    };
    duk_idx_t obj = duk_push_object(ctx);
    // Each method becomes a variadic function. Each property becomes an enumerable getter and
    // setter pair, which duk_def_prop takes off the stack together with the name.
    for (const std::string& name : api->getMethodNames()) {
        memberFunction(PageBindings::invoke, DUK_VARARGS, name);
        duk_put_prop_string(ctx, obj, name.c_str());
    }
    for (const std::string& name : api->getPropertyNames()) {
        duk_push_string(ctx, name.c_str());
        memberFunction(PageBindings::getProperty, 0, name);
        memberFunction(PageBindings::setProperty, 1, name);
        duk_def_prop(ctx, obj, DUK_DEFPROP_HAVE_GETTER | DUK_DEFPROP_HAVE_SETTER | DUK_DEFPROP_SET_ENUMERABLE);
    }
    // Keep it for later requests and for the events the object fires.
    duk_push_global_stash(ctx);
    duk_get_prop_string(ctx, -1, "objects");
    duk_dup(ctx, obj);
    // The object is stored under the instance id before the event sink is attached, so fireToPage
    // can find it from the first event on.
    duk_put_prop_index(ctx, -2, duk_uarridx_t(id));
    duk_pop_2(ctx);

    // Events the plug-in fires become calls to handlers the page assigned on the object.
    api->attachEventSink(inst.browser(), [this, id](const std::string& name, const FB::VariantList& args) {
        fireToPage(id, name, args);
    });
}

void Page::fireToPage(int id, const std::string& name, const FB::VariantList& args)
{
    duk_context* ctx = m_ctx;
    duk_push_global_stash(ctx);
    duk_get_prop_string(ctx, -1, "objects");
    duk_get_prop_index(ctx, -1, duk_uarridx_t(id));
    duk_get_prop_string(ctx, -1, name.c_str());
    // No handler, or a property that is not a function, leaves the event unheard. The four values
    // pushed are the stash, the holder, the object and the value.
    if (!duk_is_function(ctx, -1)) {
        duk_pop_n(ctx, 4);
        return;
    }
    duk_dup(ctx, -2);  // this: the page object
    for (const FB::variant& arg : args)
        pushVariant(ctx, arg);
    // The handler runs with the object as "this". A handler that throws is reported and counted,
    // which makes run return 1.
    if (duk_pcall_method(ctx, duk_idx_t(args.size())) != DUK_EXEC_SUCCESS) {
        ++m_handlerErrors;
        reportError(name.c_str());
    }
    duk_pop_n(ctx, 4);
}

FB::variant Page::evaluate(const std::string& script)
{
    // A failing script is reported on stderr. The plug-in gets only a generic script_error.
    if (duk_peval_lstring(m_ctx, script.data(), script.size()) != 0) {
        reportError("evaluateJavaScript");
        duk_pop(m_ctx);
        throw FB::script_error("Error executing JavaScript code");
    }
    FB::variant result;
    try {
        // A result toVariant cannot convert comes back as an empty variant.
        result = toVariant(m_ctx, -1);
    } catch (const std::exception&) {
        // An object result stays in the page.
    }
    duk_pop(m_ctx);
    return result;
}

void Page::reportError(const char* where)
{
    // The error is on top of the stack; its stack trace when it has one.
    if (duk_is_error(m_ctx, -1)) {
        // An error object is printed with its "stack" property. Any other thrown value is printed
        // as text. The thrown value stays on the stack for the caller to pop.
        duk_get_prop_string(m_ctx, -1, "stack");
        std::cerr << "page error (" << where << "): " << duk_safe_to_string(m_ctx, -1) << std::endl;
        duk_pop(m_ctx);
    } else {
        std::cerr << "page error (" << where << "): " << duk_safe_to_string(m_ctx, -1) << std::endl;
    }
}

int Page::run(const std::string& source)
{
    // The page's path is the compiled function's file name, so errors show where they come from.
    duk_push_string(m_ctx, m_pagePath.c_str());
    if (duk_pcompile_lstring_filename(m_ctx, 0, source.data(), source.size()) != 0) {
        reportError("compile");
        duk_pop(m_ctx);
        return 1;
    }
    int code = 0;
    if (duk_pcall(m_ctx, 0) != DUK_EXEC_SUCCESS) {
        reportError(m_pagePath.c_str());
        code = 1;
    }
    duk_pop(m_ctx);
    // One last pump lets events caused by the page's final steps reach their handlers before the
    // result is decided.
    pump();
    // Fails when the page threw, or when any event handler has thrown so far, even if the page
    // itself finished.
    return (code || m_handlerErrors) ? 1 : 0;
}

void Page::setIncludeDirs(std::vector<std::string> dirs)
{
    m_includeDirs = std::move(dirs);
}

std::string Page::pageDir() const
{
    // Keeps everything up to the last '/'. "tests/a.js" gives "tests/". "a.js" has no '/', so the
    // result is empty and becomes "./".
    std::string dir = m_pagePath.substr(0, m_pagePath.find_last_of('/') + 1);
    return dir.empty() ? "./" : dir;
}

Instance& Page::instance(int id)
{
    // Ids start at 1: id 1 is m_instances[0].
    if (id < 1 || size_t(id) > m_instances.size())
        throw std::runtime_error("no such instance");
    return *m_instances[size_t(id - 1)];
}

void Page::pump()
{
    // Handlers may run page script that embeds more instances: index, don't iterate.
    while (XPending(m_display)) {
        XEvent event;
        XNextEvent(m_display, &event);
        // The first instance whose window the event names takes it. Events for no instance are
        // dropped.
        for (size_t i = 0; i < m_instances.size(); ++i)
            if (m_instances[i]->dispatch(event))
                break;
    }
    // Queued main-thread work runs only after the pending X events are drained.
    for (size_t i = 0; i < m_instances.size(); ++i)
        m_instances[i]->pumpQueue();
}

bool Page::pumpUntil(const std::function<bool()>& cond, int timeoutMs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Pumps before each check, so the condition sees the effects of work that just ran. Even a
        // zero timeout pumps and checks once.
        pump();
        if (cond())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        // Sleeps 1 ms between rounds so waiting does not spin.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void Page::sendInput(Instance& inst, XEvent event, int type, long mask)
{
    event.type = type;
    // Sent with no propagation and the given mask. XSync makes sure the server has sent the event
    // back before pump reads it, so it reaches dispatch like real input.
    XSendEvent(m_display, inst.xwindow(), False, mask, &event);
    XSync(m_display, False);
    pump();
}

}  // namespace skyvue::host
