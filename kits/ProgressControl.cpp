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
    void apply(osg::Geode& geode) override { geodes.insert(&geode); }
    std::set<osg::ref_ptr<osg::Geode>> geodes;
};

float clampAlpha(float alpha)
{
    if (std::isnan(alpha))
        return 1.0f;
    return std::clamp(alpha, 0.0f, 1.0f);
}

}  // namespace

void ProgressControl::TimerCallback::operator()(osg::Node* node, osg::NodeVisitor* nv)
{
    if (frameFunction && !frameFunction())
        return;
    traverse(node, nv);
}

ProgressControl::ProgressControlGroup::~ProgressControlGroup() = default;

ProgressControl::ProgressControl()
{
    timerCallback = new TimerCallback;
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
        static_cast<schedule::Task&>(*group) = std::move(row);
        spellings.insert(group->wbs);
        auto it = control->tasks.find(group->wbs);
        if (it != control->tasks.end())
            it->second = group;
        else
            control->tasks.emplace(group->wbs, group);
    }

    std::unordered_map<int, std::vector<ProgressControlGroup*>> groupsById;
    for (const auto& [code, ids] : links) {
        if (!spellings.count(code))
            continue;
        ProgressControlGroup* group = control->tasks.find(code)->second.get();
        for (int id : ids) {
            auto& groups = groupsById[id];
            if (std::find(groups.begin(), groups.end(), group) == groups.end())
                groups.push_back(group);
        }
    }

    NC nc;
    model->accept(nc);
    for (const osg::ref_ptr<osg::Geode>& geode : nc.geodes) {
        const std::optional<int> id = scheduleElementId(geode->getName());
        if (!id)
            continue;
        auto it = groupsById.find(*id);
        if (it == groupsById.end())
            continue;
        const auto slot = static_cast<std::uint32_t>(control->_elements.size());
        control->_elements.push_back(geode.get());
        for (ProgressControlGroup* group : it->second) {
            group->addChild(geode.get());
            group->_elements.push_back(slot);
        }
    }

    for (auto it = control->tasks.begin(); it != control->tasks.end();) {
        if (it->second->getNumChildren() == 0)
            it = control->tasks.erase(it);
        else
            ++it;
    }

    // Elements of several tasks take the look of the last task that treats them on a date.
    for (const auto& entry : control->tasks) {
        const auto index = static_cast<std::uint32_t>(control->_order.size());
        control->_order.push_back(entry.second.get());
        entry.second->_index = index;
        for (std::uint32_t slot : entry.second->_elements)
            control->_sharedBy[slot].push_back(index);
    }
    control->_hasShared.assign(control->_order.size(), false);
    for (auto it = control->_sharedBy.begin(); it != control->_sharedBy.end();) {
        if (it->second.size() < 2) {
            it = control->_sharedBy.erase(it);
            continue;
        }
        for (std::uint32_t task : it->second)
            control->_hasShared[task] = true;
        ++it;
    }
    control->_applied.assign(control->_order.size(), Applied());

    std::string start, end;
    control->getRange(start, end, schedule::PlanDates | schedule::ActualDates);
    control->setRange(start, end);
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
        auto it = tasks.find(row.wbs);
        if (it == tasks.end())
            continue;
        ProgressControlGroup& task = *it->second;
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
    if (e < s)
        std::swap(s, e);
    rangeStart = s;
    rangeEnd = e;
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
    lastTick = now();
    today = rangeStart;
    state = 1;
}

void ProgressControl::pause(bool paused)
{
    Lock lock(mutex);
    if (state == 0 || paused == (state == 2))
        return;
    if (paused) {
        state = 2;
        pauseTick = now();
    } else {
        state = 1;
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
    _dates.clear();
    for (const ProgressControlGroup* t : _order)
        for (const std::string* d : {&t->startP, &t->finishP, &t->startA, &t->finishA})
            if (!d->empty())
                _dates.push_back(*d);
    std::sort(_dates.begin(), _dates.end());
    _dates.erase(std::unique(_dates.begin(), _dates.end()), _dates.end());
    _ranks.resize(_order.size());
    for (std::size_t i = 0; i < _order.size(); ++i) {
        const ProgressControlGroup& t = *_order[i];
        auto rank = [this](const std::string& d) { return d.empty() ? -1 : dateRank(d); };
        _ranks[i] = Ranks{rank(t.startP), rank(t.finishP), rank(t.startA), rank(t.finishA)};
    }
    _datesIndexed = true;
}

// Odd ranks are the task dates themselves, even ranks the gaps between them, so a rank compares
// with a task date's rank as the texts compare.
int ProgressControl::dateRank(const std::string& date) const
{
    const auto it = std::lower_bound(_dates.begin(), _dates.end(), date);
    const int pos = static_cast<int>(it - _dates.begin());
    return 2 * pos + (it != _dates.end() && *it == date ? 1 : 0);
}

void ProgressControl::showDate(const std::string& date)
{
    Lock lock(mutex);
    today = date;
    if (!_datesIndexed)
        indexDates();

    // Sort every task on the date by integer ranks.
    const int rt = dateRank(today), rs = dateRank(rangeStart), re = dateRank(rangeEnd);
    auto classOf = [rt](int start, int finish) {
        if (finish >= 0 && finish < rt)
            return schedule::TaskClass::Finished;
        if (start >= 0 && !(rt < start))
            return schedule::TaskClass::InProgress;
        return schedule::TaskClass::NotStarted;
    };
    auto outside = [rs, re](int start, int finish) {
        return (start >= 0 && re < start) || (finish >= 0 && finish < rs);
    };
    _days.resize(_order.size());
    for (std::size_t i = 0; i < _order.size(); ++i) {
        const Ranks& r = _ranks[i];
        schedule::TaskDay& d = _days[i];
        d.plan = classOf(r.startP, r.finishP);
        d.actual = classOf(r.startA, r.finishA);
        d.planOut = outside(r.startP, r.finishP);
        d.actualOut = outside(r.startA, r.finishA);
        d.demolition = _order[i]->demolition;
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
    schedule::decideDay(_days, mode, elapsed, _decision);

    // Touch only the elements of tasks whose action changed.
    _next.assign(_order.size(), Applied());
    for (std::size_t k = 0; k < _decision.actions.size(); ++k) {
        const schedule::TaskAction& a = _decision.actions[k];
        _next[a.task] = Applied{true, a.visible, a.tint, static_cast<std::uint32_t>(k)};
    }
    std::vector<std::uint32_t> shared;
    for (std::size_t i = 0; i < _order.size(); ++i) {
        const Applied& was = _applied[i];
        const Applied& now = _next[i];
        const bool same = was.set == now.set &&
                          (!now.set || (was.visible == now.visible && was.tint == now.tint &&
                                        (!_hasShared[i] || was.order == now.order)));
        if (same)
            continue;
        _applied[i] = now;
        if (!now.set)
            continue;  // this date leaves the task's elements as they are
        for (std::uint32_t slot : _order[i]->_elements) {
            if (_hasShared[i] && _sharedBy.count(slot))
                shared.push_back(slot);
            else
                applyElement(slot, now);
        }
    }
    std::sort(shared.begin(), shared.end());
    shared.erase(std::unique(shared.begin(), shared.end()), shared.end());
    for (std::uint32_t slot : shared)
        settleSharedElement(slot);

    if (infoCallback) {
        std::string text = "当前日期: " + today + "\n";
        const std::size_t n = _decision.lines.size();
        for (std::size_t k = n > 10 ? n - 10 : 0; k < n; ++k) {
            const schedule::LineRef& line = _decision.lines[k];
            text += schedule::lineText(*_order[line.task], line.kind, today);
        }
        infoCallback(text);
    }
    if (notesCallback) {
        std::vector<std::string> notes;
        for (auto it = _decision.lines.rbegin(); it != _decision.lines.rend() && notes.size() < 10; ++it)
            if (!_order[it->task]->notes.empty())
                notes.push_back(schedule::notesLine(*_order[it->task]));
        std::reverse(notes.begin(), notes.end());
        notesCallback(schedule::lastLines(notes));
    }
    if (progressCallback) {
        auto join = [this](const std::vector<std::size_t>& list) {
            std::string out;
            for (std::size_t k = 0; k < list.size(); ++k)
                out += (k ? "," : "") + _order[list[k]]->wbs;
            return out;
        };
        progressCallback(today, join(_decision.planInProgress), join(_decision.actualInProgress));
    }
}

void ProgressControl::applyElement(std::uint32_t slot, const Applied& action)
{
    osg::Node& node = *_elements[slot];
    node.setNodeMask(action.visible ? ~0u : 0u);
    if (action.tint == schedule::kKeepTint)
        return;
    elementlayers::ScheduleLook look = elementlayers::scheduleLook(node);
    look.tint = action.tint;
    look.blend = action.tint != 0;
    elementlayers::setScheduleLook(node, look);
}

// The mask of the last task that treats the element, the tint of the last one that tints it.
void ProgressControl::settleSharedElement(std::uint32_t slot)
{
    const Applied* last = nullptr;
    const Applied* lastTint = nullptr;
    for (std::uint32_t task : _sharedBy[slot]) {
        const Applied& a = _applied[task];
        if (!a.set)
            continue;
        if (!last || a.order > last->order)
            last = &a;
        if (a.tint != schedule::kKeepTint && (!lastTint || a.order > lastTint->order))
            lastTint = &a;
    }
    if (!last)
        return;
    Applied action = *last;
    action.tint = lastTint ? lastTint->tint : schedule::kKeepTint;
    applyElement(slot, action);
}

void ProgressControl::setGroupNodeMask(ProgressControlGroup* group, osg::Node::NodeMask mask)
{
    for (unsigned i = 0; i < group->getNumChildren(); ++i)
        group->getChild(i)->setNodeMask(mask);
}

void ProgressControl::setGroupColorMode(ProgressControlGroup* group, int tintMode)
{
    for (std::uint32_t slot : group->_elements) {
        osg::Node& node = *_elements[slot];
        elementlayers::ScheduleLook look = elementlayers::scheduleLook(node);
        look.tint = tintMode;
        look.blend = tintMode != 0;
        elementlayers::setScheduleLook(node, look);
    }
}

void ProgressControl::setGroupAlpha(ProgressControlGroup* group, float alpha)
{
    for (std::uint32_t slot : group->_elements) {
        osg::Node& node = *_elements[slot];
        elementlayers::ScheduleLook look = elementlayers::scheduleLook(node);
        look.fade = alpha;
        look.blend = true;
        elementlayers::setScheduleLook(node, look);
    }
    // The next date gives these elements their tint again, which settles their blending.
    _applied[group->_index] = Applied();
    for (std::uint32_t slot : group->_elements) {
        auto shared = _sharedBy.find(slot);
        if (shared != _sharedBy.end())
            for (std::uint32_t task : shared->second)
                _applied[task] = Applied();
    }
}

void ProgressControl::setChildAlpha(const std::string& wbs, float alpha)
{
    Lock lock(mutex);
    for (const auto& entry : tasks) {
        if (entry.second->wbs == wbs) {
            setGroupAlpha(entry.second.get(), clampAlpha(alpha));
            return;
        }
    }
}

void ProgressControl::setAllAlpha(float alpha)
{
    Lock lock(mutex);
    for (const auto& entry : tasks)
        setGroupAlpha(entry.second.get(), clampAlpha(alpha));
}
