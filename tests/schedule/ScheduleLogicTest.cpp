/*
 * Tests the schedule's pure logic without any scene. It covers numeric WBS ordering, date checks,
 * normalisation and day arithmetic on local-midnight times, and the playback step that turns
 * elapsed seconds into whole days. It also covers planDay, which, for a mode and a day, decides
 * each task's visibility, tint, info and notes lines and in-progress lists. Two local helpers
 * build Task values and plan a single task over a range that covers 2017.
 */
#include "kits/ScheduleDate.h"
#include "kits/ScheduleTask.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace schedule;

TEST(WbsOrder, ComparesPartByPartNumerically)
{
    // aLess and bLess are the expected results of less(a, b) and less(b, a). When both are false
    // the two texts are one key, as with "1.02" and "1.2".
    struct Case {
        const char* a;
        const char* b;
        bool aLess;
        bool bLess;
    } cases[] = {
        {"1.2", "1.2.1", true, false},
        {"1.2.1", "1.3", true, false},
        {"1.9", "1.10", true, false},
        {"1.2", "1.10", true, false},
        {"1.02", "1.2", false, false},  // one key
        {"2", "1.99", false, true},
        {"1", "1.0", true, false},      // runs out of parts first
        {"1.x", "1.0", false, false},   // no digits reads as 0
        {" 3.-1", "3", false, true},    // blanks and sign, as strtol reads them
        {"99999999999999999999999", "1", false, true},  // saturates instead of overflowing
        {"", "1", true, false},
    };
    // Parts are compared as numbers, which puts "1.9" before "1.10". A text that runs out of parts
    // first sorts lower, so "1" comes before "1.0" and "" before "1".
    WbsLess less;
    for (const Case& c : cases) {
        EXPECT_EQ(less(c.a, c.b), c.aLess) << c.a << " < " << c.b;
        EXPECT_EQ(less(c.b, c.a), c.bLess) << c.b << " < " << c.a;
    }
}

TEST(ScheduleDates, NormaliseOnlyWhatReadsAsADate)
{
    // A date needs at least eight characters holding three numbers. Text after the third number is
    // ignored, as in the "T10:00" case. No calendar check is made, and a number beyond int range
    // refuses the whole text.
    struct Case {
        const char* text;
        bool date;
        const char* normal;
    } cases[] = {
        {"2017-03-05", true, "2017-03-05"},
        {"2017/3/5", true, "2017-03-05"},
        {"2017.3.5", true, "2017-03-05"},
        {"2017-3-5", true, "2017-03-05"},
        {"17-03-05", true, "0017-03-05"},     // 8 characters
        {"17-3-5", false, ""},                // too short
        {"2017-13-45", true, "2017-13-45"},   // no calendar check
        {"2017-03-", false, ""},              // a third number is needed
        {"2017--3-05", true, "2017--3-05"},   // a sign belongs to the number
        {"2017-03", false, ""},
        {"abcdefghij", false, ""},
        {"2017-03-05T10:00", true, "2017-03-05"},
        {"99999999999-1-1", false, ""},       // beyond int: refused, never wrapped
        {"", false, ""},
        {"%%%%%%%%%%", false, ""},
    };
    // normalizeDate gives empty text for a non-date. normalizeScriptDate instead passes such text
    // through unchanged. The padding can be read from "17-03-05" becoming "0017-03-05": four
    // digits for the year, two each for month and day.
    for (const Case& c : cases) {
        EXPECT_EQ(isDate(c.text), c.date) << c.text;
        EXPECT_EQ(normalizeDate(c.text), c.normal) << c.text;
        EXPECT_EQ(normalizeScriptDate(c.text), c.date ? std::string(c.normal) : std::string(c.text))
            << c.text;
    }
}

TEST(ScheduleDates, DayArithmetic)
{
    struct Between {
        const char* a;
        const char* b;
        int days;
    } betweens[] = {
        {"2017-03-05", "2017-03-06", 1},
        {"2017-03-06", "2017-03-05", -1},
        {"2017-03-05", "", -1},
        {"", "2017-03-05", -1},
        {"2016-02-28", "2016-03-01", 2},  // leap year
        {"2017-02-28", "2017-03-01", 1},
        {"2017-03-20", "2017-11-05", 230},  // across daylight-saving changes
        {"1960-01-01", "1960-01-02", 1},    // before 1970
        {"2017-12-31", "2017-13-01", 1},    // months roll over like mktime's
        {"2017-3-5", "2017-3-15", 10},
    };
    // The count is b minus a in calendar days. It is -1 when either side is empty. It is not
    // thrown off by the 23- or 25-hour days of daylight-saving changes, as the 230-day case shows.
    for (const Between& c : betweens)
        EXPECT_EQ(daysBetween(c.a, c.b), c.days) << c.a << " .. " << c.b;

    // A result is always written in normal form. For example, "2017-13-45" plus 0 reads month 13
    // as January 2018 and day 45 as 14 February, giving "2018-02-14".
    struct Add {
        const char* t;
        std::int64_t n;
        const char* result;
    } adds[] = {
        {"2017-02-28", 1, "2017-03-01"},
        {"2016-02-28", 1, "2016-02-29"},
        {"2017-12-31", 1, "2018-01-01"},
        {"2017-03-01", -1, "2017-02-28"},
        {"2017-3-5", 0, "2017-03-05"},
        {"2017-13-45", 0, "2018-02-14"},
        {"", 1, ""},
        {"9999-12-31", 1, "10000-01-01"},
    };
    for (const Add& c : adds)
        EXPECT_EQ(addDays(c.t, c.n), c.result) << c.t << " + " << c.n;

    // Any day count gives a text, never an overflow.
    EXPECT_FALSE(addDays("2017-01-01", std::numeric_limits<std::int64_t>::max()).empty());
    EXPECT_FALSE(addDays("2017-01-01", std::numeric_limits<std::int64_t>::min()).empty());
    // A span of more than four billion years saturates at the largest int rather than wrapping.
    EXPECT_EQ(daysBetween("-2147483648-1-1", "2147483647-1-1"), std::numeric_limits<int>::max());
}

TEST(ScheduleDates, ParseDateIsLocalMidnight)
{
    // The tm fields follow mktime's conventions: years since 1900 (117 is 2017) and a zero-based
    // month (2 is March). Leaving the time fields zero makes this local midnight.
    std::tm tm{};
    tm.tm_year = 117;
    tm.tm_mon = 2;
    tm.tm_mday = 5;
    EXPECT_EQ(parseDate("2017/3/5"), static_cast<std::int64_t>(std::mktime(&tm)));
    EXPECT_EQ(parseDate("nothing"), -1);
    // Consecutive days parse 86400 seconds apart.
    EXPECT_EQ(parseDate("2017-03-06") - parseDate("2017-03-05"), 86400);
}

TEST(PlaybackStep, WholeDaysBoundedAndNeverNegative)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The expected days are seconds times speed, rounded down and kept between 0 and
    // kMaxPlaybackStep. For example, 1/60 s at speed 10 is 0.167 days and gives 0. A negative or
    // NaN product gives 0, and any huge product gives the cap.
    struct Case {
        double seconds;
        double speed;
        std::int64_t days;
    } cases[] = {
        {1.0, 10.0, 10},
        {1.0 / 60, 10.0, 0},  // one frame at 60 Hz: a sixth of a day
        {0.1, 10.0, 1},
        {1.99, 0.5, 0},
        {2.0, 0.5, 1},
        {-5.0, 10.0, 0},       // a clock that went back
        {0.0, inf, 0},         // 0 * inf is NaN
        {0.001, inf, kMaxPlaybackStep},
        {1e300, 1e300, kMaxPlaybackStep},
        {86400.0 * 365 * 100, 10.0, kMaxPlaybackStep},  // a century of pause
        {nan, 10.0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(playbackStep(c.seconds, c.speed), c.days) << c.seconds << " s at " << c.speed;
}

namespace {

// The name is "T" followed by the WBS, which is why the expected lines read "1.1 T1.1".
Task task(const char* wbs, const char* sp, const char* fp, const char* sa = "", const char* fa = "",
          bool demolition = false, const char* notes = "")
{
    Task t;
    t.wbs = wbs;
    t.name = std::string("T") + wbs;
    t.notes = notes;
    t.startP = sp;
    t.finishP = fp;
    t.startA = sa;
    t.finishA = fa;
    t.demolition = demolition;
    return t;
}

// Plans a single task, so its action always has index 0.
DayPlan planOne(const Task& t, int mode, const char* today, const char* rs = "2017-01-01",
                const char* re = "2017-12-31")
{
    return planDay({&t}, mode, today, rs, re);
}

}  // namespace

TEST(DayPlan, PlanAndActualModesHideShowAndTintByClass)
{
    // The plan runs 03-01..03-10 and the actual 03-05..03-20. A task counts as in progress from
    // its start day through its finish day inclusive, and only then does it get an info line, an
    // in-progress entry and tint 3. A demolition inverts visibility: it stands until it starts and
    // is hidden from then on.
    struct Case {
        int mode;
        const char* today;
        bool demolition;
        bool visible;
        int tint;
        bool line;
    } cases[] = {
        // plan 03-01 .. 03-10, actual 03-05 .. 03-20
        {PlanMode, "2017-02-01", false, false, 0, false},  // not started
        {PlanMode, "2017-03-01", false, true, 3, true},    // in progress from its first day
        {PlanMode, "2017-03-10", false, true, 3, true},    // still on its last day
        {PlanMode, "2017-03-11", false, true, 0, false},   // finished
        {PlanMode, "2017-02-01", true, true, 0, false},    // a demolition stands until it starts
        {PlanMode, "2017-03-05", true, false, 3, true},
        {PlanMode, "2017-04-01", true, false, 0, false},
        {ActualMode, "2017-03-04", false, false, 0, false},
        {ActualMode, "2017-03-15", false, true, 3, true},
        {ActualMode, "2017-03-21", false, true, 0, false},
    };
    for (const Case& c : cases) {
        const Task t = task("1.1", "2017-03-01", "2017-03-10", "2017-03-05", "2017-03-20", c.demolition);
        const DayPlan day = planOne(t, c.mode, c.today);
        ASSERT_EQ(day.actions.size(), 1u) << c.today;
        EXPECT_EQ(day.actions[0], (TaskAction{0, c.visible, c.tint})) << c.mode << " " << c.today;
        EXPECT_EQ(day.infoLines.size(), c.line ? 1u : 0u) << c.mode << " " << c.today;
        // Each mode fills only its own in-progress list.
        const auto& inProgress = c.mode == PlanMode ? day.planInProgress : day.actualInProgress;
        EXPECT_EQ(inProgress.size(), c.line ? 1u : 0u);
    }
}

TEST(DayPlan, CompareModeTable)
{
    // plan 03-10 .. 03-20 throughout; the actual half varies; today is 03-15 unless the case
    // needs the plan not started (03-05) or finished (03-25).
    struct Case {
        // In this table, compare mode hides a task when neither half has started and hides a
        // finished demolition. Every other combination stays visible, with an info line and a
        // tint. When both halves are under way, the tint is 3 if the actual has run as many days
        // as the plan, 1 if it has run more and 2 if fewer.
        const char* today;
        const char* sa;
        const char* fa;
        bool demolition;
        bool visible;
        int tint;
        bool line;
    } cases[] = {
        {"2017-03-05", "2017-03-06", "2017-03-30", false, false, 0, false},  // ns / ns
        {"2017-03-05", "2017-03-06", "2017-03-30", true, true, 0, false},
        {"2017-03-05", "2017-03-01", "2017-03-02", false, true, 2, true},  // ns / finished
        {"2017-03-05", "2017-03-01", "2017-03-30", false, true, 2, true},  // ns / in progress
        {"2017-03-25", "2017-03-26", "", false, true, 1, true},            // finished / ns
        {"2017-03-25", "2017-03-01", "2017-03-02", false, true, 0, false},  // finished / finished
        {"2017-03-25", "2017-03-01", "2017-03-02", true, false, 0, false},
        {"2017-03-25", "2017-03-01", "2017-03-30", false, true, 1, true},  // finished / in progress
        {"2017-03-15", "", "", false, true, 1, true},                      // in progress / ns
        {"2017-03-15", "2017-03-01", "2017-03-02", false, true, 2, true},  // in progress / finished
        {"2017-03-15", "2017-03-10", "2017-03-30", true, true, 3, true},   // same pace
        {"2017-03-15", "2017-03-05", "2017-03-30", false, true, 1, true},  // actual started earlier
        {"2017-03-15", "2017-03-12", "2017-03-30", false, true, 2, true},  // actual started later
    };
    for (const Case& c : cases) {
        const Task t = task("2.1", "2017-03-10", "2017-03-20", c.sa, c.fa, c.demolition);
        const DayPlan day = planOne(t, CompareMode, c.today);
        ASSERT_EQ(day.actions.size(), 1u);
        EXPECT_EQ(day.actions[0], (TaskAction{0, c.visible, c.tint}))
            << c.today << " actual " << c.sa << ".." << c.fa;
        EXPECT_EQ(day.infoLines.size(), c.line ? 1u : 0u) << c.today << " " << c.sa;
    }
}

// The start "2017-03-" fails the date check, so the actual half is still treated as under way. Its
// elapsed count is 0 and the tint is left as kKeepTint.
TEST(DayPlan, CompareBothUnderWayWithUnreadableElapsedKeepsTint)
{
    // An actual start that is no date makes its elapsed count 0: the tint is left alone.
    const Task t = task("3", "2017-03-10", "2017-03-20", "2017-03-", "2017-03-30");
    const DayPlan day = planOne(t, CompareMode, "2017-03-15");
    ASSERT_EQ(day.actions.size(), 1u);
    EXPECT_EQ(day.actions[0], (TaskAction{0, true, kKeepTint}));
}

TEST(DayPlan, LinesAndTheirTexts)
{
    const Task t = task("1.1", "2017-03-01", "2017-03-10", "2017-03-05", "", false, "pour slab");
    DayPlan day = planOne(t, PlanMode, "2017-03-04");
    ASSERT_EQ(day.infoLines.size(), 1u);
    // Elapsed and total counts are inclusive. On 03-04 the plan has run 3 + 1 = 4 days out of 9 +
    // 1 = 10.
    EXPECT_EQ(day.infoLines[0], "1.1 T1.1  计划[2017-03-01 ~ 2017-03-10] 4/10\n");
    EXPECT_EQ(day.notesLines, std::vector<std::string>{"1.1: pour slab\n"});

    // With no actual finish, actual mode shows 0/0 even though the start has passed.
    day = planOne(t, ActualMode, "2017-03-06");  // no actual finish: 0/0
    EXPECT_EQ(day.infoLines.at(0), "1.1 T1.1  实际[2017-03-05 ~ ] 0/0\n");

    std::int64_t e1, e2;
    // The plan's elapsed count is capped at its total. On 03-20 it would be 20 but shows 10/10. A
    // missing actual finish shows "?" and leaves the actual count uncapped: 15 + 1 = 16.
    EXPECT_EQ(compareLine(t, "2017-03-20", e1, e2),
              "1.1 T1.1  计划[2017-03-01 ~ 2017-03-10] 10/10  实际[2017-03-05 ~ ] 16/?\n");
    EXPECT_EQ(e1, 10);
    EXPECT_EQ(e2, 16);
    const Task planOnly = task("4", "2017-03-01", "2017-03-10");
    EXPECT_EQ(compareLine(planOnly, "2017-03-02", e1, e2),
              "4 T4  计划[2017-03-01 ~ 2017-03-10] 2/10  实际[ ~ ] 0/?\n");
    EXPECT_EQ(e2, 0);

    // Finish dates two or more days before the start: the counts go negative, no "?" (which
    // only a missing finish gives).
    const Task backwards = task("5", "2017-03-10", "2017-03-01", "2017-03-10", "2017-03-08");
    // The cap also holds here, where each elapsed count is the smaller of start-to-today plus one
    // and the total. For the plan that is min(-4, -8) = -8, and for the actual min(-4, -1) = -4.
    EXPECT_EQ(compareLine(backwards, "2017-03-05", e1, e2),
              "5 T5  计划[2017-03-10 ~ 2017-03-01] -8/-8  实际[2017-03-10 ~ 2017-03-08] -4/-1\n");
    EXPECT_EQ(e1, -8);
    EXPECT_EQ(e2, -4);
}

TEST(DayPlan, OrderOfTreatmentAndOutOfRangeHiding)
{
    const Task before = task("1", "2017-01-01", "2017-01-05");   // finished
    const Task later1 = task("2", "2017-06-01", "2017-06-05");   // not started
    const Task later2 = task("3", "2017-07-01", "2017-07-05");   // not started
    const Task now = task("4", "2017-03-01", "2017-03-30");      // in progress
    const Task outside = task("5", "2019-01-01", "2019-02-01");  // after the range end
    // The range ends in 2017, so task 5, which starts in 2019, is outside it.
    const DayPlan day = planDay({&before, &later1, &later2, &now, &outside}, PlanMode, "2017-03-15",
                                "2017-01-01", "2017-12-31");
    // Out-of-range first (during sorting), then not started last-first, finished, in progress.
    const std::vector<TaskAction> expected = {
        {4, false, kKeepTint}, {2, false, 0}, {1, false, 0}, {0, true, 0}, {3, true, 3}};
    // Action indices are positions in the input list. Not-started tasks are hidden in reverse
    // order, finished ones shown untinted and in-progress ones shown with tint 3.
    EXPECT_EQ(day.actions, expected);
    EXPECT_EQ(day.infoLines.size(), 1u);
}

TEST(DayPlan, OtherModesTouchNothingButStillSortByBits)
{
    const Task a = task("1.1", "2017-03-01", "2017-03-30", "2017-03-02", "2017-03-30");
    const Task b = task("1.2", "2017-03-01", "2017-03-30");
    struct Case {
        int mode;
        std::string plan;
        std::string actual;
    } cases[] = {{0, "", ""}, {4, "", ""}, {5, "1.1,1.2", ""}, {-1, "1.1,1.2", "1.1"}};
    for (const Case& c : cases) {
        // These modes produce no actions or info lines. The in-progress lists are still filled for
        // some of them, as the table shows.
        const DayPlan day = planDay({&a, &b}, c.mode, "2017-03-15", "2017-01-01", "2017-12-31");
        EXPECT_TRUE(day.actions.empty()) << c.mode;
        EXPECT_TRUE(day.infoLines.empty()) << c.mode;
        EXPECT_EQ(wbsList(day.planInProgress), c.plan) << c.mode;
        EXPECT_EQ(wbsList(day.actualInProgress), c.actual) << c.mode;
    }
}

TEST(DayPlan, InfoTextKeepsTheCaptionAndTheLastTenLines)
{
    std::vector<Task> tasks;
    for (int i = 1; i <= 12; ++i)
        tasks.push_back(task(("1." + std::to_string(i)).c_str(), "2017-03-01", "2017-03-30"));
    std::vector<const Task*> list;
    for (const Task& t : tasks)
        list.push_back(&t);
    // On 03-02 all twelve tasks are in progress, each adding one info line.
    const DayPlan day = planDay(list, PlanMode, "2017-03-02", "2017-01-01", "2017-12-31");
    ASSERT_EQ(day.infoLines.size(), 12u);
    // infoText writes a caption line with the date and then only the last ten info lines. 1.1 and
    // 1.2 are left out, so the text goes straight from the caption to 1.3.
    const std::string text = infoText("2017-03-02", day.infoLines);
    EXPECT_EQ(text.rfind("当前日期: 2017-03-02\n1.3 T1.3", 0), 0u) << text;
    EXPECT_EQ(text.find("1.2 T1.2"), std::string::npos);
    EXPECT_NE(text.find("1.12 T1.12  计划[2017-03-01 ~ 2017-03-30] 2/30\n"), std::string::npos);
    // The in-progress list is in numeric WBS order, with 1.10 after 1.9, and wbsList joins it with
    // commas.
    EXPECT_EQ(wbsList(day.planInProgress), "1.1,1.2,1.3,1.4,1.5,1.6,1.7,1.8,1.9,1.10,1.11,1.12");

    struct Case {
        std::size_t count;
        std::string joined;
    } cases[] = {{0, ""}, {1, "0"}, {10, "0123456789"}, {11, "12345678910"}};
    for (const Case& c : cases) {
        std::vector<std::string> lines;
        for (std::size_t i = 0; i < c.count; ++i)
            lines.push_back(std::to_string(i));
        // lastLines joins at most the last ten texts with no separator. Of eleven, the first is
        // dropped.
        EXPECT_EQ(lastLines(lines), c.joined) << c.count;
    }
}
