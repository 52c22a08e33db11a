// Schedule playback on large generated models: what a date step costs per element whose look
// changes, at two model sizes (the cost must stay flat as the model grows), the slowest step of
// the whole year, what a jump across the whole range costs, and what the schedule adds to the
// model's memory. The same control and model are then stepped the straightforward way, every
// task's elements given their look again on every date, to show what touching only the changed
// elements saves.
//
//   schedule_bench [--quick] [elements]   default 1,000,000 elements, compared with a model of a
//                                         tenth of that; one task per 10 elements (below some
//                                         100,000 elements a step's fixed part outweighs its
//                                         elements, and the per-element targets do not apply)
//
// Every changed element's node must be reached, and what the machine's memory charges for that
// grows as the model outgrows the caches: a bare walk over the same elements, measured in the
// same run, is the baseline of the per-element figures.
//
// Targets: the slowest one-day step <= 5 ms; the cost per changed element of busy steps at most
// 60 ns above the bare walk's at either size, and growing from a tenth of the model to the whole
// at most 1.5 times as much as the bare walk's; a jump across the whole range <= 100 ms; heap
// with the schedule <= 1.5 times the model's alone.
//
// The year is played several times and every day keeps its fastest time, so that a step that
// another process interrupted does not count as slow; the two sizes take turns, so that a busy
// spell of the machine falls on both. Exits 1 when a target is missed, 2 when a run could not
// start.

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
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using skyvue::bench::Clock;
using skyvue::bench::median;
using skyvue::bench::secondsSince;

// A one-day step, however many elements change, fits in a third of a 60 Hz frame.
constexpr double kStepTargetMs = 5.0;
// The cost of a changed element against a bare walk over the same elements: the schedule's own
// part at either size, and how much faster than the bare walk's it may grow from a tenth of the
// model to the whole.
constexpr double kOwnCostTargetNs = 60.0;
constexpr double kGrowthTarget = 1.5;
// A jump across the whole range changes every element: a few 60 Hz frames at most.
constexpr double kJumpTargetMs = 100.0;
constexpr double kMemoryTarget = 1.5;
constexpr int kElementsPerTask = 10;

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

    // Elements whose look changed since the last call (their indices into `which`, if given).
    std::size_t count(std::vector<std::uint32_t>* which = nullptr)
    {
        std::size_t changed = 0;
        for (unsigned i = 0; i < _model->getNumChildren(); ++i) {
            const osg::Node* node = _model->getChild(i);
            const Seen now{node->getNodeMask(), elementlayers::scheduleStateSet(*node)};
            if (now != _seen[i]) {
                ++changed;
                if (which)
                    which->push_back(i);
            }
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

// Models are kept to the end: a large model leaving the parent list of its one shared geometry
// takes longer than the bench.
std::vector<osg::ref_ptr<osg::Referenced>> g_kept;

// The elements a step changed, in an order as scattered as a step's: tasks shuffled, each
// task's elements (neighbours in the model) together.
std::vector<osg::Node*> scatteredByTask(osg::Group& model, const std::vector<std::uint32_t>& changed,
                                        std::mt19937& random)
{
    std::vector<std::vector<osg::Node*>> tasks;
    std::uint32_t task = UINT32_MAX;
    for (std::uint32_t i : changed) {
        if (i / kElementsPerTask != task) {
            task = i / kElementsPerTask;
            tasks.emplace_back();
        }
        tasks.back().push_back(model.getChild(i));
    }
    std::shuffle(tasks.begin(), tasks.end(), random);
    std::vector<osg::Node*> order;
    for (const auto& elements : tasks)
        order.insert(order.end(), elements.begin(), elements.end());
    return order;
}

volatile unsigned g_zero = 0;
volatile std::size_t g_sink = 0;

// What a step cannot do without, as the machine's memory serves it: reach each changed
// element's node once, fetched a few elements ahead, reading its cull callback and writing its
// node mask (back unchanged).
double bareWalkMs(const std::vector<osg::Node*>& nodes)
{
    const unsigned zero = g_zero;
    std::size_t sink = 0;
    constexpr std::size_t kAhead = 16;
    const auto t0 = Clock::now();
    for (std::size_t k = 0; k < nodes.size(); ++k) {
        if (k + kAhead < nodes.size())
            elementlayers::prefetchLook(nodes[k + kAhead]);
        osg::Node& node = *nodes[k];
        sink += node.getCullCallback() != nullptr;
        node.setNodeMask(node.getNodeMask() ^ zero);
    }
    const double ms = secondsSince(t0) * 1000.0;
    g_sink = sink;
    return ms;
}

// One model size: its schedule, and what it gave.
struct Run {
    int elements = 0;
    bool started = false;
    double createS = 0.0;
    std::vector<double> stepMs;          // per day of the year, the fastest of the plays
    std::vector<std::size_t> changed;    // per day, the elements whose look changed
    double jumpMs[2] = {1e300, 1e300};  // to the range end, to its start: the fastest of the plays
    std::size_t jumpChanged = 0;
    double heap0 = 0.0, heapModel = 0.0, heapWith = 0.0;
    double everyMs = 0.0, sameMs = 0.0;  // the straightforward form against the control
    std::vector<std::vector<osg::Node*>> busyNodes;  // per busy day, its changed elements scattered
    std::vector<double> bareMs;          // per busy day, the bare walk over them: the fastest
    std::vector<osg::Node*> allNodes;    // every element, in the model's order
    double bareAllMs = 1e300;            // the bare walk over all of them: the fastest

    osg::ref_ptr<osg::Group> model;
    osg::ref_ptr<ProgressControl> control;
    std::unique_ptr<Observer> observer;
    std::string rangeStart, rangeEnd;
    double now = 0.0;

    std::size_t slowestDay() const
    {
        return std::size_t(std::max_element(stepMs.begin(), stepMs.end()) - stepMs.begin());
    }
    double slowestMs() const { return stepMs.empty() ? 0.0 : stepMs[slowestDay()]; }

    // Steps where at least a quarter of the busiest step's elements change.
    std::vector<std::size_t> busyDays() const
    {
        const std::size_t most = changed.empty() ? 0 : *std::max_element(changed.begin(), changed.end());
        std::vector<std::size_t> days;
        for (std::size_t d = 0; d < stepMs.size(); ++d)
            if (changed[d] > 0 && changed[d] * 4 >= most)
                days.push_back(d);
        return days;
    }
    // Their time per changed element, in nanoseconds.
    double busyNsPerElement() const
    {
        double ms = 0.0, elements = 0.0;
        for (std::size_t d : busyDays()) {
            ms += stepMs[d];
            elements += double(changed[d]);
        }
        return elements > 0 ? ms * 1e6 / elements : 0.0;
    }
    // The bare walk's over the same elements.
    double bareNsPerElement() const
    {
        double ms = 0.0, elements = 0.0;
        for (std::size_t b = 0; b < busyNodes.size(); ++b) {
            ms += bareMs[b];
            elements += double(busyNodes[b].size());
        }
        return elements > 0 ? ms * 1e6 / elements : 0.0;
    }
    double jumpWorstMs() const { return std::max(jumpMs[0], jumpMs[1]); }
    double jumpNsPerElement() const { return jumpChanged ? jumpWorstMs() * 1e6 / double(jumpChanged) : 0.0; }

    // The model and its schedule; false when the schedule did not come out as made.
    bool setUp(int size)
    {
        elements = size;
        const int tasks = std::max(10, elements / kElementsPerTask);
        std::string taskText, linkText;
        makeDocuments(elements, tasks, taskText, linkText);
        heap0 = heapMiB();
        model = makeModel(elements);
        g_kept.push_back(model);
        heapModel = heapMiB() - heap0;
        const auto t0 = Clock::now();
        control = ProgressControl::create(model.get(), taskText, linkText, 1, true);
        createS = secondsSince(t0);
        if (!control)
            return false;
        g_kept.push_back(control);
        control->getRangeDates(rangeStart, rangeEnd);
        if (control->getTasks().size() != std::size_t(tasks) || rangeStart.empty())
            return false;
        observer = std::make_unique<Observer>(model.get());
        for (unsigned i = 0; i < model->getNumChildren(); ++i)
            allNodes.push_back(model->getChild(i));
        control->setClock([this] { return now; });
        control->setSpeed(8.0);
        return true;
    }

    // The year, one day a frame through the update traversal on a clock of our own; each step
    // timed alone, the changed elements counted outside the timing on the first play.
    void play()
    {
        const bool first = stepMs.empty();
        // The control shows the range end; start does not redraw, so show the start first to
        // make the first step a one-day step.
        control->setToday(rangeStart);
        observer->count();
        control->start();
        osgUtil::UpdateVisitor uv;
        std::vector<std::vector<std::uint32_t>> changedOn;
        for (std::size_t day = 0; control->getState() == 1; ++day) {
            now += 0.125;  // exactly one day at 8 days a second
            const auto t0 = Clock::now();
            control->accept(uv);
            const double ms = secondsSince(t0) * 1000.0;
            if (first) {
                stepMs.push_back(ms);
                changedOn.emplace_back();
                changed.push_back(observer->count(&changedOn.back()));
            } else if (day < stepMs.size()) {
                stepMs[day] = std::min(stepMs[day], ms);
            }
        }
        started = !stepMs.empty();
        if (first) {
            std::mt19937 random(11);
            for (std::size_t d : busyDays())
                busyNodes.push_back(scatteredByTask(*model, changedOn[d], random));
            bareMs.assign(busyNodes.size(), 1e300);
        }
        for (std::size_t b = 0; b < busyNodes.size(); ++b)
            bareMs[b] = std::min(bareMs[b], bareWalkMs(busyNodes[b]));
    }

    // Across the whole range, both ways, from its start.
    void jump()
    {
        control->setToday(rangeStart);
        observer->count();
        for (int i = 0; i < 2; ++i) {
            const auto t0 = Clock::now();
            control->setToday(i % 2 ? rangeStart : rangeEnd);
            jumpMs[i % 2] = std::min(jumpMs[i % 2], secondsSince(t0) * 1000.0);
            jumpChanged = std::max(jumpChanged, observer->count());
        }
        bareAllMs = std::min(bareAllMs, bareWalkMs(allNodes));
    }

    void measureHeap()
    {
        control->setToday(schedule::addDays(rangeStart, kDays / 3));
        heapWith = heapMiB() - heap0 - observer->bytes() / (1024.0 * 1024.0);
    }

    // The straightforward form over the same control and model, on busy days.
    void compareForms()
    {
        EveryElementForm every(control.get());
        std::vector<double> every20, same20;
        for (int d = 0; d < 20; ++d) {
            const auto t0 = Clock::now();
            every.setToday(schedule::addDays(rangeStart, 30 + d), rangeStart, rangeEnd);
            every20.push_back(secondsSince(t0) * 1000.0);
        }
        control->setToday(schedule::addDays(rangeStart, 29));
        for (int d = 0; d < 20; ++d) {
            const auto t0 = Clock::now();
            control->setToday(schedule::addDays(rangeStart, 30 + d));
            same20.push_back(secondsSince(t0) * 1000.0);
        }
        everyMs = median(every20);
        sameMs = median(same20);
    }
};

void describe(const Run& r)
{
    std::size_t quiet = 0;
    for (std::size_t c : r.changed)
        quiet += c == 0;
    std::vector<double> busyMs;
    double busyElements = 0.0;
    for (std::size_t d : r.busyDays()) {
        busyMs.push_back(r.stepMs[d]);
        busyElements += double(r.changed[d]);
    }
    const std::size_t slowest = r.slowestDay();
    std::printf("%d elements, %d tasks: created in %.3f s; %zu one-day steps, %zu with no element changing\n",
                r.elements, std::max(10, r.elements / 10), r.createS, r.stepMs.size(), quiet);
    std::printf("  busy steps: %zu, %.0f elements changing on average, %.3f ms median, %.1f ns per changed "
                "element (the bare walk over them %.1f ns)\n",
                busyMs.size(), busyMs.empty() ? 0.0 : busyElements / double(busyMs.size()), median(busyMs),
                r.busyNsPerElement(), r.bareNsPerElement());
    std::printf("  slowest step: %.3f ms (day %zu, %zu elements changing); median step %.3f ms\n", r.slowestMs(),
                slowest + 1, r.changed[slowest], median(r.stepMs));
    std::printf("  jump across the range: %.3f ms to its end, %.3f ms to its start (%zu elements changing, "
                "%.1f ns each in the slower; the bare walk over every element in model order %.3f ms)\n",
                r.jumpMs[0], r.jumpMs[1], r.jumpChanged, r.jumpNsPerElement(), r.bareAllMs);
    if (r.heapWith > 0.0)
        std::printf("  heap: model %.1f MiB, model with schedule %.1f MiB, ratio %.2f\n", r.heapModel, r.heapWith,
                    r.heapWith / r.heapModel);
}

void report(skyvue::bench::Targets& targets, const char* what, double figure, double target, const char* unit)
{
    std::printf("%-52s %10.3f %-3s target <= %g %s%s\n", what, figure, unit, target, unit,
                targets.check(figure <= target));
}

}  // namespace

int main(int argc, char** argv)
{
    const bool quick = skyvue::bench::quickMode(argc, argv);
    const int elements = int(std::max(1000L, skyvue::bench::countArgument(argc, argv, quick ? 2000 : 1000000)));
    const int small = std::max(100, elements / 10);
    const int plays = quick ? 1 : 3;
    std::printf("schedule playback: %d and %d elements, one task per 10, %d days, plan mode, fastest of %d "
                "plays per day%s\n\n",
                small, elements, kDays, plays, quick ? " (quick)" : "");

    // Both sizes play and jump in turn, so that a busy spell of the machine falls on both.
    Run smallRun, run;
    for (Run* r : {&smallRun, &run})
        if (!r->setUp(r == &run ? elements : small)) {
            return skyvue::bench::setupFailed("the schedule of " + std::to_string(r->elements) +
                                              " elements did not come out as made");
        }
    for (int play = 0; play < plays; ++play)
        for (Run* r : {&smallRun, &run}) {
            r->play();
            r->jump();
        }
    for (Run* r : {&smallRun, &run}) {
        if (!r->started) {
            return skyvue::bench::setupFailed("the schedule of " + std::to_string(r->elements) +
                                              " elements did not play");
        }
        if (r == &run)
            r->measureHeap();  // the smaller model's heap has the larger one's mixed in
        describe(*r);
    }
    run.compareForms();
    std::printf("  every element given its look: %.3f ms, changed elements only: %.3f ms (median of busy "
                "days), ratio %.1fx\n",
                run.everyMs, run.sameMs, run.everyMs / std::max(1e-6, run.sameMs));
    std::printf("  peak resident %.1f MiB\n\n", skyvue::bench::peakResidentMiB());

    const double smallNs = smallRun.busyNsPerElement(), bigNs = run.busyNsPerElement();
    const double smallBare = smallRun.bareNsPerElement(), bigBare = run.bareNsPerElement();
    char line[128];
    skyvue::bench::Targets targets(quick);
    std::snprintf(line, sizeof line, "slowest one-day step, %d elements", elements);
    report(targets, line, run.slowestMs(), kStepTargetMs, "ms");
    std::snprintf(line, sizeof line, "busy step per changed element, %d elements", small);
    std::printf("%-52s %10.1f ns   (bare walk %.1f ns)\n", line, smallNs, smallBare);
    report(targets, "  above the bare walk", smallNs - smallBare, kOwnCostTargetNs, "ns");
    std::snprintf(line, sizeof line, "busy step per changed element, %d elements", elements);
    std::printf("%-52s %10.1f ns   (bare walk %.1f ns)\n", line, bigNs, bigBare);
    report(targets, "  above the bare walk", bigNs - bigBare, kOwnCostTargetNs, "ns");
    const double growth = bigNs / std::max(1e-9, smallNs), bareGrowth = bigBare / std::max(1e-9, smallBare);
    std::printf("%-52s %10.3f x    (bare walk %.3f x)\n", "  growth per changed element (large / small)", growth,
                bareGrowth);
    report(targets, "  growth beyond the bare walk's", growth / std::max(1e-9, bareGrowth), kGrowthTarget, "x");
    std::snprintf(line, sizeof line, "jump across the whole range, %d elements", elements);
    report(targets, line, run.jumpWorstMs(), kJumpTargetMs, "ms");
    std::printf("%-52s %10.3f ms\n", "  a bare walk over every element", run.bareAllMs);
    std::printf("%-52s %10.3f x\n", "  growth per changed element in a jump",
                run.jumpNsPerElement() / std::max(1e-9, smallRun.jumpNsPerElement()));
    report(targets, "heap with schedule / without", run.heapWith / run.heapModel, kMemoryTarget, "x");
    const int code = targets.exitCode();
    // Leave without tearing the models down (see g_kept).
    std::fflush(stdout);
    std::_Exit(code);
}
