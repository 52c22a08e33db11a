// The model-configuration highlight against a server on 127.0.0.1: the named elements of a
// loaded model are tinted, a later document marks the cells that page in after it, and a
// server that fails in any way highlights nothing while the load still succeeds.
#include "EngineRig.h"

#include "engine/EngineSettings.h"
#include "support/HttpTestServer.h"
#include "support/ModelFixtures.h"
#include "support/TestEnv.h"
#include "util/FindNodes.h"

#include <gtest/gtest.h>

#include <osg/observer_ptr>
#include <osgDB/Registry>

#include <cstdlib>
#include <optional>

using namespace toolstest;
using skyvue::test::makeTempDir;
using skyvue::test::HttpTestServer;

namespace {

// Path the engine requests for a loaded model's configuration document; the default address
// checked below ends with it, and each request count is taken on it.
const char* const kConfigPath = "/Quarvel/config/model.json";
// The reply loadfile gives for a successful load, compared verbatim, so every case below,
// including the failing servers, must still produce it.
const std::string kLoaded = "文件加载成功....";

// Points the engine's configuration address at a server for the life of the object.
class ConfigServerSetting {
public:
    // A server that answers gets time to, even on a loaded machine; a test of a server that
    // never answers passes a short time-out.
    explicit ConfigServerSetting(unsigned short port, int timeoutSeconds = 20)
    {
        set("SKYVUE_MODEL_CONFIG_HOST", "127.0.0.1");
        set("SKYVUE_MODEL_CONFIG_PORT", std::to_string(port));
        set("SKYVUE_MODEL_CONFIG_CONNECT_TIMEOUT", std::to_string(timeoutSeconds));
        set("SKYVUE_MODEL_CONFIG_TIMEOUT", std::to_string(timeoutSeconds));
    }
    // Puts each variable back as it was: one that held a value gets that value again, and one that
    // was unset is removed rather than left empty. Later tests that read fromEnvironment then see
    // the defaults.
    ~ConfigServerSetting()
    {
        for (const auto& [name, old] : _old) {
            if (old)
                setenv(name.c_str(), old->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

private:
    void set(const std::string& name, const std::string& value)
    {
        const char* old = std::getenv(name.c_str());
        // The old value is recorded before the change. nullopt marks a variable that was unset,
        // which differs from one set to an empty string.
        _old.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        setenv(name.c_str(), value.c_str(), 1);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> _old;
};

// The highlight replaces an element's colour by a program of its own.
bool isHighlighted(osg::Node* node)
{
    // A null node or a node without a state set counts as not highlighted, so a missing element
    // reads as untinted.
    const osg::StateSet* ss = node ? node->getStateSet() : nullptr;
    return ss && ss->getAttribute(osg::StateAttribute::PROGRAM);
}

osg::Node* elementNamed(osgMainApp& engine, const std::string& name)
{
    // No model, or a model that is not a group, yields null, and isHighlighted then reports false.
    osg::Group* model = engine.model() ? engine.model()->asGroup() : nullptr;
    return model ? GeovelaUtil::findNodeByName(model, name) : nullptr;
}

}  // namespace

TEST(ConfigHighlight, SettingDefaultsAndAddress)
{
    EngineSettings settings;
    // The defaults are localhost and port 8012. Clearing the host turns the whole address into an
    // empty string.
    EXPECT_EQ(settings.modelConfigUrl(), "http://localhost:8012/Quarvel/config/model.json");
    settings.modelConfigHost = "";
    EXPECT_EQ(settings.modelConfigUrl(), "");
    {
        // This scope restores all four variables before the port table below writes one of them
        // directly.
        ConfigServerSetting setting(4242, 1);
        const EngineSettings read = EngineSettings::fromEnvironment();
        EXPECT_EQ(read.modelConfigUrl(), "http://127.0.0.1:4242/Quarvel/config/model.json");
        EXPECT_EQ(read.modelConfigTimeout, 1);
    }
    const struct {
        const char* port;
        long expected;
    } ports[] = {{"8080", 8080}, {"0", 8012}, {"70000", 8012}, {"80x", 8012}, {"", 8012}};
    for (const auto& c : ports) {
        SCOPED_TRACE(c.port);
        setenv("SKYVUE_MODEL_CONFIG_PORT", c.port, 1);
        EXPECT_EQ(EngineSettings::fromEnvironment().modelConfigPort, c.expected);
    }
    // The loop set this variable without ConfigServerSetting, so it is removed by hand.
    unsetenv("SKYVUE_MODEL_CONFIG_PORT");
}

TEST(ConfigHighlight, NamedElementsAreTintedAndFailingServersTintNothing)
{
    const std::string dir = makeTempDir("tools-config");
    const std::string path = writeRowModel(dir, {{"Wall [1]", kRed}, {"Door [2]", kRed}});
    ASSERT_FALSE(path.empty());

    HttpTestServer server;
    unsigned short deadPort;
    {
        // A server started and destroyed at once leaves a port that nothing listens on, which the
        // "nobody listens" case uses.
        HttpTestServer gone;
        deadPort = gone.port();
    }
    EngineRig rig;
    ASSERT_TRUE(rig.valid());

    // "Roof [9]" has no element in the model, so the first case also shows that an unmatched name
    // is harmless. The default of 20 s means only the never-answering case has to name its short
    // time-out.
    const struct {
        const char* label;
        std::function<void()> setUp;
        unsigned short port;
        bool doorTinted;
        int timeoutSeconds = 20;
    } cases[] = {
        {"document names the door", [&] { server.serveBody(kConfigPath, R"({"Door [2]": 1, "Roof [9]": 2})",
                                                           "application/json"); },
         server.port(), true},
        {"not found", [&] { server.serveBody(kConfigPath, "no", "text/plain", 404); }, server.port(), false},
        {"server error", [&] { server.serveBody(kConfigPath, R"({"Door [2]": 1})", "application/json", 500); },
         server.port(), false},
        {"malformed JSON", [&] { server.serveBody(kConfigPath, R"({"Door [2]": )", "application/json"); },
         server.port(), false},
        {"not an object", [&] { server.serveBody(kConfigPath, R"(["Door [2]"])", "application/json"); },
         server.port(), false},
        {"nobody listens", [] {}, deadPort, false},
        {"server never answers", [&] {
             server.serveBody(kConfigPath, R"({"Door [2]": 1})", "application/json");
             // The body is valid but arrives 30 s late. Only the case's 1 s time-out keeps it from
             // tinting the door, and it also keeps the load from waiting out the delay.
             server.setDelay(kConfigPath, std::chrono::seconds(30));
         },
         server.port(), false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case serves its own reply on the same path before the engine is pointed at the
        // server.
        c.setUp();
        ConfigServerSetting setting(c.port, c.timeoutSeconds);
        // The count is taken before the load, so the check below shows the load asked exactly
        // once. The dead-port case skips that check because this server never sees its request.
        const int requests = server.requestCount(kConfigPath);
        std::string file = path;
        EXPECT_EQ(rig.engine.loadfile(file), kLoaded);
        ASSERT_NE(rig.engine.model(), nullptr);
        if (c.port == server.port())
            EXPECT_EQ(server.requestCount(kConfigPath), requests + 1);

        // The wall is named in no document, so it stays red in every case and serves as a control
        // for the door's pixel.
        rig.frames(3);
        const osg::Vec4ub wall = rig.pixel(rowColumn(0), EngineRig::kHeight / 2);
        const osg::Vec4ub door = rig.pixel(rowColumn(1), EngineRig::kHeight / 2);
        EXPECT_TRUE(skyvue::test::isNear(wall, kRed, 12)) << "wall stays red " << describe(wall);
        if (c.doorTinted)
            EXPECT_TRUE(looksTinted(door)) << "door tinted " << describe(door);
        else
            EXPECT_TRUE(skyvue::test::isNear(door, kRed, 12)) << "door stays red " << describe(door);
        // The scene graph is checked as well as the pixels, so a tint without the program fails
        // here, and so does the program without a tint.
        EXPECT_EQ(isHighlighted(elementNamed(rig.engine, "Door [2]")), c.doorTinted);
    }
}

TEST(ConfigHighlight, ALaterDocumentMarksTheCellsThatPageInAfterIt)
{
    const std::string dir = makeTempDir("tools-config-paged");
    skyvue::test::PagedModel grid = skyvue::test::makeCellGrid(10.f, 5, 1, 1);  // boxes 1..5 along x
    grid.home.homeEye = osg::Vec3d(-20, -4, 0);
    grid.home.homeCenter = osg::Vec3d(-20, 0, 0);
    grid.home.homeUp = osg::Vec3d(0, 0, 1);
    osg::ref_ptr<osg::PagedLOD> paged = skyvue::test::writeCellPagedModel(dir, grid);
    ASSERT_TRUE(paged);
    ASSERT_TRUE(skyvue::test::writeNode(*paged, dir + "paged.osgb"));

    HttpTestServer server;
    server.serveBody(kConfigPath, R"({"Cell Box [1]": 1, "Cell Box [4]": 1})", "application/json");
    server.serveBody("/later.json", R"({"Cell Box [2]": 1, "Cell Box [5]": 1})", "application/json");
    // Both documents are served before the load. The load fetches only kConfigPath; /later.json is
    // fetched only when MarkNodeHighLight asks for it.
    ConfigServerSetting setting(server.port());

    EngineRig rig;
    ASSERT_TRUE(rig.valid());
    std::string file = dir + "paged.osgb";
    ASSERT_EQ(rig.engine.loadfile(file), kLoaded);

    // Around the eye, cells -2 and -1 page in: box 1 marked by the load's document.
    ASSERT_TRUE(rig.framesUntil([&] { return elementNamed(rig.engine, "Cell Box [2]") != nullptr; }, 20.0));
    EXPECT_TRUE(isHighlighted(elementNamed(rig.engine, "Cell Box [1]")));
    // Box 2 paged in while the load's document was in force, and that document does not name it.
    EXPECT_FALSE(isHighlighted(elementNamed(rig.engine, "Cell Box [2]")));

    // A later document: cells already there keep their look, cells arriving afterwards follow it.
    rig.engine.MarkNodeHighLight(server.url("/later.json"));
    rig.frames(2);
    ASSERT_NE(elementNamed(rig.engine, "Cell Box [2]"), nullptr);
    EXPECT_FALSE(isHighlighted(elementNamed(rig.engine, "Cell Box [2]")));
    // Moving home to x = +20 makes the cells holding boxes 4 and 5 page in after the later
    // document.
    rig.engine.setHomePostion(osg::Vec3d(20, -4, 0), osg::Vec3d(20, 0, 0), osg::Vec3d(0, 0, 1));
    rig.engine.home();
    ASSERT_TRUE(rig.framesUntil(
        [&] { return elementNamed(rig.engine, "Cell Box [4]") && elementNamed(rig.engine, "Cell Box [5]"); }, 20.0));
    // Box 4 was named only by the load's document, which no longer applies to cells read now.
    EXPECT_FALSE(isHighlighted(elementNamed(rig.engine, "Cell Box [4]")));
    EXPECT_TRUE(isHighlighted(elementNamed(rig.engine, "Cell Box [5]")));
}

TEST(ConfigHighlight, VisitorsLiveWhileTheOptionsOrAReadCanReachThem)
{
    HttpTestServer server;
    server.serveBody("/a.json", R"({"Door [2]": 1})", "application/json");
    osgMainApp engine;
    osgDB::Registry* registry = osgDB::Registry::instance();

    engine.MarkNodeHighLight(server.url("/a.json"));
    // observer_ptr does not keep the visitor alive, so its validity shows when the last strong
    // reference to it is gone.
    osg::observer_ptr<GeovelaUtil::MarkNodeHighLightVistor> first = engine.highLightVistor();
    ASSERT_TRUE(first.valid());
    EXPECT_EQ(first->getHighlightNodeNames(), std::set<std::string>{"Door [2]"});
    // Reads find the visitor through the registry's shared options, and the engine has installed
    // its own visitor there.
    EXPECT_EQ(GeovelaUtil::getHighLightVistor(registry->getOptions()), engine.highLightVistor());

    // A cell read in progress carries the options as they were when it was requested.
    osg::ref_ptr<osgDB::Options> readInProgress = registry->getOptions()->cloneOptions();
    // A document that cannot be fetched still replaces the visitor, with an empty name set.
    engine.MarkNodeHighLight(server.url("/missing.json"));
    ASSERT_TRUE(first.valid());
    // The clone was made before the replacement, so it still holds the first visitor and keeps it
    // alive.
    EXPECT_EQ(GeovelaUtil::getHighLightVistor(readInProgress.get()), first.get());
    EXPECT_TRUE(engine.highLightVistor()->getHighlightNodeNames().empty());
    readInProgress = nullptr;
    // Dropping the clone releases the last reference, and the first visitor is destroyed.
    EXPECT_FALSE(first.valid());

    // One document after another: only the newest stays.
    std::vector<osg::observer_ptr<GeovelaUtil::MarkNodeHighLightVistor>> earlier;
    // Each round records the current visitor and then replaces it. All ten recorded visitors must
    // be gone afterwards, so replaced visitors do not pile up.
    for (int i = 0; i < 10; ++i) {
        earlier.emplace_back(engine.highLightVistor());
        engine.MarkNodeHighLight(server.url("/a.json"));
    }
    for (const auto& visitor : earlier)
        EXPECT_FALSE(visitor.valid());
    EXPECT_EQ(GeovelaUtil::getHighLightVistor(registry->getOptions()), engine.highLightVistor());
}
