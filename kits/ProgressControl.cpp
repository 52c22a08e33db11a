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

ProgressControl::ProgressControl() : _tints(schedule::TintStates::shared())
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
        const std::size_t slot = control->_elements.size();
        control->_elements.push_back(Element{geode.get(), {}});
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

void ProgressControl::showDate(const std::string& date)
{
    Lock lock(mutex);
    today = date;
    std::vector<const schedule::Task*> values;
    std::vector<ProgressControlGroup*> groups;
    values.reserve(tasks.size());
    groups.reserve(tasks.size());
    for (const auto& entry : tasks) {
        values.push_back(entry.second.get());
        groups.push_back(entry.second.get());
    }
    const schedule::DayPlan day = schedule::planDay(values, mode, today, rangeStart, rangeEnd);
    for (const schedule::TaskAction& action : day.actions) {
        ProgressControlGroup* group = groups[action.task];
        setGroupNodeMask(group, action.visible ? ~0u : 0u);
        if (action.tint != schedule::kKeepTint)
            setGroupColorMode(group, action.tint);
    }
    if (infoCallback)
        infoCallback(schedule::infoText(today, day.infoLines));
    if (notesCallback)
        notesCallback(schedule::lastLines(day.notesLines));
    if (progressCallback)
        progressCallback(today, schedule::wbsList(day.planInProgress),
                         schedule::wbsList(day.actualInProgress));
}

void ProgressControl::setGroupNodeMask(ProgressControlGroup* group, osg::Node::NodeMask mask)
{
    for (unsigned i = 0; i < group->getNumChildren(); ++i)
        group->getChild(i)->setNodeMask(mask);
}

void ProgressControl::setGroupColorMode(ProgressControlGroup* group, int tintMode)
{
    for (std::size_t slot : group->_elements) {
        Element& e = _elements[slot];
        schedule::Look look = e.look.look();
        look.tint = tintMode;
        look.blend = tintMode != 0;
        e.look.apply(*e.node, look, *_tints);
    }
}

void ProgressControl::setGroupAlpha(ProgressControlGroup* group, float alpha)
{
    osg::ref_ptr<osg::BlendColor> fade = new osg::BlendColor(osg::Vec4(1.0f, 1.0f, 1.0f, alpha));
    for (std::size_t slot : group->_elements) {
        Element& e = _elements[slot];
        schedule::Look look = e.look.look();
        look.fade = fade;
        look.blend = true;
        e.look.apply(*e.node, look, *_tints);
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
