#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The pure side of schedule playback: task values, the WBS order, and what one date makes of
// every task (class, visibility, tint, HUD lines). No scene graph here.
namespace schedule {

// One task of the schedule as the page describes it. Dates are normalised or empty.
struct Task {
    bool demolition = false;
    std::string wbs;
    std::string name;
    std::string notes;
    std::string startP, finishP;  // plan
    std::string startA, finishA;  // actual
};

// WBS codes compare part by part ('.'-separated) by the integer each part starts with:
// 1.2 < 1.2.1 < 1.3 < 1.10, and 1.02 is the same code as 1.2.
struct WbsLess {
    bool operator()(const std::string& a, const std::string& b) const;
};

enum class TaskClass { NotStarted, InProgress, Finished };

// Dates compare as texts; an empty start never begins, an empty finish never ends.
TaskClass classify(const std::string& start, const std::string& finish, const std::string& today);

bool outOfRange(const std::string& start, const std::string& finish, const std::string& rangeStart,
                const std::string& rangeEnd);

// Playback modes; the value is also read bit-wise (1 plan dates, 2 actual dates).
enum Mode { PlanMode = 1, ActualMode = 2, CompareMode = 3 };

constexpr int kKeepTint = -1;

// What one date does to one task's elements; actions apply in order, a later one winning.
struct TaskAction {
    std::size_t task;  // index into the tasks given to planDay
    bool visible;
    int tint;  // 0 none, 1..3 a tint, kKeepTint leaves the tint alone
    bool operator==(const TaskAction& o) const
    {
        return task == o.task && visible == o.visible && tint == o.tint;
    }
};

struct DayPlan {
    std::vector<TaskAction> actions;
    std::vector<std::string> infoLines;
    std::vector<std::string> notesLines;
    std::vector<std::string> planInProgress;    // WBS texts, map order
    std::vector<std::string> actualInProgress;
};

// One task's standing on a day, as the caller worked it out.
struct TaskDay {
    TaskClass plan = TaskClass::NotStarted;
    TaskClass actual = TaskClass::NotStarted;
    bool planOut = false;  // the half lies outside the playback range
    bool actualOut = false;
    bool demolition = false;
};

enum class LineKind : unsigned char { Plan, Actual, Compare };

// A HUD line of one task, made only when it is shown.
struct LineRef {
    std::size_t task;
    LineKind kind;
};

// What one date does, without the texts: actions in the order they apply, the tasks that get a
// line in the order of their lines, and the tasks in progress of each half (WBS order).
struct DayDecision {
    std::vector<TaskAction> actions;
    std::vector<LineRef> lines;
    std::vector<std::size_t> planInProgress;
    std::vector<std::size_t> actualInProgress;

    void clear()
    {
        actions.clear();
        lines.clear();
        planInProgress.clear();
        actualInProgress.clear();
    }
};

// Elapsed plan and actual days of a task that is under way in both halves (compare mode).
struct ElapsedDays {
    virtual ~ElapsedDays() = default;
    virtual void elapsed(std::size_t task, std::int64_t& plan, std::int64_t& actual) = 0;
};

// Decides, per mode, who is shown, hidden and tinted and which tasks get a line. Other mode
// values touch no element. `out` is cleared first; its storage is reused.
void decideDay(const std::vector<TaskDay>& days, int mode, ElapsedDays& elapsed, DayDecision& out);

// The elapsed days that compareLine writes for both halves.
void compareElapsed(const Task& task, const std::string& today, std::int64_t& planElapsed,
                    std::int64_t& actualElapsed);

// The text of a line.
std::string lineText(const Task& task, LineKind kind, const std::string& today);

// Sorts the tasks (given in WBS order) on today and decides, per mode, who is shown, hidden
// and tinted and which lines the HUD gets. Other mode values touch no element.
DayPlan planDay(const std::vector<const Task*>& tasks, int mode, const std::string& today,
                const std::string& rangeStart, const std::string& rangeEnd);

// "wbs name  计划[start ~ finish] elapsed/total" for one half (PlanMode or ActualMode).
std::string infoLine(const Task& task, int half, const std::string& today);
std::string notesLine(const Task& task);
// Both halves on one line; planElapsed and actualElapsed are the elapsed day counts written.
std::string compareLine(const Task& task, const std::string& today, std::int64_t& planElapsed,
                        std::int64_t& actualElapsed);

// The last `keep` lines, joined.
std::string lastLines(const std::vector<std::string>& lines, std::size_t keep = 10);
// The date caption followed by the last ten info lines.
std::string infoText(const std::string& today, const std::vector<std::string>& lines);
// Codes joined with ','.
std::string wbsList(const std::vector<std::string>& codes);

// Whole schedule days that elapsedSeconds of playback at daysPerSecond advance: never negative,
// 0 for NaN, and bounded so that no speed or pause can overflow the date arithmetic.
std::int64_t playbackStep(double elapsedSeconds, double daysPerSecond);
constexpr std::int64_t kMaxPlaybackStep = 1'000'000;

}  // namespace schedule
