// Schedule playback on a large generated model: what a date step costs when few elements change
// and when many do, what a jump across the whole range costs, and what the schedule adds to the
// model's memory. The same control and model are then stepped the straightforward way, every
// task's elements given their look again on every date, to show what touching only the changed
// elements saves.
//
//   schedule_bench [--quick] [elements]   default 1,000,000 elements; one task per 10 elements
//
// Targets (full run): a one-day step <= 5 ms, a jump across the whole range <= 100 ms, heap in
// use with the schedule <= 1.5x the model's alone. A missed target exits with status 1.

#include "kits/ElementLayers.h"
#include "kits/ProgressControl.h"
#include "kits/ScheduleDate.h"
#include "kits/ScheduleTask.h"

#include "support/BenchSupport.h"

#include <osg/Geode>
#include <osg/Geometry>
#include <osgUtil/UpdateVisitor>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using skyvue::bench::Clock;
using skyvue::bench::median;
using skyvue::bench::secondsSince;

constexpr double kStepTargetMs = 5.0;
constexpr double kJumpTargetMs = 100.0;
constexpr double kMemoryTarget = 1.5;

const char* const kStart = "2017-01-01";
constexpr int kDays = 365;
// A fortnight in the middle of the year where no task starts or ends.
constexpr int kQuietFrom = 170, kQuietDays = 14;

// Heap bytes in use (the bench allocates on one thread, so the main arena is all of it).
double heapMiB()
{
    const struct mallinfo2 m = mallinfo2();
    return double(m.uordblks + m.hblkhd) / (1024.0 * 1024.0);
}

osg::ref_ptr<osg::Group> makeModel(int elements)
{
    // Elements share one small geometry, which keeps the model as small as a model of this many
    // elements can be: the schedule's share of the memory is then the largest it can be.
    osg::ref_ptr<osg::Geometry> quad = osg::createTexturedQuadGeometry(
        osg::Vec3(0, 0, 0), osg::Vec3(1, 0, 0), osg::Vec3(0, 1, 0));
    osg::ref_ptr<osg::Group> model = new osg::Group;
    for (int i = 0; i < elements; ++i) {
        osg::ref_ptr<osg::Geode> geode = new osg::Geode;
        geode->setName("Element [" + std::to_string(i) + "]");
        geode->addDrawable(quad.get());
        model->addChild(geode);
    }
    return model;
}

// A day of the year on which tasks may start or finish: never inside the quiet fortnight.
int busyDay(long long n)
{
    const int day = int(n % (kDays - kQuietDays - 1));
    return day < kQuietFrom ? day : day + kQuietDays;
}

// Tasks last 1 to 30 days and own an equal share of the elements; one day in ten a
// milestone starts many tasks at once.
void makeDocuments(int elements, int tasks, std::string& taskText, std::string& linkText)
{
    taskText = "[";
    linkText = "{";
    const int per = elements / tasks;
    for (int t = 0; t < tasks; ++t) {
        const std::string wbs = std::to_string(t / 100 + 1) + "." + std::to_string(t % 100 + 1);
        const int begin = t % 7 == 0 ? busyDay((t / 7) % 33 * 10) : busyDay(t * 7919LL % kDays);
        int end = std::min(begin + 1 + t % 30, kDays - 1);
        if (begin < kQuietFrom && end >= kQuietFrom)
            end = kQuietFrom - 1;
        taskText += std::string(t ? "," : "") + "{\"wbs\":\"" + wbs + "\",\"name\":\"task " +
                    std::to_string(t) + "\",\"startP\":\"" + schedule::addDays(kStart, begin) +
                    "\",\"finishP\":\"" + schedule::addDays(kStart, end) + "\"}";
        linkText += std::string(t ? "," : "") + "\"" + wbs + "\":[";
        for (int e = 0; e < per; ++e)
            linkText += std::string(e ? "," : "") + std::to_string(t * per + e);
        linkText += "]";
    }
    taskText += "]";
    linkText += "}";
}

// What an element shows: its mask and the layer its schedule gives it.
struct Seen {
    osg::Node::NodeMask mask;
    const osg::StateSet* layer;
    bool operator!=(const Seen& o) const { return mask != o.mask || layer != o.layer; }
};

class Observer {
public:
    explicit Observer(osg::Group* model) : _model(model), _seen(model->getNumChildren()) { count(); }

    // Elements whose look changed since the last call.
    std::size_t count()
    {
        std::size_t changed = 0;
        for (unsigned i = 0; i < _model->getNumChildren(); ++i) {
            const osg::Node* node = _model->getChild(i);
            const Seen now{node->getNodeMask(), elementlayers::scheduleStateSet(*node)};
            changed += now != _seen[i];
            _seen[i] = now;
        }
        return changed;
    }

    // The bench's own bookkeeping, left out of the schedule's memory.
    double bytes() const { return double(_seen.capacity() * sizeof(Seen)); }

private:
    osg::Group* _model;
    std::vector<Seen> _seen;
};

// The straightforward step: every treated task's elements get their mask and look again.
class EveryElementForm {
public:
    explicit EveryElementForm(ProgressControl* control)
    {
        for (const auto& entry : control->getTasks()) {
            groups.push_back(entry.second.get());
            values.push_back(entry.second.get());
        }
    }

    void setToday(const std::string& today, const std::string& rangeStart, const std::string& rangeEnd)
    {
        const schedule::DayPlan day = schedule::planDay(values, schedule::PlanMode, today, rangeStart, rangeEnd);
        for (const schedule::TaskAction& a : day.actions) {
            osg::Group* group = groups[a.task];
            for (unsigned i = 0; i < group->getNumChildren(); ++i) {
                osg::Node* child = group->getChild(i);
                child->setNodeMask(a.visible ? ~0u : 0u);
                if (a.tint != schedule::kKeepTint) {
                    elementlayers::ScheduleLook look;
                    look.tint = a.tint;
                    look.blend = a.tint != 0;
                    elementlayers::setScheduleLook(*child, look);
                }
            }
        }
    }

private:
    std::vector<osg::Group*> groups;
    std::vector<const schedule::Task*> values;
};

struct Step {
    double ms;
    std::size_t changed;
};

bool report(const char* what, double figure, double target, const char* unit)
{
    const bool met = figure <= target;
    std::printf("%-44s %10.3f %-3s target <= %g %s  %s\n", what, figure, unit, target, unit,
                met ? "met" : "MISSED");
    return met;
}

}  // namespace

int main(int argc, char** argv)
{
    const bool quick = skyvue::bench::quickMode(argc, argv);
    int elements = quick ? 2000 : 1000000;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--quick") != 0)
            elements = std::max(100, std::atoi(argv[i]));
    const int tasks = std::max(10, elements / 10);
    std::printf("schedule playback: %d elements, %d tasks, %d days, plan mode%s\n", elements, tasks,
                kDays, quick ? " (quick)" : "");

    std::string taskText, linkText;
    makeDocuments(elements, tasks, taskText, linkText);

    // Memory: the model alone, then with its schedule after it has played and jumped.
    const double heap0 = heapMiB();
    osg::ref_ptr<osg::Group> model = makeModel(elements);
    const double heapModel = heapMiB() - heap0;

    auto t0 = Clock::now();
    osg::ref_ptr<ProgressControl> control = ProgressControl::create(model.get(), taskText, linkText, 1, true);
    const double createS = secondsSince(t0);
    if (!control) {
        std::fprintf(stderr, "create failed\n");
        return 1;
    }
    std::string rangeStart, rangeEnd;
    control->getRangeDates(rangeStart, rangeEnd);
    std::printf("create: %.3f s, %zu tasks linked, range %s .. %s\n", createS, control->getTasks().size(),
                rangeStart.c_str(), rangeEnd.c_str());

    // Whole playback, one day a frame through the update traversal on a clock of our own; each
    // step timed alone, the changed elements counted outside the timing.
    // The control shows the range end; start does not redraw, so show the start first to make
    // the first step a one-day step.
    control->setToday(rangeStart);
    Observer observer(model.get());
    double now = 0.0;
    control->setClock([&now] { return now; });
    control->setSpeed(8.0);
    control->start();
    osgUtil::UpdateVisitor uv;
    std::vector<Step> steps;
    while (control->getState() == 1) {
        now += 0.125;  // exactly one day at 8 days a second
        t0 = Clock::now();
        control->accept(uv);
        const double ms = secondsSince(t0) * 1000.0;
        steps.push_back({ms, observer.count()});
    }

    // Jumps across the whole range, both ways.
    std::vector<double> jumps;
    std::size_t jumpChanged = 0;
    for (int i = 0; i < (quick ? 2 : 6); ++i) {
        t0 = Clock::now();
        control->setToday(i % 2 ? rangeEnd : rangeStart);
        jumps.push_back(secondsSince(t0) * 1000.0);
        jumpChanged = std::max(jumpChanged, observer.count());
    }
    control->setToday(schedule::addDays(rangeStart, kDays / 3));
    const double heapWith = heapMiB() - heap0 - observer.bytes() / (1024.0 * 1024.0);

    std::vector<double> quiet, busy, all;
    std::size_t busyChanged = 0, maxChanged = 0;
    for (const Step& s : steps)
        maxChanged = std::max(maxChanged, s.changed);
    for (const Step& s : steps) {
        all.push_back(s.ms);
        if (s.changed == 0)
            quiet.push_back(s.ms);
        else if (s.changed * 4 >= maxChanged) {
            busy.push_back(s.ms);
            busyChanged += s.changed;
        }
    }
    const double busyPer = busy.empty() ? 0.0 : double(busyChanged) / double(busy.size());

    // The straightforward form over the same control and model, on busy days.
    EveryElementForm every(control.get());
    std::vector<double> everyMs;
    const int everyDays = quick ? 5 : 20;
    for (int d = 0; d < everyDays; ++d) {
        const std::string day = schedule::addDays(rangeStart, 30 + d);
        t0 = Clock::now();
        every.setToday(day, rangeStart, rangeEnd);
        everyMs.push_back(secondsSince(t0) * 1000.0);
    }
    std::vector<double> sameMs;
    control->setToday(schedule::addDays(rangeStart, 29));
    for (int d = 0; d < everyDays; ++d) {
        t0 = Clock::now();
        control->setToday(schedule::addDays(rangeStart, 30 + d));
        sameMs.push_back(secondsSince(t0) * 1000.0);
    }

    const double quietMs = median(quiet), busyMs = median(busy), stepMs = median(all);
    std::printf("\n%zu one-day steps: %zu with no element changing, %zu busy (%.0f elements changing on "
                "average, at most %zu)\n",
                steps.size(), quiet.size(), busy.size(), busyPer, maxChanged);
    std::printf("%-44s %10.3f ms\n", "quiet step (median)", quietMs);
    std::printf("%-44s %10.3f ms  (%.0f ns per changed element)\n", "busy step (median)", busyMs,
                busyPer > 0 ? busyMs * 1e6 / busyPer : 0.0);
    const auto slowest = std::max_element(all.begin(), all.end()) - all.begin();
    std::printf("%-44s %10.3f ms  (day %td, %zu elements changing)\n", "slowest step", all[slowest],
                slowest + 1, steps[slowest].changed);
    std::printf("%-44s %10.3f ms  (%zu elements changing)\n", "jump across the range (median)", median(jumps),
                jumpChanged);
    std::printf("%-44s %10.3f ms\n", "every element given its look (median)", median(everyMs));
    std::printf("%-44s %10.3f ms\n", "changed elements only, same days (median)", median(sameMs));
    std::printf("ratio every element / changed only: %.1fx\n", median(everyMs) / median(sameMs));
    std::printf("heap: model %.1f MiB, model with schedule %.1f MiB, ratio %.2f; peak resident %.1f MiB\n\n",
                heapModel, heapWith, heapWith / heapModel, skyvue::bench::peakResidentMiB());

    bool met = true;
    met &= report("one-day step (median of all)", stepMs, kStepTargetMs, "ms");
    met &= report("busy one-day step (median)", busyMs, kStepTargetMs, "ms");
    met &= report("jump across the whole range (median)", median(jumps), kJumpTargetMs, "ms");
    met &= report("heap with schedule / without", heapWith / heapModel, kMemoryTarget, "x");
    // Leave without tearing the model down: a million geodes leaving the parent list of their
    // one shared geometry would take longer than the whole bench.
    std::fflush(stdout);
    std::_Exit(quick || met ? 0 : 1);
}
