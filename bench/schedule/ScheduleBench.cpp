// Schedule playback on a large generated model: the day step and a whole playback of
// ProgressControl (one shared program per tint mode, only changed elements touched) against the
// straightforward form that gives every tinted element a program of its own on every step.
//
//   schedule_bench [--quick]     full scale: 100,000 elements, 10,000 tasks, one year

#include "kits/ProgressControl.h"
#include "kits/ScheduleDate.h"
#include "kits/ScheduleTask.h"
#include "kits/ScheduleTint.h"

#include "support/BenchSupport.h"

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/NodeVisitor>
#include <osg/Program>
#include <osgUtil/UpdateVisitor>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

using skyvue::bench::Clock;
using skyvue::bench::secondsSince;

struct Scale {
    int elements;
    int tasks;
    int days;
};

const char* const kStart = "2017-01-01";

osg::ref_ptr<osg::Group> makeModel(int elements)
{
    // Elements share one small geometry: the schedule only ever touches geodes.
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

// Tasks start spread over the year and last 5 to 34 days; each owns an equal share of elements.
void makeDocuments(const Scale& s, std::string& tasks, std::string& links)
{
    tasks = "[";
    links = "{";
    const int per = s.elements / s.tasks;
    for (int t = 0; t < s.tasks; ++t) {
        const std::string wbs = std::to_string(t / 100 + 1) + "." + std::to_string(t % 100 + 1);
        const std::int64_t begin = static_cast<std::int64_t>(t) * (s.days - 35) / s.tasks;
        tasks += std::string(t ? "," : "") + "{\"wbs\":\"" + wbs + "\",\"name\":\"task " +
                 std::to_string(t) + "\",\"startP\":\"" + schedule::addDays(kStart, begin) +
                 "\",\"finishP\":\"" + schedule::addDays(kStart, begin + 5 + t % 30) + "\"}";
        links += std::string(t ? "," : "") + "\"" + wbs + "\":[";
        for (int e = 0; e < per; ++e)
            links += std::string(e ? "," : "") + std::to_string(t * per + e);
        links += "]";
    }
    tasks += "]";
    links += "}";
}

std::size_t distinctPrograms(osg::Node* model)
{
    struct Collect : osg::NodeVisitor {
        Collect() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
        void apply(osg::Node& node) override
        {
            if (const osg::StateSet* ss = node.getStateSet())
                if (const osg::StateAttribute* p = ss->getAttribute(osg::StateAttribute::PROGRAM))
                    programs.insert(p);
            traverse(node);
        }
        std::set<const osg::StateAttribute*> programs;
    } collect;
    model->accept(collect);
    return collect.programs.size();
}

// The straightforward step: every treated task's elements get their state reset and, when
// tinted, a program and shader of their own.
class PerElementForm {
public:
    explicit PerElementForm(ProgressControl* control)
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
                if (a.tint != schedule::kKeepTint)
                    tint(child->getOrCreateStateSet(), a.tint);
            }
        }
    }

private:
    static void tint(osg::StateSet* ss, int mode)
    {
        ss->removeAttribute(osg::StateAttribute::PROGRAM);
        ss->removeMode(GL_BLEND);
        ss->removeMode(GL_DEPTH_TEST);
        ss->setRenderBinToInherit();
        if (mode == 0)
            return;
        osg::ref_ptr<osg::Program> program = new osg::Program;
        program->addShader(new osg::Shader(osg::Shader::FRAGMENT, schedule::tintShaderSource(mode)));
        ss->setAttributeAndModes(program.get(), osg::StateAttribute::ON | osg::StateAttribute::OVERRIDE);
        ss->setMode(GL_BLEND, osg::StateAttribute::ON | osg::StateAttribute::OVERRIDE);
        ss->setMode(GL_DEPTH_TEST, osg::StateAttribute::OFF | osg::StateAttribute::OVERRIDE);
        ss->setRenderBinDetails(11, "RenderBin");
    }

    std::vector<osg::Group*> groups;
    std::vector<const schedule::Task*> values;
};

struct Figures {
    double stepMs = 0;
    double playbackS = 0;
    std::size_t programs = 0;
    int steps = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    const bool quick = skyvue::bench::quickMode(argc, argv);
    const Scale scale = quick ? Scale{2000, 200, 120} : Scale{100000, 10000, 365};
    std::printf("schedule playback: %d elements, %d tasks, %d days%s\n", scale.elements, scale.tasks,
                scale.days, quick ? " (quick)" : "");

    std::string tasks, links;
    makeDocuments(scale, tasks, links);
    osg::ref_ptr<osg::Group> modelA = makeModel(scale.elements);
    osg::ref_ptr<osg::Group> modelB = makeModel(scale.elements);

    auto t0 = Clock::now();
    osg::ref_ptr<ProgressControl> shared = ProgressControl::create(modelA.get(), tasks, links, 1, true);
    const double createS = secondsSince(t0);
    osg::ref_ptr<ProgressControl> baseline = ProgressControl::create(modelB.get(), tasks, links, 1, true);
    if (!shared || !baseline) {
        std::fprintf(stderr, "create failed\n");
        return 1;
    }
    std::string rangeStart, rangeEnd;
    shared->getRangeDates(rangeStart, rangeEnd);
    std::printf("create: %.3f s, %zu tasks linked, range %s .. %s\n", createS, shared->getTasks().size(),
                rangeStart.c_str(), rangeEnd.c_str());

    // Day steps through the middle of the year, where many tasks are under way.
    const int stepDays = quick ? 10 : 60;
    const std::string mid = schedule::addDays(rangeStart, scale.days / 2);
    Figures a, b;
    t0 = Clock::now();
    for (int d = 0; d < stepDays; ++d)
        shared->setToday(schedule::addDays(mid, d));
    a.stepMs = secondsSince(t0) * 1000.0 / stepDays;
    a.programs = distinctPrograms(modelA.get());

    PerElementForm naive(baseline.get());
    t0 = Clock::now();
    for (int d = 0; d < stepDays; ++d)
        naive.setToday(schedule::addDays(mid, d), rangeStart, rangeEnd);
    b.stepMs = secondsSince(t0) * 1000.0 / stepDays;
    b.programs = distinctPrograms(modelB.get());

    // Whole playback: one day per frame through the update traversal, on a clock of our own.
    double now = 0.0;
    shared->setClock([&now] { return now; });
    shared->setSpeed(10.0);
    shared->start();
    osgUtil::UpdateVisitor uv;
    t0 = Clock::now();
    while (shared->getState() == 1) {
        now += 0.125;  // 1.25 days a frame at speed 10: one day step each, exactly
        shared->accept(uv);
        ++a.steps;
    }
    a.playbackS = secondsSince(t0);

    t0 = Clock::now();
    for (std::string day = rangeStart; !(rangeEnd < day); day = schedule::addDays(day, 1)) {
        naive.setToday(day, rangeStart, rangeEnd);
        ++b.steps;
    }
    b.playbackS = secondsSince(t0);

    std::printf("%-28s %12s %14s %10s\n", "", "step (ms)", "playback (s)", "programs");
    std::printf("%-28s %12.3f %14.3f %10zu\n", "shared programs", a.stepMs, a.playbackS, a.programs);
    std::printf("%-28s %12.3f %14.3f %10zu\n", "program per element", b.stepMs, b.playbackS, b.programs);
    std::printf("ratio per-element / shared: step %.1fx, playback %.1fx, programs %.0fx\n",
                b.stepMs / a.stepMs, b.playbackS / a.playbackS,
                a.programs ? double(b.programs) / double(a.programs) : 0.0);
    std::printf("playback frames: %d (shared), %d (per element); peak memory %.1f MB\n", a.steps, b.steps,
                skyvue::bench::peakResidentMiB());
    return 0;
}
