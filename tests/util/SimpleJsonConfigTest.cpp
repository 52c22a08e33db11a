/*
 * Tests SimpleJsonConfig loading a document from a local file or an http URL, and refusing bad
 * JSON, error statuses, non-JSON bodies and other schemes. readwebjosnfile is checked on its own:
 * only a delivered document reaches the stream. Other tests cover getValue on each kind of member,
 * non-object and null roots, and copies that keep separate roots.
 */
#include "util/SimpleJsonConfig.h"

#include "support/HttpTestServer.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>
#include <json/reader.h>

#include <fstream>

namespace {

using GeovelaUtil::SimpleJsonConfig;
using skyvue::test::HttpTestServer;
using Names = std::set<std::string>;

// Two members; getValues returns their names in a sorted set, so "door-2" comes before "wall-1".
const char* kObject = R"({"wall-1": 12, "door-2": "open"})";

TEST(SimpleJsonConfig, LoadsFromFilesAndUrlsAndRefusesWhatIsNotTheDocument)
{
    const std::string dir = skyvue::test::makeTempDir("json-config");
    // Writes text as given, in binary mode, and returns the path of the file.
    const auto file = [&](const std::string& name, const std::string& text) {
        std::ofstream(dir + name, std::ios::binary) << text;
        return dir + name;
    };
    HttpTestServer server;
    server.serveBody("/model.json", kObject, "application/json");
    // The 404 and 500 routes serve valid JSON, so refusing them shows the status is checked, not
    // only the body.
    server.serveBody("/missing.json", R"({"error-page": 1})", "application/json", 404);
    server.serveBody("/failed.json", R"({"error-page": 1})", "application/json", 500);
    server.serveBody("/garbage.json", "<html>", "text/html");
    // The redirect leads to /model.json, so this case loads the same two names.
    server.redirect("/moved.json", "/model.json");

    struct Case {
        std::string path;
        bool loaded;
        Names names;
    } cases[] = {
        {file("model.json", kObject), true, {"door-2", "wall-1"}},
        {file("array.json", "[1, 2, {\"a\": 1}]"), true, {}},
        {file("string.json", "\"just text\""), true, {}},
        {file("comments.json", "// made by hand\n{\"a\": /* inline */ 1}"), true, {"a"}},
        {file("bad.json", "{\"a\": "), false, {}},
        {file("huge.json", "{\"a\": 1e400}"), false, {}},
        {file("deep.json", std::string(20000, '[') + std::string(20000, ']')), false, {}},
        {dir + "absent.json", false, {}},
        {server.url("/model.json"), true, {"door-2", "wall-1"}},
        {server.url("/moved.json"), true, {"door-2", "wall-1"}},
        {server.url("/missing.json"), false, {}},
        {server.url("/failed.json"), false, {}},
        {server.url("/garbage.json"), false, {}},
        {server.url("/nothing.json"), false, {}},
        {"ftp://127.0.0.1:" + std::to_string(server.port()) + "/model.json", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        SimpleJsonConfig config;
        // A root set beforehand shows what a load does to it: a failure leaves a null root, not
        // the earlier value.
        config.setJsonRoot(Json::Value("earlier"));
        EXPECT_EQ(config.loadJsonFile(c.path), c.loaded);
        EXPECT_EQ(config.getValues(), c.names);
        if (!c.loaded) {
            EXPECT_TRUE(config.getJsonRoot().isNull());
        }
    }
    // Two requests: the direct case and the redirected one; the ftp case added none.
    EXPECT_EQ(server.requestCount("/model.json"), 2);

    // An empty path is no document at all: the root stays.
    SimpleJsonConfig config;
    config.setJsonRoot(Json::Value("earlier"));
    // Unlike the failures above, an empty path keeps the earlier root.
    EXPECT_FALSE(config.loadJsonFile(""));
    EXPECT_EQ(config.getJsonRoot(), Json::Value("earlier"));
}

TEST(SimpleJsonConfig, ReadWebJsonFileGivesOnlyDeliveredDocuments)
{
    HttpTestServer server;
    server.serveBody("/ok.json", kObject, "application/json");
    server.serveBody("/missing.json", "not found page", "text/html", 404);
    server.serveBody("/failed.json", "error page", "text/html", 500);

    const std::pair<std::string, std::string> cases[] = {
        {"/ok.json", kObject},
        {"/missing.json", ""},
        {"/failed.json", ""},
    };
    for (const auto& [path, text] : cases) {
        std::stringstream ss;
        // Returns true only for a 2xx response, and error pages leave the stream empty.
        EXPECT_EQ(GeovelaUtil::readwebjosnfile(server.url(path), ss, nullptr), !text.empty()) << path;
        EXPECT_EQ(ss.str(), text) << path;
    }
}

TEST(SimpleJsonConfig, GetValueOfEveryMemberShape)
{
    Json::Reader reader;
    Json::Value root;
    // 18446744073709551615 is the largest unsigned 64-bit value, and getValue must print it in
    // full.
    ASSERT_TRUE(reader.parse(R"({"text": "open", "int": 12, "big": 18446744073709551615, "real": 1.5,
                                 "flag": true, "none": null, "list": [1], "object": {"a": 1}})", root));
    SimpleJsonConfig config;
    config.setJsonRoot(root);
    const std::pair<std::string, std::string> cases[] = {
        {"text", "open"}, {"int", "12"},  {"big", "18446744073709551615"}, {"real", "1.5"}, {"flag", "true"},
        {"none", ""},     {"list", ""},   {"object", ""},                   {"absent", ""},
    };
    for (const auto& [key, text] : cases)
        EXPECT_EQ(config.getValue(key), text) << key;
    // Reading an absent member leaves it in the document as null.
    EXPECT_TRUE(config.getValues().count("absent"));
    EXPECT_TRUE(config.getJsonRoot()["absent"].isNull());

    // Roots that are not objects give no values and are not changed by getValue.
    const Json::Value roots[] = {Json::Value(Json::arrayValue), Json::Value("text"), Json::Value(3)};
    for (const Json::Value& other : roots) {
        config.setJsonRoot(other);
        EXPECT_EQ(config.getValue("text"), "");
        EXPECT_TRUE(config.getValues().empty());
        EXPECT_EQ(config.getJsonRoot(), other);
    }
    // A null root becomes an object holding the asked member.
    config.setJsonRoot(Json::Value());
    EXPECT_EQ(config.getValue("k"), "");
    EXPECT_EQ(config.getValues(), Names{"k"});
}

TEST(SimpleJsonConfig, CopiesOwnTheirRoot)
{
    SimpleJsonConfig a;
    Json::Value root(Json::objectValue);
    root["x"] = 1;
    a.setJsonRoot(root);
    SimpleJsonConfig b = a;
    // Reading "y" adds it to b only; a keeps its own root with "x" alone.
    b.getValue("y");
    EXPECT_EQ(a.getValues(), Names{"x"});
    EXPECT_EQ(b.getValues(), (Names{"x", "y"}));
}

}  // namespace
