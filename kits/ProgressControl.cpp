/*
 * Plays a construction schedule over a model. create reads the task and link documents, makes each
 * task a group of the model's elements, and flattens those elements into one array with a slice
 * per task. Each shown date then gives the elements a visibility mask and a tint. A date is shown
 * either as a step, which revisits only tasks whose start or finish lies between the old and new
 * dates, or as a whole date, which classifies every task and lets schedule::decideDay choose the
 * actions. Elements shared by several tasks are set last, from the task whose action comes last.
 * Script calls and the update callback share one recursive mutex.
 */
#include "kits/ProgressControl.h"

#include "kits/ScheduleDate.h"
#include "kits/ScheduleDocuments.h"
#include "kits/ElementId.h"

#include <osg/Geode>
#include <osg/Notify>
#include <osg/NodeVisitor>
#include <osg/Timer>
#include <osg/observer_ptr>

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <unordered_map>

using Lock = std::lock_guard<std::recursive_mutex>;

namespace {

// Collects every geode below a node once, in address order, without descending into them.
class NC : public osg::NodeVisitor {
public:
    NC() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
    // There is no traverse call, so the visit stops at each geode. The set orders by pointer, so a
    // geode with several parents is kept once and the element order follows addresses.
    void apply(osg::Geode& geode) override { geodes.insert(&geode); }
    std::set<osg::ref_ptr<osg::Geode>> geodes;
};

void applyLook(osg::Node& node, bool visible, int tint)
{
    // The mask is all bits on or all off; kKeepTint leaves the element's schedule tint as it was.
    node.setNodeMask(visible ? ~0u : 0u);
    if (tint != schedule::kKeepTint)
        elementlayers::setScheduleTint(node, tint);
}

float clampAlpha(float alpha)
{
    // NaN compares false with both bounds, so it is caught first and becomes fully opaque; 1.5
    // becomes 1 and -0.2 becomes 0.
    if (std::isnan(alpha))
        return 1.0f;
    return std::clamp(alpha, 0.0f, 1.0f);
}

}  // namespace

void ProgressControl::TimerCallback::operator()(osg::Node* node, osg::NodeVisitor* nv)
{
    // When onFrame returns false, the model's update traversal is skipped for that frame; this
    // happens on the frame the playback passes its range end.
    if (frameFunction && !frameFunction())
        return;
    traverse(node, nv);
}

ProgressControl::ProgressControlGroup::~ProgressControlGroup() = default;

ProgressControl::ProgressControl()
{
    timerCallback = new TimerCallback;
    // The lambda observes the control rather than holding it. The control owns timerCallback as
    // its update callback, so a held reference would keep both alive forever. Once the control is
    // gone, the callback just keeps traversing.
    osg::observer_ptr<ProgressControl> self(this);
    timerCallback->frameFunction = [self]() {
        osg::ref_ptr<ProgressControl> control;
        return self.lock(control) ? control->onFrame() : true;
    };
    setUpdateCallback(timerCallback.get());
}

ProgressControl::~ProgressControl() = default;

ProgressControl* ProgressControl::create(osg::Node* model, const std::string& taskText,
                                         const std::string& linkText, int flags, bool)
{
    // A null model, or a document either reader rejects, yields null, and the error is logged at
    // info level.
    if (!model)
        return nullptr;
    std::vector<schedule::Task> rows;
    std::map<std::string, std::vector<int>> links;
    std::string error;
    if (!schedule::readTaskDocument(taskText, flags, rows, &error) ||
        !schedule::readLinkDocument(linkText, links, &error)) {
        OSG_INFO << "ProgressControl: " << error << std::endl;
        return nullptr;
    }

    osg::ref_ptr<ProgressControl> control = new ProgressControl;
    control->addChild(model);

    // Rows whose codes are the same under the WBS order make one task: the later row's values
    // win, and the links of every spelling of the code go to it.
    std::set<std::string> spellings;
    for (schedule::Task& row : rows) {
        osg::ref_ptr<ProgressControlGroup> group = new ProgressControlGroup;
        // The group itself is the task: its schedule::Task part takes the row's fields.
        static_cast<schedule::Task&>(*group) = std::move(row);
        spellings.insert(group->wbs);
        // The map's comparator decides which codes count as the same. A later row replaces the
        // earlier task: the key keeps the first spelling, and wbs takes the later one.
        auto it = control->tasks.find(group->wbs);
        if (it != control->tasks.end())
            it->second = group;
        else
            control->tasks.emplace(group->wbs, group);
    }

    std::unordered_map<int, std::vector<ProgressControlGroup*>> groupsById;
    for (const auto& [code, ids] : links) {
        // spellings holds every code exactly as written, so a link code that no row spells is
        // skipped even when the map would match it. A listed code finds its task through the map,
        // whichever spelling won.
        if (!spellings.count(code))
            continue;
        ProgressControlGroup* group = control->tasks.find(code)->second.get();
        for (int id : ids) {
            auto& groups = groupsById[id];
            // An element linked twice to the same task still appears once in that task's list.
            if (std::find(groups.begin(), groups.end(), group) == groups.end())
                groups.push_back(group);
        }
    }

    // Elements numbered in the order they were collected, and the numbers each task links.
    NC nc;
    model->accept(nc);
    std::vector<osg::Node*> elements;
    std::unordered_map<const ProgressControlGroup*, std::vector<std::uint32_t>> slotsOf;
    for (const osg::ref_ptr<osg::Geode>& geode : nc.geodes) {
        // Geodes with no schedule id, or with an id no task links, get no slot at all.
        const std::optional<int> id = scheduleElementId(geode->getName());
        if (!id)
            continue;
        auto it = groupsById.find(*id);
        if (it == groupsById.end())
            continue;
        // slot is the element's index in elements; a geode linked to three tasks gets one slot and
        // becomes a child of all three groups.
        const auto slot = static_cast<std::uint32_t>(elements.size());
        elements.push_back(geode.get());
        for (ProgressControlGroup* group : it->second) {
            group->addChild(geode.get());
            slotsOf[group].push_back(slot);
        }
    }

    // Tasks that reach no element are dropped, so they take no part in any date.
    for (auto it = control->tasks.begin(); it != control->tasks.end();) {
        if (it->second->getNumChildren() == 0)
            it = control->tasks.erase(it);
        else
            ++it;
    }

    // Elements of several tasks take the look of the last task that treats them on a date.
    std::vector<std::uint8_t> owners(elements.size(), 0);
    for (const auto& entry : control->tasks) {
        // _index is the task's place in _order and _taskState, both of which follow the map's WBS
        // order.
        entry.second->_index = static_cast<std::uint32_t>(control->_order.size());
        control->_order.push_back(entry.second.get());
        // owners saturates at 2, so the uint8 never wraps: it goes 0, 1, 2 and stays 2 for a third
        // task. Only 2 marks an element as shared.
        for (std::uint32_t slot : slotsOf[entry.second.get()])
            owners[slot] = static_cast<std::uint8_t>(std::min(owners[slot] + 1, 2));
    }
    control->_taskState.resize(control->_order.size());
    for (std::uint32_t index = 0; index < control->_order.size(); ++index) {
        TaskState& state = control->_taskState[index];
        // Each task's elements lie in the slice [first, end) of the flat _taskNodes array. A
        // shared element appears in every sharing task's slice and is also listed in _sharedBy
        // with those task indices.
        state.first = static_cast<std::uint32_t>(control->_taskNodes.size());
        for (std::uint32_t slot : slotsOf[control->_order[index]]) {
            control->_taskNodes.push_back(elements[slot]);
            if (owners[slot] < 2)
                continue;
            control->_sharedBy[elements[slot]].push_back(index);
            state.hasShared = true;
        }
        state.end = static_cast<std::uint32_t>(control->_taskNodes.size());
    }
    control->_taskNodes.shrink_to_fit();
    // The batch has at least one slot, even when no element is linked, and at most kPendingBatch
    // slots.
    control->_pending.resize(std::clamp<std::size_t>(control->_taskNodes.size(), 1, kPendingBatch));

    std::string start, end;
    // The first range covers every plan and actual date, and setRange then shows its end date.
    control->getRange(start, end, schedule::PlanDates | schedule::ActualDates);
    control->setRange(start, end);
    // release leaves the object alive with no reference, so the caller must take one.
    return control.release();
}

bool ProgressControl::loadTasks(const std::string& taskText, int flags)
{
    std::vector<schedule::Task> rows;
    std::string error;
    if (!schedule::readTaskDocument(taskText, flags, rows, &error)) {
        OSG_INFO << "ProgressControl::loadTasks: " << error << std::endl;
        return false;
    }
    Lock lock(mutex);
    for (const schedule::Task& row : rows) {
        // Rows with codes unknown to the model are ignored; no task can be added after create.
        auto it = tasks.find(row.wbs);
        if (it == tasks.end())
            continue;
        ProgressControlGroup& task = *it->second;
        // Notes are always replaced; dates are replaced only for the kinds the flags name.
        task.notes = row.notes;
        if (flags & schedule::PlanDates) {
            task.startP = row.startP;
            task.finishP = row.finishP;
        }
        if (flags & schedule::ActualDates) {
            task.startA = row.startA;
            task.finishA = row.finishA;
        }
    }
    // The ranks no longer match the dates, so the next showDate rebuilds the index before it
    // classifies anything.
    _datesIndexed = false;
    return true;
}

void ProgressControl::getRange(std::string& start, std::string& end, int flags)
{
    // Sentinels that any real schedule date beats; they never come out.
    static const std::string kLatest = "2099-12-31", kEarliest = "2000-01-01";
    Lock lock(mutex);
    start = kLatest;
    end = kEarliest;
    auto widen = [&](const std::string& s, const std::string& f) {
        // A pair whose finish sorts before its start is skipped. This includes a start with no
        // finish, since the empty finish sorts first. A finish with no start only widens the end.
        if (f < s)
            return;
        if (!s.empty() && s < start)
            start = s;
        if (!f.empty() && end < f)
            end = f;
    };
    for (const auto& entry : tasks) {
        const ProgressControlGroup& t = *entry.second;
        if (flags & schedule::PlanDates)
            widen(t.startP, t.finishP);
        if (flags & schedule::ActualDates)
            widen(t.startA, t.finishA);
    }
    // With no dates at all, the sentinels survive and both ends come out empty.
    if (start == kLatest)
        start.clear();
    if (end == kEarliest)
        end.clear();
}

void ProgressControl::setRange(const std::string& start, const std::string& end)
{
    Lock lock(mutex);
    std::string s = schedule::normalizeScriptDate(start);
    std::string e = schedule::normalizeScriptDate(end);
    // Reversed ends are swapped, so rangeStart never sorts after rangeEnd.
    if (e < s)
        std::swap(s, e);
    rangeStart = s;
    rangeEnd = e;
    // showDate takes the mutex again; the recursive mutex allows this here, in setToday and in
    // onFrame.
    showDate(rangeEnd);
}

void ProgressControl::getRangeDates(std::string& start, std::string& end)
{
    Lock lock(mutex);
    start = rangeStart;
    end = rangeEnd;
}

void ProgressControl::start()
{
    Lock lock(mutex);
    // today is set but not shown until the first whole day passes; elapsed time counts from this
    // moment.
    lastTick = now();
    today = rangeStart;
    state = 1;
}

void ProgressControl::pause(bool paused)
{
    Lock lock(mutex);
    // Ignored while stopped, and when already in the requested state, so repeated calls do not
    // move lastTick.
    if (state == 0 || paused == (state == 2))
        return;
    if (paused) {
        state = 2;
        pauseTick = now();
    } else {
        state = 1;
        // Worked example: with lastTick 9, a pause at 10 and a resume at 14, lastTick becomes 13,
        // so onFrame sees the same 1 second that had passed at the pause.
        lastTick += now() - pauseTick;  // the paused time is not played
    }
}

void ProgressControl::stop()
{
    setLocked(state, 0);
}

int ProgressControl::getState()
{
    return locked(state);
}

void ProgressControl::setSpeed(double daysPerSecond)
{
    Lock lock(mutex);
    // Zero, negative and NaN speeds are ignored.
    if (daysPerSecond > 0.0)
        speed = daysPerSecond;
}

double ProgressControl::getSpeed()
{
    return locked(speed);
}

void ProgressControl::setLoop(bool on)
{
    setLocked(loop, on);
}

bool ProgressControl::getLoop()
{
    return locked(loop);
}

void ProgressControl::setMode(int m)
{
    setLocked(mode, m);
}

int ProgressControl::getMode()
{
    return locked(mode);
}

void ProgressControl::setToday(const std::string& date)
{
    Lock lock(mutex);
    showDate(schedule::normalizeScriptDate(date));
}

std::string ProgressControl::getToday()
{
    return locked(today);
}

void ProgressControl::setClock(Clock clock)
{
    Lock lock(mutex);
    _clock = std::move(clock);
}

ProgressControl::ProgressControlGroup* ProgressControl::findTask(const std::string& wbs)
{
    Lock lock(mutex);
    auto it = tasks.find(wbs);
    return it == tasks.end() ? nullptr : it->second.get();
}

double ProgressControl::now() const
{
    // A clock given to setClock replaces the OSG timer.
    return _clock ? _clock() : osg::Timer::instance()->time_s();
}

bool ProgressControl::onFrame()
{
    Lock lock(mutex);
    if (state != 1)
        return true;
    const double t = now();
    const std::int64_t days = schedule::playbackStep(t - lastTick, speed);
    if (days == 0)
        return true;  // time keeps adding up until a whole day has passed
    lastTick = t;
    showDate(schedule::addDays(today, days));
    // Past the range end with loop on, playback restarts at rangeStart, which is not shown until a
    // day passes. With loop off, playback stops and the past-end date stays shown.
    if (rangeEnd < today) {
        if (loop)
            start();
        else
            state = 0;
        return false;
    }
    return true;
}

void ProgressControl::indexDates()
{
    // _dates becomes the sorted, distinct list of every task date, which is the base for every
    // rank.
    _dates.clear();
    for (const ProgressControlGroup* t : _order)
        for (const std::string* d : {&t->startP, &t->finishP, &t->startA, &t->finishA})
            if (!d->empty())
                _dates.push_back(*d);
    std::sort(_dates.begin(), _dates.end());
    _dates.erase(std::unique(_dates.begin(), _dates.end()), _dates.end());
    for (std::size_t i = 0; i < _order.size(); ++i) {
        const ProgressControlGroup& t = *_order[i];
        auto rank = [this](const std::string& d) { return d.empty() ? -1 : dateRank(d); };
        TaskState& state = _taskState[i];
        // -1 marks a missing date, and classOn treats it as never reached.
        state.ranks = Ranks{rank(t.startP), rank(t.finishP), rank(t.startA), rank(t.finishA)};
        state.shown = schedule::TaskClass::NotStarted;
        state.stamp = 0;
        state.demolition = t.demolition;
    }
    _days.assign(_order.size(), schedule::TaskDay());
    for (std::size_t i = 0; i < _order.size(); ++i)
        _days[i].demolition = _order[i]->demolition;
    for (auto* list : {&_startsP, &_finishesP, &_startsA, &_finishesA})
        list->clear();
    for (std::uint32_t i = 0; i < _order.size(); ++i) {
        const Ranks& r = _taskState[i].ranks;
        // Each kind of date gets its own list of (rank, task) pairs, sorted by rank so that
        // stepDate can search it with lower_bound.
        const std::pair<int, std::vector<Boundary>*> bounds[] = {
            {r.startP, &_startsP}, {r.finishP, &_finishesP}, {r.startA, &_startsA}, {r.finishA, &_finishesA}};
        for (const auto& [rank, list] : bounds)
            if (rank >= 0)
                list->push_back({rank, i});
    }
    for (auto* list : {&_startsP, &_finishesP, &_startsA, &_finishesA})
        std::sort(list->begin(), list->end(),
                  [](const Boundary& a, const Boundary& b) { return a.rank < b.rank; });
    // One bit per task: 130 tasks take three 64-bit words.
    _underWay.assign((_order.size() + 63) / 64, 0);
    _hasNotes.assign(_underWay.size(), 0);
    for (std::size_t i = 0; i < _order.size(); ++i)
        if (!_order[i]->notes.empty())
            _hasNotes[i / 64] |= std::uint64_t(1) << (i % 64);
    _stepValid = false;  // the ranks changed: the next date sorts every task
    _datesIndexed = true;
}

// Odd ranks are the task dates themselves, even ranks the gaps between them, so a rank compares
// with a task date's rank as the texts compare.
int ProgressControl::dateRank(const std::string& date) const
{
    const auto it = std::lower_bound(_dates.begin(), _dates.end(), date);
    const int pos = static_cast<int>(it - _dates.begin());
    // With _dates {A, C}: A gives 1, a date between them gives 2, C gives 3, anything before A
    // gives 0 and anything after C gives 4.
    return 2 * pos + (it != _dates.end() && *it == date ? 1 : 0);
}

namespace {

constexpr std::size_t kShownLines = 10;

schedule::TaskClass classOn(int today, int start, int finish)
{
    // A past finish wins over the start: a finish of rank 3 means Finished from rank 4 on. A start
    // at or before today means InProgress.
    if (finish >= 0 && finish < today)
        return schedule::TaskClass::Finished;
    if (start >= 0 && !(today < start))
        return schedule::TaskClass::InProgress;
    return schedule::TaskClass::NotStarted;
}

}  // namespace

// The place of a task's action among a date's actions: tasks out of range first in WBS order,
// then those not started last-first, then the finished and those in progress in WBS order.
std::uint32_t ProgressControl::actionOrder(std::size_t task, bool out, schedule::TaskClass c) const
{
    // Worked example with n = 4: out-of-range task 2 gets 2; not-started tasks 1 and 3 get 6 and
    // 4; finished task 1 gets 9; in-progress task 1 gets 13.
    const auto n = static_cast<std::uint32_t>(_order.size());
    const auto i = static_cast<std::uint32_t>(task);
    if (out)
        return i;
    switch (c) {
    case schedule::TaskClass::NotStarted:
        return n + (n - 1 - i);
    case schedule::TaskClass::Finished:
        return 2 * n + i;
    case schedule::TaskClass::InProgress:
        break;
    }
    return 3 * n + i;
}

void ProgressControl::showDate(const std::string& date)
{
    Lock lock(mutex);
    today = date;
    // Task dates reloaded by loadTasks are indexed here, under the lock.
    if (!_datesIndexed)
        indexDates();
    const Shown shown{dateRank(today), dateRank(rangeStart), dateRank(rangeEnd), mode};
    // A step needs a valid last state with the same mode and range; stepDate may still refuse a
    // long jump, which then falls back to the whole date.
    const bool stepped = _stepValid && shown.mode == _shown.mode && shown.rangeStart == _shown.rangeStart &&
                         shown.rangeEnd == _shown.rangeEnd && stepDate(shown);
    if (!stepped)
        showWholeDate(shown);
    _shown = shown;
}

// Plan or actual mode, a date after another: only the tasks with a start or a finish between
// the two dates change their class.
bool ProgressControl::stepDate(const Shown& shown)
{
    const bool plan = shown.mode == schedule::PlanMode;
    const int lo = std::min(_shown.today, shown.today), hi = std::max(_shown.today, shown.today);
    const auto& starts = plan ? _startsP : _startsA;
    const auto& finishes = plan ? _finishesP : _finishesA;
    auto byRank = [](const Boundary& b, int rank) { return b.rank < rank; };
    // "today < start" flips for starts in (lo, hi]; "finish < today" for finishes in [lo, hi).
    const auto startsFrom = std::lower_bound(starts.begin(), starts.end(), lo + 1, byRank);
    const auto startsTo = std::lower_bound(startsFrom, starts.end(), hi + 1, byRank);
    // Worked example: today moving from rank 3 to 5, or back, revisits starts of rank 4 and 5 and
    // finishes of rank 3 and 4.
    const auto finishesFrom = std::lower_bound(finishes.begin(), finishes.end(), lo, byRank);
    const auto finishesTo = std::lower_bound(finishesFrom, finishes.end(), hi, byRank);
    // A long jump changes most tasks: walking them in WBS order reaches their elements in the
    // order they were made, which memory serves much faster.
    if (std::size_t(startsTo - startsFrom) + std::size_t(finishesTo - finishesFrom) > _order.size() / 8)
        return false;
    _touched.clear();
    for (auto it = startsFrom; it != startsTo; ++it)
        _touched.push_back(it->task);
    for (auto it = finishesFrom; it != finishesTo; ++it)
        _touched.push_back(it->task);
    // A task with both a start and a finish in the interval is listed twice; the new stamp makes
    // the second visit a no-op.
    ++_stampNow;
    std::vector<osg::Node*> shared;
    // The tasks come in date order, scattered over the table and their element lists: each
    // task's state is asked for well ahead, its element list once the state has arrived.
    constexpr std::size_t kTasksAhead = 8;
    const std::size_t n = _touched.size();
    for (std::size_t k = 0; k < n; ++k) {
        if (k + 2 * kTasksAhead < n)
            __builtin_prefetch(&_taskState[_touched[k + 2 * kTasksAhead]]);
        if (k + kTasksAhead < n) {
            const TaskState& next = _taskState[_touched[k + kTasksAhead]];
            if (next.first < next.end) {
                __builtin_prefetch(&_taskNodes[next.first]);
                __builtin_prefetch(&_taskNodes[next.end - 1]);
            }
        }
        const std::uint32_t i = _touched[k];
        TaskState& t = _taskState[i];
        if (t.stamp == _stampNow)
            continue;
        t.stamp = _stampNow;
        // The out-of-range flags come from the last whole date, which every range change forces.
        if (plan ? t.planOut : t.actualOut)
            continue;  // hidden whatever its class
        const schedule::TaskClass c = plan ? classOn(shown.today, t.ranks.startP, t.ranks.finishP)
                                           : classOn(shown.today, t.ranks.startA, t.ranks.finishA);
        if (c == t.shown)
            continue;
        t.shown = c;
        const bool under = c == schedule::TaskClass::InProgress;
        setUnderWay(i, under);
        // A demolition task is visible before it starts and hidden afterwards; other tasks are the
        // reverse.
        const bool shownAfter = c == schedule::TaskClass::NotStarted ? t.demolition : !t.demolition;
        // In-progress tasks take tint 3 and other tasks tint 0; the looks are queued in batches
        // rather than set in array order.
        applyTask(i, Applied{true, shownAfter, under ? 3 : 0, actionOrder(i, false, c)}, shared);
    }
    // Applies the partial batch that applyTask left.
    applyPending();
    settleShared(shared);

    std::vector<schedule::LineRef> lines;
    // The info lines are the last ten tasks under way, in WBS order; the notes are the last ten of
    // those tasks that have notes.
    for (std::uint32_t task : underWay(kShownLines))
        lines.push_back({task, plan ? schedule::LineKind::Plan : schedule::LineKind::Actual});
    const std::vector<std::uint32_t> none;
    // The full under-way list is built only when a progress callback will use it.
    const std::vector<std::uint32_t> under = progressCallback ? underWay() : none;
    sendTexts(lines, underWay(kShownLines, true), plan ? under : none, plan ? none : under);
    return true;
}

// Any mode, or a date after a change of mode, range or task dates: every task sorted again.
void ProgressControl::showWholeDate(const Shown& shown)
{
    auto outside = [&shown](int start, int finish) {
        // A task is out of range when it starts after the range end or finishes before the range
        // start; a missing date never puts it out.
        return (start >= 0 && shown.rangeEnd < start) || (finish >= 0 && finish < shown.rangeStart);
    };
    for (std::size_t i = 0; i < _order.size(); ++i) {
        TaskState& t = _taskState[i];
        const Ranks& r = t.ranks;
        schedule::TaskDay& d = _days[i];
        d.plan = classOn(shown.today, r.startP, r.finishP);
        d.actual = classOn(shown.today, r.startA, r.finishA);
        d.planOut = t.planOut = outside(r.startP, r.finishP);
        d.actualOut = t.actualOut = outside(r.startA, r.finishA);
    }
    struct Elapsed : schedule::ElapsedDays {
        const std::vector<ProgressControlGroup*>& order;
        const std::string& today;
        Elapsed(const std::vector<ProgressControlGroup*>& order, const std::string& today)
            : order(order), today(today)
        {
        }
        void elapsed(std::size_t i, std::int64_t& plan, std::int64_t& actual) override
        {
            schedule::compareElapsed(*order[i], today, plan, actual);
        }
    } elapsed(_order, today);
    schedule::decideDay(_days, shown.mode, elapsed, _decision);

    // Touch only the elements of tasks whose action changed.
    const bool compare = shown.mode == schedule::CompareMode;
    _next.assign(_order.size(), Applied());
    for (const schedule::TaskAction& a : _decision.actions) {
        const schedule::TaskDay& d = _days[a.task];
        // A hiding action that keeps the tint counts as out of range when the task's dates lie
        // outside the range; in compare mode, both the plan and the actual dates must lie outside.
        const bool out = a.tint == schedule::kKeepTint && !a.visible &&
                         (shown.mode == schedule::ActualMode ? d.actualOut
                                                             : (compare ? d.planOut && d.actualOut : d.planOut));
        // Tasks without an action keep an unset Applied, which leaves their elements as they are.
        _next[a.task] = Applied{true, a.visible, a.tint,
                                actionOrder(a.task, out, shown.mode == schedule::ActualMode ? d.actual : d.plan)};
    }
    std::vector<osg::Node*> shared;
    for (std::size_t i = 0; i < _order.size(); ++i)
        applyTask(static_cast<std::uint32_t>(i), _next[i], shared, true);
    settleShared(shared);

    // Keep what a following one-day step needs to start from.
    _stepValid = shown.mode == schedule::PlanMode || shown.mode == schedule::ActualMode;
    std::fill(_underWay.begin(), _underWay.end(), 0);
    if (_stepValid) {
        const bool plan = shown.mode == schedule::PlanMode;
        for (std::size_t i = 0; i < _order.size(); ++i)
            _taskState[i].shown = plan ? _days[i].plan : _days[i].actual;
        for (std::size_t i : plan ? _decision.planInProgress : _decision.actualInProgress)
            setUnderWay(static_cast<std::uint32_t>(i), true);
    }

    const std::size_t n = _decision.lines.size();
    const std::vector<schedule::LineRef> lines(_decision.lines.begin() + (n > kShownLines ? n - kShownLines : 0),
                                               _decision.lines.end());
    std::vector<std::uint32_t> notes;
    // Walks back from the last line, then reverses, so the notes keep line order.
    for (auto it = _decision.lines.rbegin(); it != _decision.lines.rend() && notes.size() < kShownLines; ++it)
        if (!_order[it->task]->notes.empty())
            notes.push_back(static_cast<std::uint32_t>(it->task));
    std::reverse(notes.begin(), notes.end());
    sendTexts(lines, notes,
              std::vector<std::uint32_t>(_decision.planInProgress.begin(), _decision.planInProgress.end()),
              std::vector<std::uint32_t>(_decision.actualInProgress.begin(), _decision.actualInProgress.end()));
}

void ProgressControl::applyTask(std::uint32_t task, const Applied& now, std::vector<osg::Node*>& shared,
                                bool inOrder)
{
    TaskState& t = _taskState[task];
    Applied& was = t.applied;
    const bool same = was.set == now.set &&
                      (!now.set || (was.visible == now.visible && was.tint == now.tint &&
                                    (!t.hasShared || was.order == now.order)));
    if (same)
        return;
    was = now;
    if (!now.set)
        return;  // this date leaves the task's elements as they are
    for (std::uint32_t k = t.first; k < t.end; ++k) {
        osg::Node* node = _taskNodes[k];
        // Shared elements are set once per date, after all tasks, by settleShared.
        if (t.hasShared && _sharedBy.count(node)) {
            shared.push_back(node);
            continue;
        }
        if (inOrder) {
            // Tasks come in the order of the element list: its next elements are fetched ahead.
            if (k + kAhead < _taskNodes.size())
                elementlayers::prefetchLook(_taskNodes[k + kAhead]);
            applyLook(*node, now.visible, now.tint);
            continue;
        }
        // Written field by field: a look built whole and copied in would wait for its own parts.
        PendingLook& look = _pending[_pendingCount++];
        look.node = node;
        look.visible = now.visible;
        look.tint = now.tint;
        // A full batch is applied at once, so _pending never overflows.
        if (_pendingCount == _pending.size())
            applyPending();
    }
}

// A date's elements lie all over the model's memory: each one is asked for a few elements
// ahead of its turn, so that the waits for memory overlap instead of adding up.
void ProgressControl::applyPending()
{
    const std::size_t n = _pendingCount;
    for (std::size_t k = 0; k < n; ++k) {
        if (k + kAhead < n)
            elementlayers::prefetchLook(_pending[k + kAhead].node);
        const PendingLook& look = _pending[k];
        applyLook(*look.node, look.visible, look.tint);
    }
    _pendingCount = 0;
}

void ProgressControl::setUnderWay(std::uint32_t task, bool on)
{
    // Worked example: task 70 is bit 6 of word 1.
    const std::uint64_t bit = std::uint64_t(1) << (task % 64);
    if (on)
        _underWay[task / 64] |= bit;
    else
        _underWay[task / 64] &= ~bit;
}

std::vector<std::uint32_t> ProgressControl::underWay(std::size_t last, bool withNotes) const
{
    std::vector<std::uint32_t> out;
    auto word = [&](std::size_t w) { return _underWay[w] & (withNotes ? _hasNotes[w] : ~std::uint64_t(0)); };
    // SIZE_MAX asks for every task under way, in ascending order.
    if (last == SIZE_MAX) {
        for (std::size_t w = 0; w < _underWay.size(); ++w)
            for (std::uint64_t bits = word(w); bits; bits &= bits - 1)
                out.push_back(static_cast<std::uint32_t>(w * 64 + __builtin_ctzll(bits)));
        return out;
    }
    // Otherwise the highest set bits are taken first until last tasks are found, then reversed:
    // with tasks 3, 70 and 100 under way and last 2, the result is 70, 100.
    for (std::size_t w = _underWay.size(); w-- > 0 && out.size() < last;)
        for (std::uint64_t bits = word(w); bits && out.size() < last;) {
            const int b = 63 - __builtin_clzll(bits);
            out.push_back(static_cast<std::uint32_t>(w * 64 + b));
            bits &= ~(std::uint64_t(1) << b);
        }
    std::reverse(out.begin(), out.end());
    return out;
}

void ProgressControl::settleShared(std::vector<osg::Node*>& shared)
{
    // An element reached from several tasks on this date is settled once.
    std::sort(shared.begin(), shared.end());
    shared.erase(std::unique(shared.begin(), shared.end()), shared.end());
    for (osg::Node* node : shared)
        settleSharedElement(*node);
}

void ProgressControl::sendTexts(const std::vector<schedule::LineRef>& lines,
                                const std::vector<std::uint32_t>& notes,
                                const std::vector<std::uint32_t>& planInProgress,
                                const std::vector<std::uint32_t>& actualInProgress)
{
    if (infoCallback) {
        std::string text = "当前日期: " + today + "\n";
        for (const schedule::LineRef& line : lines)
            text += schedule::lineText(*_order[line.task], line.kind, today);
        infoCallback(text);
    }
    if (notesCallback) {
        std::string text;
        for (std::uint32_t task : notes)
            text += schedule::notesLine(*_order[task]);
        notesCallback(text);
    }
    if (progressCallback) {
        auto join = [this](const std::vector<std::uint32_t>& list) {
            std::string out;
            for (std::size_t k = 0; k < list.size(); ++k)
                out += (k ? "," : "") + _order[list[k]]->wbs;
            return out;
        };
        progressCallback(today, join(planInProgress), join(actualInProgress));
    }
}

// The mask of the last task that treats the element, the tint of the last one that tints it.
void ProgressControl::settleSharedElement(osg::Node& node)
{
    const Applied* last = nullptr;
    const Applied* lastTint = nullptr;
    for (std::uint32_t task : _sharedBy[&node]) {
        const Applied& a = _taskState[task].applied;
        if (!a.set)
            continue;
        // Tasks unset for this date are skipped. Visibility follows the highest order among the
        // rest, and the tint follows the highest order among those that tint. With no set task,
        // the element is left untouched.
        if (!last || a.order > last->order)
            last = &a;
        if (a.tint != schedule::kKeepTint && (!lastTint || a.order > lastTint->order))
            lastTint = &a;
    }
    if (!last)
        return;
    applyLook(node, last->visible, lastTint ? lastTint->tint : schedule::kKeepTint);
}

void ProgressControl::setGroupNodeMask(ProgressControlGroup* group, osg::Node::NodeMask mask)
{
    // Works on the geodes that create added to the group as children, not on the element slice.
    for (unsigned i = 0; i < group->getNumChildren(); ++i)
        group->getChild(i)->setNodeMask(mask);
}

void ProgressControl::setGroupColorMode(ProgressControlGroup* group, int tintMode)
{
    // Touches the tint only; masks and the applied state stay as they are.
    const TaskState& t = _taskState[group->_index];
    for (std::uint32_t k = t.first; k < t.end; ++k)
        elementlayers::setScheduleTint(*_taskNodes[k], tintMode);
}

void ProgressControl::setGroupAlpha(ProgressControlGroup* group, float alpha)
{
    // There is no lock here; setChildAlpha and setAllAlpha hold the mutex when they call this.
    const std::uint32_t first = _taskState[group->_index].first, end = _taskState[group->_index].end;
    for (std::uint32_t k = first; k < end; ++k) {
        osg::Node& node = *_taskNodes[k];
        elementlayers::ScheduleLook look = elementlayers::scheduleLook(node);
        look.fade = alpha;
        look.blend = true;
        elementlayers::setScheduleLook(node, look);
    }
    // The next date gives these elements their tint again, which settles their blending.
    _taskState[group->_index].applied = Applied();
    // A step would skip these tasks, since their dates did not change, so the next date is shown
    // whole.
    _stepValid = false;
    // Tasks sharing these elements are reset too, because settling a shared element reads every
    // sharer's state.
    for (std::uint32_t k = first; k < end; ++k) {
        auto shared = _sharedBy.find(_taskNodes[k]);
        if (shared != _sharedBy.end())
            for (std::uint32_t task : shared->second)
                _taskState[task].applied = Applied();
    }
}

void ProgressControl::setChildAlpha(const std::string& wbs, float alpha)
{
    Lock lock(mutex);
    for (const auto& entry : tasks) {
        // Matches the wbs text exactly rather than through the map's comparator; only the first
        // match is faded.
        if (entry.second->wbs == wbs) {
            setGroupAlpha(entry.second.get(), clampAlpha(alpha));
            return;
        }
    }
}

void ProgressControl::setAllAlpha(float alpha)
{
    Lock lock(mutex);
    // Every task receives the same clamped alpha.
    for (const auto& entry : tasks)
        setGroupAlpha(entry.second.get(), clampAlpha(alpha));
}
