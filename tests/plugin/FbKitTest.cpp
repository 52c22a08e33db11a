// The plug-in kit as the plug-in and the browser use it: argument checking and conversion,
// properties, events across threads, the main-thread queue and the factory's entry name.
#include "fb/BrowserHost.h"
#include "fb/FactoryBase.h"
#include "fb/make_method.h"

#include <gtest/gtest.h>

#include <cxxabi.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace {

// Fake browser host that records each script given to evaluateJavaScript and each console text as
// written, newline included, for the tests to inspect.
class RecordingHost : public FB::BrowserHost {
public:
    FB::variant evaluateJavaScript(const std::string& script) override
    {
        evaluated.push_back(script);
        return FB::variant();
    }
    std::vector<std::string> lines;
    std::vector<std::string> evaluated;

protected:
    void writeConsole(const std::string& text) override { lines.push_back(text); }
};

// Script object whose constructor registers seven methods and three properties; the invoke table
// relies on how each method converts its arguments.
class SampleAPI : public FB::JSAPIAuto {
public:
    SampleAPI()
    {
        registerMethod("text", FB::make_method(this, &SampleAPI::text));
        registerMethod("sum", FB::make_method(this, &SampleAPI::sum));
        registerMethod("half", FB::make_method(this, &SampleAPI::half));
        registerMethod("flag", FB::make_method(this, &SampleAPI::flag));
        registerMethod("none", FB::make_method(this, &SampleAPI::none));
        registerMethod("three", FB::make_method(this, &SampleAPI::three));
        registerMethod("value", FB::make_method(this, &SampleAPI::value));
        registerProperty("testString", FB::make_property(this, &SampleAPI::getTest, &SampleAPI::setTest));
        registerProperty("count", FB::make_property(this, &SampleAPI::getCount, &SampleAPI::setCount));
        // Registered with a getter only, so SetProperty on it throws script_error.
        registerProperty("version", FB::make_property(this, &SampleAPI::version));
    }
    std::string text(const std::string& s) { return "[" + s + "]"; }
    int sum(int a, int b) { return a + b; }
    double half(double d) { return d / 2; }
    bool flag(bool b) { return !b; }
    std::string none() { return "none"; }
    std::string three(const std::string& a, int b, bool c) { return a + "/" + std::to_string(b) + "/" + (c ? "t" : "f"); }
    // Returns its argument untouched, so a list or an empty variant comes back equal.
    FB::variant value(const FB::variant& v) { return v; }
    std::string getTest() const { return test; }
    void setTest(const std::string& v) { test = v; }
    int getCount() const { return count; }
    void setCount(int v) { count = v; }
    std::string version() const { return "1.0.0.0"; }

    std::string test;
    int count = 0;
};

using FB::variant;
using FB::VariantList;

// One row of the invoke table: a non-empty error means the call must throw a script_error whose
// text contains it; otherwise the result must equal expected.
struct CallCase {
    const char* method;
    VariantList args;
    variant expected;       // when error is empty
    const char* error;      // substring of the script error, or ""
};

TEST(JSAPIAuto, MethodsCheckAndConvertTheirArguments)
{
    // Conversions the table expects: "4" and 1.9 make sum 5, so 1.9 is cut to 1, not rounded; a
    // missing int reads 0 and a missing bool false, hence "a/0/f"; 1e12 overflows int; " 3 "
    // parses despite its spaces.
    const CallCase cases[] = {
        {"text", {variant("a")}, variant("[a]"), ""},
        {"text", {variant(12)}, variant("[12]"), ""},
        {"text", {variant(2.5)}, variant("[2.5]"), ""},
        {"text", {variant(true)}, variant("[true]"), ""},
        {"text", {}, variant("[]"), ""},  // missing arguments arrive empty
        {"text", {variant("a"), variant("b")}, variant(), "Too many arguments, expected 1."},
        {"sum", {variant(2), variant(3)}, variant(5), ""},
        {"sum", {variant("4"), variant(1.9)}, variant(5), ""},
        {"sum", {variant(2)}, variant(2), ""},
        {"sum", {variant("four"), variant(1)}, variant(), "Invalid data conversion"},
        {"sum", {variant(1e12), variant(1)}, variant(), "out of range"},
        {"sum", {variant(1), variant(2), variant(3)}, variant(), "Too many arguments, expected 2."},
        {"half", {variant(" 3 ")}, variant(1.5), ""},
        {"half", {variant(VariantList{variant(1)})}, variant(), "Invalid data conversion"},
        {"flag", {variant("true")}, variant(false), ""},
        {"flag", {variant(0)}, variant(true), ""},
        {"flag", {variant("maybe")}, variant(), "Invalid data conversion"},
        {"none", {variant(1), variant(2), variant(3)}, variant("none"), ""},  // no parameters: extras ignored
        {"three", {variant("a"), variant(1), variant(true), variant(0)}, variant(), "Too many arguments, expected 3."},
        {"three", {variant("a")}, variant("a/0/f"), ""},
        {"value", {variant(VariantList{variant(1), variant("x")})}, variant(VariantList{variant(1), variant("x")}), ""},
        {"value", {}, variant(), ""},
        {"toString", {variant(1)}, variant("<JSAPI-Auto Javascript Object>"), ""},
        {"missing", {}, variant(), "Method not found"},
    };
    auto api = std::make_shared<SampleAPI>();
    for (const CallCase& c : cases) {
        // Names the row in failures, since several rows share a method.
        SCOPED_TRACE(std::string(c.method) + " with " + std::to_string(c.args.size()) + " arguments");
        // error is never null, only empty or not, so this picks the throwing rows.
        if (*c.error) {
            try {
                api->Invoke(c.method, c.args);
                // Reached only when Invoke returned normally for a row that expects an error.
                ADD_FAILURE() << "no script error";
            } catch (const FB::script_error& e) {
                EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
            }
        } else {
            // EXPECT_TRUE on variant's == prints no values on failure; the scoped trace names the
            // row.
            EXPECT_TRUE(api->Invoke(c.method, c.args) == c.expected);
        }
    }
}

TEST(JSAPIAuto, PropertiesReadWriteAndRefuse)
{
    auto api = std::make_shared<SampleAPI>();
    // An int written to a string property is stored as its text and reads back as "42".
    api->SetProperty("testString", variant(42));
    EXPECT_TRUE(api->GetProperty("testString") == variant("42"));
    api->SetProperty("count", variant("7"));
    EXPECT_TRUE(api->GetProperty("count") == variant(7));
    // A failed conversion in a property setter throws bad_variant_cast, whereas bad method
    // arguments surface as script_error in the table test.
    EXPECT_THROW(api->SetProperty("count", variant("seven")), FB::bad_variant_cast);
    EXPECT_TRUE(api->GetProperty("version") == variant("1.0.0.0"));
    EXPECT_THROW(api->SetProperty("version", variant("2")), FB::script_error);
    // The refused write left the value unchanged.
    EXPECT_TRUE(api->GetProperty("version") == variant("1.0.0.0"));
    EXPECT_THROW(api->GetProperty("nothing"), FB::script_error);
    const std::vector<std::string> methods = api->getMethodNames();
    // Seven registered methods plus the built-in toString; text comes first and toString last.
    ASSERT_EQ(methods.size(), 8u);
    EXPECT_EQ(methods.front(), "text");
    EXPECT_EQ(methods.back(), "toString");
}

TEST(Variant, NumbersBecomeTextAsThePageWritesThem)
{
    // Numbers print in shortest form: 3.0 as "3", 1e21 in exponent form, 1/3 with 16 digits; an
    // empty variant gives "" and false gives "false".
    const std::pair<variant, const char*> cases[] = {
        {variant(3.0), "3"},         {variant(0.1), "0.1"},      {variant(-2.5), "-2.5"},
        {variant(1e21), "1e+21"},    {variant(116.397), "116.397"}, {variant(1.0 / 3), "0.3333333333333333"},
        {variant(), ""},             {variant(false), "false"},
    };
    for (const auto& [v, text] : cases)
        EXPECT_EQ(v.convert_cast<std::string>(), text) << v.typeName();
}

// Filled by the event sink: each event's name with its first argument, and the thread that
// delivered it.
struct EventLog {
    std::vector<std::string> names;
    std::vector<std::thread::id> threads;
};

TEST(JSAPIAuto, EventsReachThePageOnTheMainThread)
{
    auto host = std::make_shared<RecordingHost>();
    auto api = std::make_shared<SampleAPI>();
    EventLog log;
    // The sink reads args.at(0), so every FireEvent here must pass at least one argument.
    api->attachEventSink(host, [&log](const std::string& name, const VariantList& args) {
        log.names.push_back(name + ":" + args.at(0).convert_cast<std::string>());
        log.threads.push_back(std::this_thread::get_id());
    });

    api->FireEvent("onecho", {variant("main")});
    ASSERT_EQ(log.names.size(), 1u);  // fired on the main thread: delivered at once

    // Events fired off the main thread are queued on the host instead of delivered.
    std::thread worker([&] {
        for (int i = 0; i < 3; ++i)
            api->FireEvent("onfired", {variant(i)});
    });
    worker.join();
    EXPECT_EQ(log.names.size(), 1u);  // not before the main thread runs its queue
    // Runs the queue on this thread, delivering the three worker events in firing order.
    host->processMainThreadQueue();
    EXPECT_EQ(log.names, (std::vector<std::string>{"onecho:main", "onfired:0", "onfired:1", "onfired:2"}));
    for (auto id : log.threads)
        EXPECT_EQ(id, std::this_thread::get_id());

    // Queued, then the sink goes, or the object: nothing arrives.
    std::thread([&] { api->FireEvent("onfired", {variant(9)}); }).join();
    // Detaching after an event was queued means processing the queue delivers nothing.
    api->detachEventSink();
    host->processMainThreadQueue();
    std::thread([&] { api->FireEvent("onfired", {variant(10)}); }).join();
    // Destroying the object with an event still queued likewise delivers nothing, so the count
    // stays 4.
    api.reset();
    host->processMainThreadQueue();
    EXPECT_EQ(log.names.size(), 4u);
}

TEST(BrowserHost, ConsoleLinesKeepTheirOrderAcrossThreadsUntilShutdown)
{
    auto host = std::make_shared<RecordingHost>();
    // Even this main-thread line waits in the queue: lines stays empty until
    // processMainThreadQueue.
    host->htmlLog("first");
    std::atomic<int> written{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                host->htmlLog("t" + std::to_string(t) + ":" + std::to_string(i));
                ++written;
            }
        });
    for (auto& w : writers)
        w.join();
    EXPECT_TRUE(host->lines.empty());  // written only when the main thread gets to them
    host->processMainThreadQueue();
    ASSERT_EQ(host->lines.size(), 201u);
    EXPECT_EQ(host->lines.front(), "first");
    // Each thread's lines keep their own order.
    for (int t = 0; t < 4; ++t) {
        int next = 0;
        for (const std::string& line : host->lines) {
            // rfind at position 0 tests for the prefix, so only this thread's lines are checked,
            // in sequence.
            if (line.rfind("t" + std::to_string(t) + ":", 0) == 0) {
                EXPECT_EQ(line, "t" + std::to_string(t) + ":" + std::to_string(next++));
            }
        }
        EXPECT_EQ(next, 50);
    }

    // A line queued before shutdown is dropped as well: the count stays 201.
    host->htmlLog("queued before shutdown");
    host->shutdown();
    // After shutdown, scheduling is refused and returns false.
    EXPECT_FALSE(host->ScheduleOnMainThread([] {}));
    host->htmlLog("after shutdown");
    host->processMainThreadQueue();
    EXPECT_EQ(host->lines.size(), 201u);
}

TEST(FactoryBase, EntryNameIsTheExportedFactoryFunction)
{
    int status = 0;
    // Demangles the exported entry symbol; status 0 means it was a valid mangled name, and the
    // returned buffer is malloc'd, hence the free.
    char* name = abi::__cxa_demangle(FB::kFactoryEntrySymbol, nullptr, nullptr, &status);
    ASSERT_EQ(status, 0);
    EXPECT_STREQ(name, "getFactoryInstance()");
    std::free(name);
}

}  // namespace
