/*
 * Works out what one playback date does to each task. planDay classifies both halves of every task
 * against today and the playback range into TaskDay values. decideDay turns those into ordered
 * show, hide and tint actions plus line references, and planDay then renders the referenced lines
 * and collects the WBS codes in progress. Dates are compared as texts throughout, and day counts
 * come from daysBetween. decideDay reuses thread-local buckets and asks its ElapsedDays object for
 * elapsed days only in compare mode, when both halves are in progress.
 */
#include "kits/ScheduleTask.h"

#include "kits/ScheduleDate.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>

namespace schedule {
namespace {

// Walks the '.'-separated parts of a code; every code has at least one part.
class WbsParts {
public:
    explicit WbsParts(const std::string& code) : _s(code) {}

    // Yields the value of the current part and moves past its dot, returning false after the last
    // part. A trailing '.' still yields a final part read as 0, so "1." gives 1 then 0 and equals
    // "1.0".
    bool next(long long& value)
    {
        if (_done)
            return false;
        value = readValue();
        const std::size_t dot = _s.find('.', _pos);
        if (dot == std::string::npos)
            _done = true;
        else
            _pos = dot + 1;
        return true;
    }

private:
    // strtol's reading of the part's front, saturated.
    long long readValue() const
    {
        std::size_t p = _pos;
        while (p < _s.size() && std::isspace(static_cast<unsigned char>(_s[p])))
            ++p;
        bool negative = false;
        if (p < _s.size() && (_s[p] == '+' || _s[p] == '-'))
            negative = _s[p++] == '-';
        long long v = 0;
        while (p < _s.size() && std::isdigit(static_cast<unsigned char>(_s[p]))) {
            // Once one more digit could overflow, the value sticks at LLONG_MAX, so very long
            // parts compare equal instead of wrapping.
            v = v > (LLONG_MAX - 9) / 10 ? LLONG_MAX : v * 10 + (_s[p] - '0');
            ++p;
        }
        return negative ? -v : v;
    }

    // Holds a reference to the caller's text, so a WbsParts must not outlive the string it was
    // built from.
    const std::string& _s;
    std::size_t _pos = 0;
    bool _done = false;
};

const std::string& earlier(const std::string& a, const std::string& b)
{
    return a < b ? a : b;
}

// Elapsed and total days of one half; a total is unknown ("?") only without a finish date, so a
// plan that finishes before it starts keeps its negative count.
void halfDays(const std::string& start, const std::string& finish, const std::string& today,
              std::int64_t& elapsed, std::int64_t& total, bool unknownTotal, bool& totalKnown)
{
    totalKnown = true;
    // Only comparePart asks for an unknown total. From infoLine with no finish, earlier picks the
    // empty finish, daysBetween gives -1 for it, and both counts come out 0.
    if (finish.empty() && unknownTotal) {
        elapsed = std::int64_t(daysBetween(start, today)) + 1;
        total = 0;
        totalKnown = false;
        return;
    }
    // Elapsed stops at the finish: with start 2017-03-01 and finish 2017-03-10, today 2017-03-05
    // gives 5/10 and today 2017-03-20 gives 10/10.
    elapsed = std::int64_t(daysBetween(start, earlier(today, finish))) + 1;
    total = std::int64_t(daysBetween(start, finish)) + 1;
}

std::string comparePart(const char* label, const std::string& start, const std::string& finish,
                        const std::string& today, std::int64_t& elapsed)
{
    std::string out = std::string(label) + start + " ~ " + finish + "] ";
    // A half with no start writes elapsed 0, which decideDay's compare branch takes as unknown and
    // answers by leaving the tint alone.
    if (start.empty()) {
        elapsed = 0;
        return out + "0/?";
    }
    std::int64_t total;
    bool totalKnown;
    halfDays(start, finish, today, elapsed, total, true, totalKnown);
    return out + std::to_string(elapsed) + "/" + (totalKnown ? std::to_string(total) : "?");
}

const char* const kPlanLabel = "  计划[";
const char* const kActualLabel = "  实际[";

}  // namespace

// Parts compare pairwise, and the code that runs out first is smaller, so "1.2" < "1.2.1"; equal
// codes give false both ways.
bool WbsLess::operator()(const std::string& a, const std::string& b) const
{
    WbsParts pa(a), pb(b);
    long long va = 0, vb = 0;
    for (;;) {
        const bool ha = pa.next(va);
        const bool hb = pb.next(vb);
        if (!ha || !hb)
            return !ha && hb;
        if (va != vb)
            return va < vb;
    }
}

TaskClass classify(const std::string& start, const std::string& finish, const std::string& today)
{
    // A task counts as finished only once its finish is strictly before today, so it is still in
    // progress on its finish date; today equal to the start already counts as in progress.
    if (!finish.empty() && finish < today)
        return TaskClass::Finished;
    if (!start.empty() && !(today < start))
        return TaskClass::InProgress;
    return TaskClass::NotStarted;
}

bool outOfRange(const std::string& start, const std::string& finish, const std::string& rangeStart,
                const std::string& rangeEnd)
{
    // A half is outside when it starts after the range end or finishes before the range start; a
    // half with no dates is never outside.
    return (!start.empty() && rangeEnd < start) || (!finish.empty() && finish < rangeStart);
}

std::string infoLine(const Task& task, int half, const std::string& today)
{
    const bool plan = half == PlanMode;
    const std::string& start = plan ? task.startP : task.startA;
    const std::string& finish = plan ? task.finishP : task.finishA;
    std::int64_t elapsed, total;
    bool totalKnown;
    halfDays(start, finish, today, elapsed, total, false, totalKnown);
    return task.wbs + " " + task.name + (plan ? kPlanLabel : kActualLabel) + start + " ~ " + finish +
           "] " + std::to_string(elapsed) + "/" + std::to_string(total) + "\n";
}

std::string notesLine(const Task& task)
{
    return task.wbs + ": " + task.notes + "\n";
}

std::string compareLine(const Task& task, const std::string& today, std::int64_t& planElapsed,
                        std::int64_t& actualElapsed)
{
    return task.wbs + " " + task.name +
           comparePart(kPlanLabel, task.startP, task.finishP, today, planElapsed) +
           comparePart(kActualLabel, task.startA, task.finishA, today, actualElapsed) + "\n";
}

void compareElapsed(const Task& task, const std::string& today, std::int64_t& planElapsed,
                    std::int64_t& actualElapsed)
{
    auto one = [&](const std::string& start, const std::string& finish, std::int64_t& elapsed) {
        if (start.empty()) {
            elapsed = 0;
            return;
        }
        std::int64_t total;
        bool totalKnown;
        halfDays(start, finish, today, elapsed, total, true, totalKnown);
    };
    one(task.startP, task.finishP, planElapsed);
    one(task.startA, task.finishA, actualElapsed);
}

std::string lineText(const Task& task, LineKind kind, const std::string& today)
{
    switch (kind) {
    case LineKind::Plan:
        return infoLine(task, PlanMode, today);
    case LineKind::Actual:
        return infoLine(task, ActualMode, today);
    case LineKind::Compare: {
        std::int64_t e1, e2;
        return compareLine(task, today, e1, e2);
    }
    }
    return std::string();
}

void decideDay(const std::vector<TaskDay>& days, int mode, ElapsedDays& elapsed, DayDecision& out)
{
    out.clear();
    // Indexed by TaskClass: NotStarted, InProgress, Finished.
    thread_local std::vector<std::size_t> plan[3], actual[3];
    // thread_local keeps the buckets' capacity across calls on one thread, so they must be emptied
    // here before reuse.
    for (auto& list : plan)
        list.clear();
    for (auto& list : actual)
        list.clear();
    for (std::size_t i = 0; i < days.size(); ++i) {
        const TaskDay& t = days[i];
        // Out of range hides the task and leaves its tint alone; in compare mode this happens only
        // when both halves are out.
        if ((mode == PlanMode && t.planOut) || (mode == ActualMode && t.actualOut) ||
            (mode == CompareMode && t.planOut && t.actualOut)) {
            out.actions.push_back({i, false, kKeepTint});
            continue;
        }
        // Mode bits choose which halves are bucketed; compare mode, 3, has both bits and fills
        // both sets.
        if (mode & PlanMode)
            plan[static_cast<std::size_t>(t.plan)].push_back(i);
        if (mode & ActualMode)
            actual[static_cast<std::size_t>(t.actual)].push_back(i);
    }
    const auto ns = static_cast<std::size_t>(TaskClass::NotStarted);
    const auto ip = static_cast<std::size_t>(TaskClass::InProgress);
    const auto fi = static_cast<std::size_t>(TaskClass::Finished);
    // Tasks not started are met last-first, the others in WBS order.
    auto reversed = [](const std::vector<std::size_t>& list) {
        return std::make_pair(list.rbegin(), list.rend());
    };

    // A task not yet started is shown only if it is a demolition; a finished or running one is
    // shown only if it is not. Running tasks also get tint 3 and a line.
    if (mode == PlanMode || mode == ActualMode) {
        const auto& lists = mode == PlanMode ? plan : actual;
        const LineKind kind = mode == PlanMode ? LineKind::Plan : LineKind::Actual;
        for (auto [it, end] = reversed(lists[ns]); it != end; ++it)
            out.actions.push_back({*it, days[*it].demolition, 0});
        for (std::size_t i : lists[fi])
            out.actions.push_back({i, !days[i].demolition, 0});
        for (std::size_t i : lists[ip]) {
            out.actions.push_back({i, !days[i].demolition, 3});
            out.lines.push_back({i, kind});
        }
    } else if (mode == CompareMode) {
        auto treat = [&](std::size_t i, std::size_t pc) {
            const TaskDay& t = days[i];
            const auto ac = static_cast<std::size_t>(t.actual);
            if (pc == ac && pc != ip) {
                // Both halves agree that nothing is under way: the task looks as in plan mode.
                out.actions.push_back({i, pc == ns ? t.demolition : !t.demolition, 0});
                return;
            }
            int tint;
            if (pc == ns)
                tint = 2;  // under way or done before its plan
            else if (pc == fi || ac == ns)
                tint = 1;  // behind the plan
            else if (ac == fi)
                tint = 2;
            else {
                // With both halves in progress, the tint compares elapsed days: plan 5 and actual
                // 3 gives 2, plan 3 and actual 5 gives 1, and equal counts give 3. A count of 0 in
                // either half leaves the tint alone.
                std::int64_t e1, e2;
                elapsed.elapsed(i, e1, e2);
                if (e1 == 0 || e2 == 0)
                    tint = kKeepTint;
                else
                    tint = e1 < e2 ? 1 : (e1 == e2 ? 3 : 2);
            }
            // Every task whose halves differ, or that runs in both, is shown and gets a compare
            // line.
            out.actions.push_back({i, true, tint});
            out.lines.push_back({i, LineKind::Compare});
        };
        for (auto [it, end] = reversed(plan[ns]); it != end; ++it)
            treat(*it, ns);
        for (std::size_t i : plan[fi])
            treat(i, fi);
        for (std::size_t i : plan[ip])
            treat(i, ip);
    }
    out.planInProgress = plan[ip];
    out.actualInProgress = actual[ip];
}

DayPlan planDay(const std::vector<const Task*>& tasks, int mode, const std::string& today,
                const std::string& rangeStart, const std::string& rangeEnd)
{
    std::vector<TaskDay> days(tasks.size());
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        const Task& t = *tasks[i];
        days[i].plan = classify(t.startP, t.finishP, today);
        days[i].actual = classify(t.startA, t.finishA, today);
        days[i].planOut = outOfRange(t.startP, t.finishP, rangeStart, rangeEnd);
        days[i].actualOut = outOfRange(t.startA, t.finishA, rangeStart, rangeEnd);
        days[i].demolition = t.demolition;
    }
    // Lets decideDay compute elapsed days only for the tasks that need them. It holds references
    // to tasks and today, so it must not outlive this call.
    struct FromTexts : ElapsedDays {
        const std::vector<const Task*>& tasks;
        const std::string& today;
        FromTexts(const std::vector<const Task*>& tasks, const std::string& today)
            : tasks(tasks), today(today)
        {
        }
        void elapsed(std::size_t i, std::int64_t& plan, std::int64_t& actual) override
        {
            compareElapsed(*tasks[i], today, plan, actual);
        }
    } elapsed(tasks, today);
    DayDecision decision;
    decideDay(days, mode, elapsed, decision);

    DayPlan day;
    day.actions = std::move(decision.actions);
    // Notes lines follow the order of the info lines and exist only for tasks that got a line and
    // have notes.
    for (const LineRef& line : decision.lines) {
        const Task& t = *tasks[line.task];
        day.infoLines.push_back(lineText(t, line.kind, today));
        if (!t.notes.empty())
            day.notesLines.push_back(notesLine(t));
    }
    for (std::size_t i : decision.planInProgress)
        day.planInProgress.push_back(tasks[i]->wbs);
    for (std::size_t i : decision.actualInProgress)
        day.actualInProgress.push_back(tasks[i]->wbs);
    return day;
}

std::string lastLines(const std::vector<std::string>& lines, std::size_t keep)
{
    std::string out;
    for (std::size_t i = lines.size() > keep ? lines.size() - keep : 0; i < lines.size(); ++i)
        out += lines[i];
    return out;
}

std::string infoText(const std::string& today, const std::vector<std::string>& lines)
{
    return "当前日期: " + today + "\n" + lastLines(lines);
}

std::string wbsList(const std::vector<std::string>& codes)
{
    std::string out;
    for (std::size_t i = 0; i < codes.size(); ++i)
        out += (i ? "," : "") + codes[i];
    return out;
}

std::int64_t playbackStep(double elapsedSeconds, double daysPerSecond)
{
    const double days = elapsedSeconds * daysPerSecond;
    // A negative product or NaN fails this test and gives 0. For example, 0.5 s at 3 days per
    // second is 1.5, which truncates to 1 day.
    if (!(days >= 1.0))  // also NaN
        return 0;
    // The comparison is done in double before the cast, so infinity and huge products never reach
    // the conversion.
    if (days >= static_cast<double>(kMaxPlaybackStep))
        return kMaxPlaybackStep;
    return static_cast<std::int64_t>(days);
}

}  // namespace schedule
