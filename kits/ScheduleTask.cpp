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
            v = v > (LLONG_MAX - 9) / 10 ? LLONG_MAX : v * 10 + (_s[p] - '0');
            ++p;
        }
        return negative ? -v : v;
    }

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
    if (finish.empty() && unknownTotal) {
        elapsed = std::int64_t(daysBetween(start, today)) + 1;
        total = 0;
        totalKnown = false;
        return;
    }
    elapsed = std::int64_t(daysBetween(start, earlier(today, finish))) + 1;
    total = std::int64_t(daysBetween(start, finish)) + 1;
}

std::string comparePart(const char* label, const std::string& start, const std::string& finish,
                        const std::string& today, std::int64_t& elapsed)
{
    std::string out = std::string(label) + start + " ~ " + finish + "] ";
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
    if (!finish.empty() && finish < today)
        return TaskClass::Finished;
    if (!start.empty() && !(today < start))
        return TaskClass::InProgress;
    return TaskClass::NotStarted;
}

bool outOfRange(const std::string& start, const std::string& finish, const std::string& rangeStart,
                const std::string& rangeEnd)
{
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

DayPlan planDay(const std::vector<const Task*>& tasks, int mode, const std::string& today,
                const std::string& rangeStart, const std::string& rangeEnd)
{
    DayPlan day;
    std::vector<std::size_t> plan[3], actual[3];  // indexed by TaskClass
    auto classOf = [&](const std::string& s, const std::string& f) {
        return static_cast<std::size_t>(classify(s, f, today));
    };
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        const Task& t = *tasks[i];
        const bool planOut = outOfRange(t.startP, t.finishP, rangeStart, rangeEnd);
        const bool actualOut = outOfRange(t.startA, t.finishA, rangeStart, rangeEnd);
        if ((mode == PlanMode && planOut) || (mode == ActualMode && actualOut) ||
            (mode == CompareMode && planOut && actualOut)) {
            day.actions.push_back({i, false, kKeepTint});
            continue;
        }
        if (mode & PlanMode)
            plan[classOf(t.startP, t.finishP)].push_back(i);
        if (mode & ActualMode)
            actual[classOf(t.startA, t.finishA)].push_back(i);
    }
    // Tasks not started are met last-first, the others in WBS order.
    const auto ns = static_cast<std::size_t>(TaskClass::NotStarted);
    const auto ip = static_cast<std::size_t>(TaskClass::InProgress);
    const auto fi = static_cast<std::size_t>(TaskClass::Finished);
    std::reverse(plan[ns].begin(), plan[ns].end());
    std::reverse(actual[ns].begin(), actual[ns].end());

    auto addLines = [&](const Task& t, std::string line) {
        day.infoLines.push_back(std::move(line));
        if (!t.notes.empty())
            day.notesLines.push_back(notesLine(t));
    };

    if (mode == PlanMode || mode == ActualMode) {
        const auto& lists = mode == PlanMode ? plan : actual;
        for (std::size_t i : lists[ns])
            day.actions.push_back({i, tasks[i]->demolition, 0});
        for (std::size_t i : lists[fi])
            day.actions.push_back({i, !tasks[i]->demolition, 0});
        for (std::size_t i : lists[ip]) {
            day.actions.push_back({i, !tasks[i]->demolition, 3});
            addLines(*tasks[i], infoLine(*tasks[i], mode, today));
        }
    } else if (mode == CompareMode) {
        for (std::size_t pc : {ns, fi, ip}) {
            for (std::size_t i : plan[pc]) {
                const Task& t = *tasks[i];
                const std::size_t ac = classOf(t.startA, t.finishA);
                if (pc == ac && pc != ip) {
                    // Both halves agree that nothing is under way: the task looks as in plan mode.
                    const bool visible = pc == ns ? t.demolition : !t.demolition;
                    day.actions.push_back({i, visible, 0});
                    continue;
                }
                std::int64_t e1, e2;
                std::string line = compareLine(t, today, e1, e2);
                int tint;
                if (pc == ns)
                    tint = 2;  // under way or done before its plan
                else if (pc == fi || ac == ns)
                    tint = 1;  // behind the plan
                else if (ac == fi)
                    tint = 2;
                else if (e1 == 0 || e2 == 0)
                    tint = kKeepTint;
                else
                    tint = e1 < e2 ? 1 : (e1 == e2 ? 3 : 2);
                day.actions.push_back({i, true, tint});
                addLines(t, std::move(line));
            }
        }
    }

    for (std::size_t i : plan[ip])
        day.planInProgress.push_back(tasks[i]->wbs);
    for (std::size_t i : actual[ip])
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
    if (!(days >= 1.0))  // also NaN
        return 0;
    if (days >= static_cast<double>(kMaxPlaybackStep))
        return kMaxPlaybackStep;
    return static_cast<std::int64_t>(days);
}

}  // namespace schedule
