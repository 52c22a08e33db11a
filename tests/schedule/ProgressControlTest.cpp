/*
 * Tests ProgressControl, which wraps a model group, links its element geodes to schedule tasks,
 * and sets each element's visibility, tint and texts for a chosen date. Each test builds the
 * schedule with create() from a task document and a links document, then binds info, notes and
 * progress callbacks. Binding after create() means the first display that create() makes produces
 * no callbacks. The tests then set a date, mode, range or alpha and read the result back. They
 * read visibility and tint from the elements through the scheduleState, visible and tintOf
 * helpers, and the texts from the last callback values. The final generated test compares every
 * date step against schedule::planDay run over the same task values, with tints carried over from
 * earlier dates.
 */
#include "ScheduleTestModel.h"

#include "kits/ProgressControl.h"
#include "kits/ScheduleDate.h"

#include <osg/BlendColor>
#include <osg/BlendFunc>
#include <osg/Program>

#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace scheduletest;

namespace {

// The dates are written in mixed forms ("2017-3-8", "2017/03/20") so that the tests can check they
// are normalised. Two codes, "1.1" and "1.10", must stay separate tasks. The summary row has no
// dates and "3" links only a missing element, so neither becomes a task. The type text of "2"
// makes that task a demolition.
const char* const kTasks = R"([
    {"summary": true, "wbs": "1", "name": "Structure"},
    {"wbs": "1.1", "name": "Foundation", "notes": "pour", "startP": "2017-03-01", "finishP": "2017-03-10",
     "startA": "2017-03-02", "finishA": "2017-03-12"},
    {"wbs": "1.2", "name": "Walls", "startP": "2017-3-8", "finishP": "2017/03/20"},
    {"wbs": "1.10", "name": "Roof", "startP": "2017-03-21", "finishP": "2017-03-31"},
    {"wbs": "2", "name": "Shed", "type": "拆除", "startP": "2017-03-05", "finishP": "2017-03-06"},
    {"wbs": "3", "name": "Orphan", "startP": "2016-01-01", "finishP": "2018-01-01"}
])";

// Id 0 and id 999 match no element name in the fixture model. "Basic Wall:Generic:3" reaches task
// "1.2" through its ":3" suffix, with no brackets.
const char* const kLinks = R"({"1.1": [1, 2, 0], "1.2": [3], "1.10": [4], "2": [5], "3": [999]})";

// Holds the last text each callback received. calls counts only info callbacks, so a test can show
// that nothing was reported.
struct Texts {
    std::string info, notes, today, plan, actual;
    int calls = 0;
};

// The model holds seven elements. "Column" has no id and "Door [x1]" has a bracket that is not a
// number, so only five of them can be linked.
struct Fixture {
    osg::ref_ptr<osg::Group> model = makeModel(
        {"Wall [1]", "Wall [2]", "Basic Wall:Generic:3", "Roof [4]", "Shed [5]", "Column", "Door [x1]"});
    osg::ref_ptr<ProgressControl> control;
    Texts texts;

    explicit Fixture(const char* tasks = kTasks, const char* links = kLinks)
    {
        // The argument 1 reads plan dates only; the empty startA checked in the first test shows
        // this. If create() fails, the callbacks stay unbound and ASSERT_TRUE in each test stops
        // it.
        control = ProgressControl::create(model.get(), tasks, links, 1, true);
        if (!control)
            return;
        // The lambdas capture this, so a Fixture must not be copied or moved once its callbacks
        // are bound.
        control->infoCallback = [this](const std::string& t) {
            texts.info = t;
            ++texts.calls;
        };
        control->notesCallback = [this](const std::string& t) { texts.notes = t; };
        control->progressCallback = [this](const std::string& d, const std::string& p,
                                           const std::string& a) {
            texts.today = d;
            texts.plan = p;
            texts.actual = a;
        };
    }

    // Finds a model element by its node name through the shared test helper.
    osg::Node* e(const std::string& name) { return element(model.get(), name); }
};

// Collects the program attribute of each child's schedule state set. A std::set counts a shared
// program only once, so its size tells whether tinted elements share one program or each has its
// own.
std::set<const osg::StateAttribute*> programsIn(osg::Group* model)
{
    std::set<const osg::StateAttribute*> programs;
    for (unsigned i = 0; i < model->getNumChildren(); ++i) {
        const osg::StateSet* ss = scheduleState(model->getChild(i));
        if (ss && ss->getAttribute(osg::StateAttribute::PROGRAM))
            programs.insert(ss->getAttribute(osg::StateAttribute::PROGRAM));
    }
    return programs;
}

// OVERRIDE lets the schedule's modes beat those of its children. PROTECTED keeps an ancestor's
// OVERRIDE from replacing them. The layer checks compare against these exact combined values.
constexpr unsigned kLayerOn =
    osg::StateAttribute::ON | osg::StateAttribute::OVERRIDE | osg::StateAttribute::PROTECTED;
constexpr unsigned kLayerOff =
    osg::StateAttribute::OFF | osg::StateAttribute::OVERRIDE | osg::StateAttribute::PROTECTED;

}  // namespace

TEST(ProgressControl, CreateLinksElementsAndShowsTheRangeEndInPlanMode)
{
    Fixture f;
    ASSERT_TRUE(f.control);
    // The control has exactly one child, the model itself. Tasks are attached through the element
    // geodes rather than by moving the model.
    ASSERT_EQ(f.control->getNumChildren(), 1u);
    EXPECT_EQ(f.control->getChild(0), f.model.get());

    // The orphan task owns no element and is gone; the summary row never was a task.
    std::vector<std::string> keys;
    for (const auto& entry : f.control->getTasks())
        keys.push_back(entry.first);
    // The order shows that keys sort by their number segments. A plain string sort would put
    // "1.10" before "1.2".
    EXPECT_EQ(keys, (std::vector<std::string>{"1.1", "1.2", "1.10", "2"}));
    // "1.1" lists ids 1, 2 and 0. Only "Wall [1]" and "Wall [2]" match, so the task has two
    // children.
    EXPECT_EQ(f.control->findTask("1.1")->getNumChildren(), 2u);  // "Door [x1]" carries no id
    EXPECT_TRUE(f.control->findTask("2")->demolition);
    EXPECT_EQ(f.control->findTask("1.2")->startP, "2017-03-08");
    EXPECT_EQ(f.control->findTask("1.1")->startA, "");  // plan dates only
    // Element geodes stay in the model and gain the task group as a second parent.
    EXPECT_EQ(f.e("Wall [1]")->getNumParents(), 2u);
    // An unlinked element keeps its single parent, the model.
    EXPECT_EQ(f.e("Column")->getNumParents(), 1u);

    std::string start, end;
    f.control->getRangeDates(start, end);
    EXPECT_EQ(start, "2017-03-01");
    EXPECT_EQ(end, "2017-03-31");
    // With nothing played yet, create() shows the range end. Here that is the last plan finish,
    // 2017-03-31.
    EXPECT_EQ(f.control->getToday(), "2017-03-31");
    EXPECT_EQ(f.control->getState(), 0);
    EXPECT_EQ(f.control->getMode(), 1);

    // On the last day the roof is under way, the shed is demolished, the rest stands untinted.
    EXPECT_TRUE(visible(f.e("Wall [1]")));
    // Tint 0 means finished or untouched, tint 3 means under way in plan mode. Foundation ended on
    // 03-10; Roof runs from 03-21 to 03-31.
    EXPECT_EQ(tintOf(f.e("Wall [1]")), 0);
    EXPECT_TRUE(visible(f.e("Roof [4]")));
    EXPECT_EQ(tintOf(f.e("Roof [4]")), 3);
    EXPECT_FALSE(visible(f.e("Shed [5]")));
    EXPECT_TRUE(visible(f.e("Column")));
    // create() displayed the range end before the fixture bound any callback.
    EXPECT_EQ(f.texts.calls, 0);  // nothing was bound yet
}

TEST(ProgressControl, ElementIdRuleDecidesWhichGeodesLink)
{
    // The expected id is either the number inside the last square brackets or the number after the
    // last colon. The names cover nested, empty, reversed and negative forms.
    struct Case {
        const char* name;
        int linkedId;  // -1: never linked
    } cases[] = {
        {"Wall [1024]", 1024}, {"A[1]B[2]", 2},  {"Slab:77", 77}, {"Beam []:5", 5},
        {"A]B[12", 12},        {"Door [x1]", -1}, {"Column", -1}, {"Pipe [-7]", -7},
    };
    std::vector<std::string> names;
    std::string links = "{\"1\": [";
    for (const Case& c : cases) {
        names.push_back(c.name);
        // An element that should never link is listed with id 0. The test then fails if an
        // unparsable name falls back to id 0.
        links += std::to_string(c.linkedId == -1 ? 0 : c.linkedId) + ",";
    }
    // The extra id 1 checks that "A[1]B[2]" links by its last bracket, 2, and not its first. The
    // closing 0 follows the trailing comma of the loop.
    links += "1, 0]}";
    osg::ref_ptr<osg::Group> model = makeModel(names);
    osg::ref_ptr<ProgressControl> control = ProgressControl::create(
        model.get(), R"([{"wbs": "1", "startP": "2017-01-01", "finishP": "2017-01-02"}])", links, 1, true);
    ASSERT_TRUE(control);
    // A linked element gains the task group as its second parent, so its parent count is 2.
    for (const Case& c : cases)
        EXPECT_EQ(element(model.get(), c.name)->getNumParents(), c.linkedId == -1 ? 1u : 2u) << c.name;
}

TEST(ProgressControl, SetTodayMasksTintsAndTheThreeTexts)
{
    Fixture f;
    ASSERT_TRUE(f.control);
    // "2017-3-9" is given unpadded, and getToday() returns the padded form.
    f.control->setToday("2017-3-9");  // stored normalised
    EXPECT_EQ(f.control->getToday(), "2017-03-09");
    // Each in-progress line shows the day count within the plan, counting both end days. On 03-09,
    // Foundation (03-01 to 03-10) is on day 9 of 10 and Walls (03-08 to 03-20) on day 2 of 13.
    EXPECT_EQ(f.texts.info,
              "当前日期: 2017-03-09\n"
              "1.1 Foundation  计划[2017-03-01 ~ 2017-03-10] 9/10\n"
              "1.2 Walls  计划[2017-03-08 ~ 2017-03-20] 2/13\n");
    // Only Foundation has notes, so the notes text holds a single code: note line.
    EXPECT_EQ(f.texts.notes, "1.1: pour\n");
    EXPECT_EQ(f.texts.today, "2017-03-09");
    // The plan text is the comma-joined codes of tasks under way by plan; the actual text stays
    // empty in plan mode.
    EXPECT_EQ(f.texts.plan, "1.1,1.2");
    EXPECT_EQ(f.texts.actual, "");

    // Basic Wall joins Walls through ":3". Roof starts on 03-21, so it is still hidden on 03-09.
    struct Expect {
        const char* name;
        bool shown;
        int tint;
    } expects[] = {
        {"Wall [1]", true, 3},  {"Wall [2]", true, 3}, {"Basic Wall:Generic:3", true, 3},
        {"Roof [4]", false, 0},  // not started
        {"Shed [5]", false, 0},  // demolished on the 6th
        {"Column", true, 0},
    };
    for (const Expect& x : expects) {
        EXPECT_EQ(visible(f.e(x.name)), x.shown) << x.name;
        EXPECT_EQ(tintOf(f.e(x.name)), x.tint) << x.name;
    }
    // A tinted element draws late, over everything, blended.
    const osg::StateSet* ss = scheduleState(f.e("Wall [1]"));
    // The schedule's tint lives in its own state set, apart from the element's, which
    // scheduleState returns.
    ASSERT_NE(ss, nullptr);
    // Depth test off, blend on, bin 11 with explicit render bin details: a tinted element draws in
    // its own later bin, over the rest of the scene.
    EXPECT_EQ(ss->getMode(GL_DEPTH_TEST), kLayerOff);
    EXPECT_EQ(ss->getMode(GL_BLEND), kLayerOn);
    EXPECT_EQ(ss->getBinNumber(), 11);
    EXPECT_EQ(ss->getBinName(), "RenderBin");
    EXPECT_EQ(ss->getRenderBinMode(), osg::StateSet::USE_RENDERBIN_DETAILS);
    // Three tinted elements, one program.
    EXPECT_EQ(programsIn(f.model.get()).size(), 1u);

    // On 03-05, Walls (from 03-08) is not yet started and is hidden. The shed, demolished on 03-05
    // to 03-06, is already hidden yet still carries tint 3.
    f.control->setToday("2017-03-05");  // the shed comes down while the foundation is poured
    EXPECT_TRUE(visible(f.e("Wall [1]")));
    EXPECT_FALSE(visible(f.e("Basic Wall:Generic:3")));
    EXPECT_EQ(tintOf(f.e("Basic Wall:Generic:3")), 0);
    // The expectations show that a demolition under way hides its element but keeps the
    // in-progress tint.
    EXPECT_FALSE(visible(f.e("Shed [5]")));
    EXPECT_EQ(tintOf(f.e("Shed [5]")), 3);
    EXPECT_EQ(f.texts.plan, "1.1,2");

    // On 03-01 the demolition has not begun, so the shed is visible and untinted.
    f.control->setToday("2017-03-01");  // before the demolition the shed stands
    EXPECT_TRUE(visible(f.e("Shed [5]")));
    EXPECT_EQ(tintOf(f.e("Shed [5]")), 0);
    // Untinted elements lose every trace of the tint and keep their own material.
    EXPECT_EQ(scheduleState(f.e("Shed [5]")), nullptr);
    // The tint installs a cull callback that untinting removes. Otherwise the shed would keep a
    // callback it never had.
    EXPECT_EQ(f.e("Shed [5]")->getCullCallback(), nullptr);
    const osg::StateSet* shed = f.e("Shed [5]")->getStateSet();
    // The shed's own state set is back to its model material: no modes and no attribute beyond
    // MATERIAL.
    EXPECT_EQ(shed->getModeList().size(), 0u);
    ASSERT_EQ(shed->getAttributeList().size(), 1u);
    EXPECT_NE(shed->getAttribute(osg::StateAttribute::MATERIAL), nullptr);
    EXPECT_EQ(shed->getRenderBinMode(), osg::StateSet::INHERIT_RENDERBIN_DETAILS);
}

TEST(ProgressControl, ModesActualCompareAndOther)
{
    Fixture f;
    ASSERT_TRUE(f.control);
    // The argument 2 loads the actual dates of the same rows onto the existing tasks.
    ASSERT_TRUE(f.control->loadTasks(kTasks, 2));  // actual dates arrive through loadTasks

    // The expectations show that setMode does not redraw. The scene and today stay at 03-31 until
    // the next setToday.
    f.control->setMode(2);
    EXPECT_EQ(f.control->getToday(), "2017-03-31");  // a mode takes effect at the next date
    // In actual mode, Foundation runs from 03-02 to 03-12, so on 03-11 it is under way. The plan
    // text is empty and the actual text is "1.1".
    f.control->setToday("2017-03-11");
    EXPECT_EQ(f.texts.plan, "");
    EXPECT_EQ(f.texts.actual, "1.1");
    EXPECT_EQ(tintOf(f.e("Wall [1]")), 3);
    // Tasks without actual dates are not started in actual mode.
    EXPECT_FALSE(visible(f.e("Basic Wall:Generic:3")));
    // The shed's demolition has no actual dates, so in actual mode it has not started and the shed
    // still stands.
    EXPECT_TRUE(visible(f.e("Shed [5]")));

    // Mode 3 compares plan with actual. An element whose plan has ended or is under way while its
    // actual lags gets tint 1.
    f.control->setMode(3);
    f.control->setToday("2017-03-11");  // plan finished on the 10th, actual still under way
    EXPECT_TRUE(visible(f.e("Wall [1]")));
    // On 03-11, plan 03-01 to 03-10 is done and actual 03-02 to 03-12 is not, so the task is
    // behind and gets tint 1.
    EXPECT_EQ(tintOf(f.e("Wall [1]")), 1);
    // The plan day count caps at 10/10 past the finish. The actual count is day 10 of 11, from
    // 03-02 to 03-12.
    EXPECT_NE(f.texts.info.find("1.1 Foundation  计划[2017-03-01 ~ 2017-03-10] 10/10  "
                                "实际[2017-03-02 ~ 2017-03-12] 10/11\n"),
              std::string::npos)
        << f.texts.info;
    // In compare mode, the plan and actual lists are filled separately.
    EXPECT_EQ(f.texts.plan, "1.2");
    EXPECT_EQ(f.texts.actual, "1.1");
    // Walls: plan under way, no actual dates: behind the plan.
    EXPECT_EQ(tintOf(f.e("Basic Wall:Generic:3")), 1);
    // A task without actual dates shows empty dates and an unknown total.
    EXPECT_NE(f.texts.info.find("  实际[ ~ ] 0/?\n"), std::string::npos);

    // Mode 0 sorts no task: only the date line is shown and every other text is cleared.
    f.control->setMode(0);
    const unsigned before = f.e("Wall [1]")->getNodeMask();
    f.control->setToday("2017-03-25");
    EXPECT_EQ(f.texts.info, "当前日期: 2017-03-25\n");
    EXPECT_EQ(f.texts.notes, "");
    EXPECT_EQ(f.texts.plan, "");
    EXPECT_EQ(f.texts.actual, "");
    // The node mask and tint stay as they were at 03-11, so mode 0 freezes the scene rather than
    // resetting it.
    EXPECT_EQ(f.e("Wall [1]")->getNodeMask(), before);
    EXPECT_EQ(tintOf(f.e("Wall [1]")), 1);
}

TEST(ProgressControl, RangesAndLoadTasks)
{
    Fixture f;
    ASSERT_TRUE(f.control);
    std::string start, end;
    // Reversed and unpadded ends are padded and swapped. Setting a range also shows its new end,
    // 2018-01-01.
    f.control->setRange("2018-01-01", "2017-1-1");  // reversed and unpadded
    f.control->getRangeDates(start, end);
    EXPECT_EQ(start, "2017-01-01");
    EXPECT_EQ(end, "2018-01-01");
    EXPECT_EQ(f.texts.today, "2018-01-01");

    // Texts that are not dates are kept, but the ends are still ordered. "later" sorts before
    // "soon", so the order flips.
    f.control->setRange("soon", "later");  // texts that are no dates are kept as given
    f.control->getRangeDates(start, end);
    EXPECT_EQ(start, "later");
    EXPECT_EQ(end, "soon");

    // A start without a finish adds nothing; rows for unknown codes are skipped.
    ASSERT_TRUE(f.control->loadTasks(R"([
        {"wbs": "1.01", "notes": "new", "startA": "2017-02-01"},
        {"wbs": "1.2", "startA": "2017-02-15", "finishA": "2017-04-02"},
        {"wbs": "7", "notes": "nobody"}])", 2));
    // "1.01" normalises to the same key as "1.1", so its notes replace "pour".
    EXPECT_EQ(f.control->findTask("1.1")->notes, "new");       // 1.01 is 1.1
    // Each loaded row replaces all the dates it covers, so the missing finishA becomes empty.
    EXPECT_EQ(f.control->findTask("1.1")->finishA, "");        // a missing member clears
    EXPECT_EQ(f.control->findTask("1.1")->startP, "2017-03-01");  // plan untouched
    // The actual range covers only the Walls row. The row for "1.01" has a start but no finish, so
    // it adds nothing.
    f.control->getRange(start, end, 2);
    EXPECT_EQ(start, "2017-02-15");
    EXPECT_EQ(end, "2017-04-02");
    // In compare mode the ends come from the actual row. Those dates, 02-15 and 04-02, lie outside
    // every plan date (03-01 to 03-31).
    f.control->getRange(start, end, 3);
    EXPECT_EQ(start, "2017-02-15");
    EXPECT_EQ(end, "2017-04-02");
    // loadTasks changes data only. today stays at the range end that setRange last showed.
    EXPECT_EQ(f.control->getToday(), "soon");  // loadTasks shows nothing again

    // A task with no dates at all gives an empty range, not a failed create().
    Fixture undated(R"([{"wbs": "1"}])", R"({"1": [1]})");
    ASSERT_TRUE(undated.control);
    undated.control->getRange(start, end, 3);
    EXPECT_EQ(start, "");
    EXPECT_EQ(end, "");
}

TEST(ProgressControl, WrongDocumentsLeaveThePreviousScheduleWorking)
{
    Fixture f;
    ASSERT_TRUE(f.control);
    f.control->setToday("2017-03-09");
    // A copy of the texts for 03-09, to compare after the failed documents are tried.
    const Texts before = f.texts;

    struct Case {
        const char* tasks;
        const char* links;
    } cases[] = {
        {"not json", kLinks},
        {R"({"wbs": "1.1"})", kLinks},                          // task list is an object
        {R"([{"wbs": "1.1", "summary": "no"}])", kLinks},       // summary is a text
        {R"(["1.1"])", kLinks},                                 // row is no object
        {kTasks, R"({"1.1": ["1"]})"},                          // id is a text
        {kTasks, R"({"1.1": [99999999999]})"},                  // id out of range
        {kTasks, R"({"1.1": 1})"},                              // links are no array
        {kTasks, R"([1, 2])"},
        {kTasks, ""},
    };
    // A fresh model for each case, so a partly linked model from one case cannot affect the next.
    for (const Case& c : cases) {
        osg::ref_ptr<osg::Group> model = makeModel({"Wall [1]"});
        EXPECT_EQ(ProgressControl::create(model.get(), c.tasks, c.links, 1, true), nullptr)
            << c.tasks << " / " << c.links;
        // This compares pointers. It picks the cases whose links are the valid kLinks, where the
        // fault is in the task document, which loadTasks must also reject.
        if (c.links == kLinks) {
            EXPECT_FALSE(f.control->loadTasks(c.tasks, 3)) << c.tasks;
        }
    }
    // The second row is not an object. The expectation below shows that loadTasks checks the whole
    // document before applying any row.
    EXPECT_FALSE(f.control->loadTasks(R"([{"wbs": "1.1", "notes": "x"}, 5])", 3));
    EXPECT_EQ(f.control->findTask("1.1")->notes, "pour");  // the valid first row was not applied
    // A null model is rejected even with valid documents.
    EXPECT_EQ(ProgressControl::create(nullptr, kTasks, kLinks, 1, true), nullptr);

    // Showing the same date again must give the texts from before the failures, so the old
    // schedule is still intact.
    f.control->setToday("2017-03-09");
    EXPECT_EQ(f.texts.info, before.info);
    EXPECT_EQ(f.texts.notes, before.notes);
    EXPECT_EQ(f.texts.plan, before.plan);
}

TEST(ProgressControl, RepeatedWbsCodesKeepTheirElements)
{
    Fixture f(R"([
        {"wbs": "1.2", "name": "first", "startP": "2017-03-01", "finishP": "2017-03-10"},
        {"wbs": "1.02", "name": "second", "startP": "2017-03-01", "finishP": "2017-03-10"},
        {"wbs": "1.2", "name": "third", "startP": "2017-03-01", "finishP": "2017-03-10"}])",
              R"({"1.2": [1, 2], "1.02": [3], "1.020": [4]})");
    ASSERT_TRUE(f.control);
    // "1.2" and "1.02" normalise to one key, so three rows make one task.
    ASSERT_EQ(f.control->getTasks().size(), 1u);
    const ProgressControl::ProgressControlGroup* task = f.control->findTask("1.2");
    // Later rows replace earlier ones, so the last row's name wins.
    EXPECT_EQ(task->name, "third");
    // Links under "1.2" and "1.02" both reach the task (ids 1, 2 and 3). "1.020" matches no row's
    // key, so Roof [4] stays unlinked.
    EXPECT_EQ(task->getNumChildren(), 3u);  // "1.020" names no row
    f.control->setToday("2017-03-05");
    // Basic Wall, linked through "1.02", is tinted like the other children of the merged task.
    EXPECT_EQ(tintOf(f.e("Basic Wall:Generic:3")), 3);
    EXPECT_EQ(f.texts.plan, "1.2");
}

TEST(ProgressControl, TintingKeepsRenderStateThatIsNotTheSchedules)
{
    // Each element arrives with state of its own; a tint and its removal must give it back.
    osg::ref_ptr<osg::Program> highlight = new osg::Program;
    // Blend state the element owns, which a tint must not replace or remove.
    osg::ref_ptr<osg::BlendFunc> ownBlend = new osg::BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    Fixture f;
    ASSERT_TRUE(f.control);
    // Wall [1] gets its own program and blend, both with OVERRIDE.
    osg::StateSet* highlighted = f.e("Wall [1]")->getOrCreateStateSet();
    highlighted->setAttributeAndModes(highlight.get(), osg::StateAttribute::ON | osg::StateAttribute::OVERRIDE);
    highlighted->setMode(GL_BLEND, osg::StateAttribute::ON | osg::StateAttribute::OVERRIDE);
    // Wall [2] gets its own blend function, a depth-sorted bin 10 and depth test on.
    osg::StateSet* translucent = f.e("Wall [2]")->getOrCreateStateSet();
    translucent->setAttributeAndModes(ownBlend.get(), osg::StateAttribute::ON);
    translucent->setRenderBinDetails(10, "DepthSortedBin");
    translucent->setMode(GL_DEPTH_TEST, osg::StateAttribute::ON);

    // Both walls belong to Foundation, which is under way on 03-09.
    f.control->setToday("2017-03-09");  // tint 3
    EXPECT_EQ(tintOf(f.e("Wall [1]")), 3);
    EXPECT_EQ(tintOf(f.e("Wall [2]")), 3);
    // The tint lies over the element's own state, which stays as it was.
    EXPECT_EQ(scheduleState(f.e("Wall [2]"))->getBinNumber(), 11);
    // The element's own state set still reports bin 10. Bin 11 is set only in the schedule's
    // separate state set.
    EXPECT_EQ(translucent->getBinNumber(), 10);
    EXPECT_EQ(highlighted->getAttribute(osg::StateAttribute::PROGRAM), highlight.get());

    // On 03-11 Foundation has ended, so the tint is removed. The lines below check that every
    // setting the element had is still there.
    f.control->setToday("2017-03-11");  // finished: no tint
    EXPECT_EQ(highlighted->getAttribute(osg::StateAttribute::PROGRAM), highlight.get());
    EXPECT_EQ(highlighted->getMode(GL_BLEND), osg::StateAttribute::ON | osg::StateAttribute::OVERRIDE);
    EXPECT_EQ(highlighted->getModeList().count(GL_DEPTH_TEST), 0u);
    EXPECT_EQ(highlighted->getRenderBinMode(), osg::StateSet::INHERIT_RENDERBIN_DETAILS);
    EXPECT_EQ(translucent->getAttribute(osg::StateAttribute::BLENDFUNC), ownBlend.get());
    EXPECT_EQ(translucent->getMode(GL_BLEND), osg::StateAttribute::ON);
    EXPECT_EQ(translucent->getMode(GL_DEPTH_TEST), osg::StateAttribute::ON);
    EXPECT_EQ(translucent->getBinNumber(), 10);
    EXPECT_EQ(translucent->getBinName(), "DepthSortedBin");
    EXPECT_EQ(translucent->getAttribute(osg::StateAttribute::PROGRAM), nullptr);

    // Something else replaces the tint program while tinted: untinting leaves theirs alone.
    f.control->setToday("2017-03-09");
    // While the element is tinted, another program replaces the one on its state set.
    osg::ref_ptr<osg::Program> later = new osg::Program;
    highlighted->setAttribute(later.get(), osg::StateAttribute::OVERRIDE);
    // Untinting must not remove a program that replaced the tint's own. It stays after a second
    // tint and untint too.
    f.control->setToday("2017-03-11");
    EXPECT_EQ(highlighted->getAttribute(osg::StateAttribute::PROGRAM), later.get());
    f.control->setToday("2017-03-09");
    f.control->setToday("2017-03-11");
    EXPECT_EQ(highlighted->getAttribute(osg::StateAttribute::PROGRAM), later.get());

    // A selection swaps in a copy of the tinted state set and later puts the original back:
    // the original still loses its tint at the next date.
    f.control->setToday("2017-03-09");
    // Wall [2] is reached through the model because its state set is swapped below.
    osg::Node* wall2 = f.e("Wall [2]");
    // A reference that keeps the original state set alive while a copy stands in.
    osg::ref_ptr<osg::StateSet> remembered = translucent;  // as the selection keeps it
    // The deep copy also copies any schedule settings in it. The 03-11 date below then works on
    // the copy.
    wall2->setStateSet(new osg::StateSet(*translucent, osg::CopyOp::DEEP_COPY_ALL));
    f.control->setToday("2017-03-11");
    wall2->setStateSet(remembered.get());
    // With the original state set back, a later date must still untint it and keep its bin and
    // depth test.
    f.control->setToday("2017-03-12");
    EXPECT_EQ(tintOf(wall2), 0);
    EXPECT_EQ(translucent->getBinNumber(), 10);
    EXPECT_EQ(translucent->getMode(GL_DEPTH_TEST), osg::StateAttribute::ON);
}

TEST(ProgressControl, AlphaFadesOneTaskOrAll)
{
    Fixture f;
    ASSERT_TRUE(f.control);
    // Reads the constant-colour alpha from an element's schedule state set. It returns -1 when
    // there is no schedule state set or no blend colour.
    auto alphaOf = [&](const char* name) -> float {
        const osg::StateSet* ss = scheduleState(f.e(name));
        auto* color = ss ? dynamic_cast<const osg::BlendColor*>(ss->getAttribute(osg::StateAttribute::BLENDCOLOR)) : nullptr;
        return color ? color->getConstantColor().a() : -1.0f;
    };
    // Unlike loadTasks, setChildAlpha looks up the code as written, so "1.02" does not reach task
    // "1.2".
    f.control->setChildAlpha("1.02", 0.5f);  // not the exact text of a task
    EXPECT_EQ(alphaOf("Basic Wall:Generic:3"), -1.0f);
    // Only the elements of "1.2" fade. Wall [1], in Foundation, keeps no blend colour.
    f.control->setChildAlpha("1.2", 0.5f);
    EXPECT_EQ(alphaOf("Basic Wall:Generic:3"), 0.5f);
    EXPECT_EQ(alphaOf("Wall [1]"), -1.0f);
    const osg::StateSet* ss = scheduleState(f.e("Basic Wall:Generic:3"));
    ASSERT_NE(ss, nullptr);
    auto* func = dynamic_cast<const osg::BlendFunc*>(ss->getAttribute(osg::StateAttribute::BLENDFUNC));
    ASSERT_NE(func, nullptr);
    // Fading blends by the constant alpha, so it does not depend on the colour of the geometry.
    EXPECT_EQ(func->getSource(), static_cast<GLenum>(GL_CONSTANT_ALPHA));
    EXPECT_EQ(func->getDestination(), static_cast<GLenum>(GL_ONE_MINUS_CONSTANT_ALPHA));
    EXPECT_EQ(ss->getMode(GL_BLEND), kLayerOn);

    // Alpha is clamped to [0, 1]: 1.5 becomes 1 and -2 becomes 0.
    struct Case {
        float given;
        float kept;
    } cases[] = {{1.5f, 1.0f}, {-2.0f, 0.0f}, {0.25f, 0.25f}};
    // setAllAlpha reaches every linked element, in each task.
    for (const Case& c : cases) {
        f.control->setAllAlpha(c.given);
        for (const char* name : {"Wall [1]", "Basic Wall:Generic:3", "Roof [4]", "Shed [5]"})
            EXPECT_EQ(alphaOf(name), c.kept) << name << " " << c.given;
    }
    // Column belongs to no task, so it gets no fade.
    EXPECT_EQ(alphaOf("Column"), -1.0f);

    // A faded task that gets no tint stops blending; a tinted one blends with the same alpha.
    f.control->setToday("2017-03-12");
    // On 03-12 Foundation has ended and has no tint, so blending is off, but the alpha is kept for
    // later.
    EXPECT_EQ(scheduleState(f.e("Wall [1]"))->getModeList().count(GL_BLEND), 0u);
    EXPECT_EQ(alphaOf("Wall [1]"), 0.25f);
    f.control->setToday("2017-03-09");
    // When the tint comes back, blending is on again with the same alpha.
    EXPECT_EQ(scheduleState(f.e("Wall [1]"))->getMode(GL_BLEND), kLayerOn);
    EXPECT_EQ(alphaOf("Wall [1]"), 0.25f);
}

// A generated schedule: tasks of a few elements each, some elements shared by two tasks,
// demolitions, notes, undated halves; dates stepped, jumped, and shown after changes of mode,
// range and task dates. After each date the elements and texts must be what sorting every task
// on that date from the same history gives. Task t links the elements (t * stride + k * step)
// modulo the element count, for k below perTask.
struct GeneratedSchedule {
    // Each task links perTask elements. Task t starts at t * stride and steps by step, wrapping
    // modulo elements.
    int tasks, elements, perTask, stride, step;
};

// Checks one generated shape. It replays every change the control sees into an expected look per
// element and fails at the first element or text that differs.
static void checkDateStepsAgainstSorting(const GeneratedSchedule& shape)
{
    const int kTasks = shape.tasks, kElements = shape.elements;
    std::vector<std::string> names;
    for (int i = 0; i < kElements; ++i)
        names.push_back("E [" + std::to_string(i) + "]");
    // Day n counts from 2017-03-01, so negative n gives dates before March.
    auto day = [](int n) { return schedule::addDays("2017-03-01", n); };
    // shift moves only the actual dates. The final loadTasks can then change actual dates while
    // plans stay fixed.
    auto taskDocument = [&](int shift) {
        std::string tasks = "[";
        for (int t = 0; t < kTasks; ++t) {
            // For t = 4: start (4 * 7) % 50 = 28 and length 1 + 20 % 12 = 9, so the plan runs from
            // day 28 to day 37.
            const int start = (t * 7) % 50, length = 1 + (t * 5) % 12;
            // Actual dates are offset by -2 to +2 days and made up to one day shorter or longer.
            // For t = 4 with shift 0: startA = 28 + 4 - 2 = 30 and lengthA = 9 + 1 - 1 = 9.
            const int startA = start + (t % 5) - 2 + shift, lengthA = length + (t % 3) - 1;
            // t % 9 == 4 makes a demolition and t % 4 == 1 adds notes. t % 11 == 10 drops the plan
            // dates and t % 6 == 5 drops the actual dates.
            tasks += std::string(t ? "," : "") + "{\"wbs\":\"1." + std::to_string(t + 1) + "\"" +
                     (t % 9 == 4 ? ",\"type\":\"拆除\"" : "") +
                     (t % 4 == 1 ? ",\"notes\":\"n" + std::to_string(t) + "\"" : "") +
                     (t % 11 == 10 ? "" : ",\"startP\":\"" + day(start) + "\",\"finishP\":\"" + day(start + length) + "\"") +
                     (t % 6 == 5 ? "" : ",\"startA\":\"" + day(startA) + "\",\"finishA\":\"" + day(startA + lengthA) + "\"") +
                     "}";
        }
        return tasks + "]";
    };
    std::string links = "{";
    for (int t = 0; t < kTasks; ++t) {
        links += std::string(t ? "," : "") + "\"1." + std::to_string(t + 1) + "\":[";
        for (int k = 0; k < shape.perTask; ++k)
            links += std::string(k ? "," : "") + std::to_string((t * shape.stride + k * shape.step) % kElements);
        links += "]";
    }
    links += "}";

    Texts texts;
    osg::ref_ptr<osg::Group> model = makeModel(names);
    osg::ref_ptr<ProgressControl> control = ProgressControl::create(model.get(), taskDocument(0), links, 3, true);
    ASSERT_TRUE(control);
    control->infoCallback = [&](const std::string& t) { texts.info = t; };
    control->notesCallback = [&](const std::string& t) { texts.notes = t; };
    control->progressCallback = [&](const std::string& d, const std::string& p, const std::string& a) {
        texts.today = d;
        texts.plan = p;
        texts.actual = a;
    };

    // Each entry is both a schedule::Task and an osg::Group. The two vectors share one order, so
    // an action's task index finds its group.
    std::vector<const schedule::Task*> values;
    std::vector<const osg::Group*> groups;
    for (const auto& entry : control->getTasks()) {
        values.push_back(entry.second.get());
        groups.push_back(entry.second.get());
    }
    // Maps each element node to its model index, so a group's children can be turned into expected
    // slots.
    std::map<const osg::Node*, int> slot;
    for (int i = 0; i < kElements; ++i)
        slot[model->getChild(i)] = i;
    struct Look {
        bool shown = true;
        int tint = 0;
    };
    // Expectations persist across dates, since an action carrying kKeepTint leaves the previous
    // tint in place.
    std::vector<Look> expected(kElements);
    int mode = schedule::PlanMode;
    std::string rangeStart, rangeEnd;
    control->getRangeDates(rangeStart, rangeEnd);

    auto check = [&](const std::string& today, const std::string& where) {
        // planDay is given the same mode and range that the control holds, which must be kept in
        // step with each setMode and setRange below.
        const schedule::DayPlan plan = schedule::planDay(values, mode, today, rangeStart, rangeEnd);
        for (const schedule::TaskAction& a : plan.actions)
            for (unsigned c = 0; c < groups[a.task]->getNumChildren(); ++c) {
                Look& look = expected[slot.at(groups[a.task]->getChild(c))];
                look.shown = a.visible;
                // When two tasks share an element, the later action in the list sets the element
                // last.
                if (a.tint != schedule::kKeepTint)
                    look.tint = a.tint;
            }
        // An empty label updates the expected looks only. The texts were never sent, so they
        // cannot be compared.
        if (where.empty())
            return;  // the control showed this date before its callbacks were bound
        for (int i = 0; i < kElements; ++i) {
            ASSERT_EQ(visible(model->getChild(i)), expected[i].shown) << where << " element " << i;
            ASSERT_EQ(tintOf(model->getChild(i)), expected[i].tint) << where << " element " << i;
        }
        // The texts must match the helpers' formatting of the same plan lines.
        ASSERT_EQ(texts.info, schedule::infoText(today, plan.infoLines)) << where;
        ASSERT_EQ(texts.notes, schedule::lastLines(plan.notesLines)) << where;
        ASSERT_EQ(texts.plan, schedule::wbsList(plan.planInProgress)) << where;
        ASSERT_EQ(texts.actual, schedule::wbsList(plan.actualInProgress)) << where;
    };
    // Records what create() drew at the range end, so the first setToday starts from that history.
    check(rangeEnd, "");  // what create showed
    auto show = [&](const std::string& today, const std::string& what) {
        control->setToday(today);
        check(today, what + " " + today + " mode " + std::to_string(mode));
    };
    auto steps = [&](int from, int to, const std::string& what) {
        // Walks one day at a time, up or down, including both ends. It stops at the first fatal
        // failure so only the first mismatch is reported.
        for (int d = from; from <= to ? d <= to : d >= to; d += from <= to ? 1 : -1) {
            show(day(d), what);
            if (::testing::Test::HasFatalFailure())
                return;
        }
    };

    // Starts three days before the first plan and goes past the last actual, so dates before,
    // inside and after the schedule are all seen.
    steps(-3, 65, "forward");
    steps(65, -3, "backward");
    for (int d : {30, 2, 58, 58, 12, -10, 80, 25})
        show(day(d), "jump");
    // setRange also shows the new end, so the expectations take that date too.
    control->setRange(day(10), day(40));
    control->getRangeDates(rangeStart, rangeEnd);
    check(rangeEnd, "narrower range");
    steps(5, 45, "narrower range");
    // Each mode is stepped after the switch. Mode 0 sits between others, so the next mode must
    // pick up from the frozen scene.
    for (int m : {int(schedule::ActualMode), int(schedule::CompareMode), 0, int(schedule::PlanMode),
                  int(schedule::ActualMode)}) {
        mode = m;
        control->setMode(m);
        steps(8, 44, "mode");
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
    }
    // Reloads both date sets with actual dates three days later. Walking backward must then agree
    // with the new dates.
    ASSERT_TRUE(control->loadTasks(taskDocument(3), 3));
    steps(44, 0, "shifted dates");
}

TEST(ProgressControl, DateStepsShowWhatSortingEveryTaskShows)
{
    // The first shape shares elements by wrapping: task t and task t + 20 both start at element 5t
    // mod 100. In the second, task t covers elements 24t to 24t + 24, so each task shares its last
    // element with the next. 200 * 24 + 24 stays below 4900, so nothing wraps.
    const GeneratedSchedule shapes[] = {
        {40, 100, 3, 5, 2},      // elements shared all over
        {200, 4900, 25, 24, 1},  // neighbours share one element; a jump changes thousands
    };
    for (const GeneratedSchedule& shape : shapes) {
        SCOPED_TRACE(std::to_string(shape.tasks) + " tasks, " + std::to_string(shape.elements) + " elements");
        checkDateStepsAgainstSorting(shape);
        // Without this, a failure in the first shape would also run the larger one.
        if (HasFatalFailure())
            return;
    }
}

TEST(ProgressControl, LayersKeepTheElementsOwnCullCallback)
{
    // An element with a cull callback of its own keeps it through tints, fades and a blink, and
    // the callback still runs while the layers lie over the element.
    struct Counting : osg::NodeCallback {
        int runs = 0;
        void operator()(osg::Node* node, osg::NodeVisitor* nv) override
        {
            ++runs;
            traverse(node, nv);
        }
    };
    Fixture f;
    ASSERT_TRUE(f.control);
    // Wall [1] is in Foundation, so it is tinted on 03-09 and untinted on 03-12.
    osg::Node* wall = f.e("Wall [1]");
    osg::ref_ptr<Counting> own = new Counting;
    wall->setCullCallback(own.get());
    osg::NodeVisitor visitor;
    // Runs whatever cull callback the element now has and counts how often its own callback ran.
    // Exactly 1 means the layer callback passed control on once.
    auto runsDuringCull = [&] {
        const int before = own->runs;
        wall->getCullCallback()->run(wall, &visitor);
        return own->runs - before;
    };

    f.control->setToday("2017-03-09");  // tint 3
    EXPECT_EQ(tintOf(wall), 3);
    // While layered, the element's cull callback is a different object from its own.
    EXPECT_NE(wall->getCullCallback(), own.get());
    EXPECT_EQ(runsDuringCull(), 1);
    // Blink and fade are added on top of the tint, and the own callback must still run once.
    elementlayers::setBlink(*wall, true);
    f.control->setAllAlpha(0.5f);
    EXPECT_EQ(runsDuringCull(), 1);
    EXPECT_NE(elementlayers::blinkStateSet(*wall), nullptr);
    // Untinting leaves the fade in place, so the schedule state set remains.
    f.control->setToday("2017-03-12");  // finished: the fade stays, the tint goes
    EXPECT_EQ(tintOf(wall), 0);
    EXPECT_NE(scheduleState(wall), nullptr);
    elementlayers::setBlink(*wall, false);
    elementlayers::setScheduleLook(*wall, elementlayers::ScheduleLook());
    // Once blink and schedule look are both cleared, the element gets its own callback back
    // unchanged and has no schedule state set.
    EXPECT_EQ(wall->getCullCallback(), own.get());
    EXPECT_EQ(scheduleState(wall), nullptr);
}
