#pragma once

#include "kits/ScheduleTask.h"
#include "kits/ElementLayers.h"

#include <osg/Group>
#include <osg/NodeCallback>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

// The construction-schedule player: holds a BIM model as its only child, knows the schedule's
// tasks and which element geodes belong to each, and shows the model on a date: elements of
// each task hidden, shown or tinted by the task's state in plan, actual or compare mode.
//
// Every operation takes the control's recursive lock. setToday fires the three callbacks with
// that lock held, on the calling thread (the render thread during playback, the caller's for
// script calls): receivers must not wait for another thread. Assign the callbacks while no
// other thread drives the control.
class ProgressControl : public osg::Group {
public:
    using TextCallback = std::function<void(const std::string&)>;
    using ProgressCallback =
        std::function<void(const std::string&, const std::string&, const std::string&)>;
    // Seconds of a monotonic clock; the osg::Timer clock unless a test gives another.
    using Clock = std::function<double()>;

    // The frame callback: runs frameFunction each update traversal; when it returns false the
    // model below is not updated in that traversal.
    class TimerCallback : public osg::NodeCallback {
    public:
        std::function<bool()> frameFunction;
        void operator()(osg::Node* node, osg::NodeVisitor* nv) override;
    };

    // One task. Never attached to the scene: its children are the task's element geodes, which
    // stay where they are in the model and may belong to several tasks.
    class ProgressControlGroup : public osg::Group, public schedule::Task {
    public:
        ProgressControlGroup() = default;

    protected:
        ~ProgressControlGroup() override;

    private:
        friend class ProgressControl;
        std::uint32_t _index = 0;  // place in WBS order
    };

    using TaskMap = std::map<std::string, osg::ref_ptr<ProgressControlGroup>, schedule::WbsLess>;

    // A control over `model` with the tasks of the task document that own at least one element
    // of the link document. flags: 1 reads plan dates, 2 actual dates. The range spans the
    // tasks' dates and the model shows its end in plan mode. Null for a null model or for
    // documents that are not JSON of the expected shape. No reference is taken.
    static ProgressControl* create(osg::Node* model, const std::string& tasks,
                                   const std::string& links, int flags, bool unused = true);

    // Overwrites notes and (by flags) dates of the existing tasks; shown at the next setToday.
    // False, and nothing changed, for a document that is not JSON of the expected shape.
    bool loadTasks(const std::string& tasks, int flags);

    // Earliest start and latest finish over the tasks, by flags; empty when none.
    void getRange(std::string& start, std::string& end, int flags);
    // Sets the playback range (swapped when reversed) and shows its end.
    void setRange(const std::string& start, const std::string& end);

    void start();
    void pause(bool paused);
    void stop();
    int getState();

    void setSpeed(double daysPerSecond);  // taken only when greater than 0
    double getSpeed();
    void setLoop(bool loop);
    bool getLoop();
    void setMode(int mode);  // takes effect at the next setToday
    int getMode();

    // Shows the schedule on `date` and fires the callbacks. A date is stored normalised
    // ("2017-3-5" becomes "2017-03-05"); any other text as given.
    void setToday(const std::string& date);
    std::string getToday();

    // Fades the first task whose WBS text equals `wbs` exactly, or every task (alpha 0..1).
    void setChildAlpha(const std::string& wbs, float alpha);
    void setAllAlpha(float alpha);

    void setClock(Clock clock);

    // Read access for owners and tests.
    const TaskMap& getTasks() const { return tasks; }
    ProgressControlGroup* findTask(const std::string& wbs);  // by WBS order
    void getRangeDates(std::string& start, std::string& end);  // the stored playback range

    TextCallback infoCallback;      // date caption and info lines
    TextCallback notesCallback;     // notes lines
    ProgressCallback progressCallback;  // today, plan in-progress WBS list, actual in-progress list

protected:
    ProgressControl();
    ~ProgressControl() override;

    // One playback step; false when the step passed the range end.
    bool onFrame();

    void setGroupNodeMask(ProgressControlGroup* group, osg::Node::NodeMask mask);
    void setGroupColorMode(ProgressControlGroup* group, int tintMode);
    void setGroupAlpha(ProgressControlGroup* group, float alpha);

private:
    void showDate(const std::string& date);
    double now() const;

    // A member read or written under the control's lock.
    template <class T>
    T locked(const T& member)
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        return member;
    }
    template <class T>
    void setLocked(T& member, const T& value)
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        member = value;
    }

    // What a date last did to one task's elements: `set` false when nothing was done.
    struct Applied {
        bool set = false;
        bool visible = false;
        int tint = 0;
        std::uint32_t order = 0;  // its place among the date's actions
    };

    // The ranks of what a date was shown with.
    struct Shown {
        int today = 0, rangeStart = 0, rangeEnd = 0;
        int mode = 0;
    };
    struct Boundary {
        int rank;
        std::uint32_t task;
    };

    // An element's new look, waiting for the others of the same date so that their nodes can be
    // fetched from memory ahead of their writes.
    struct PendingLook {
        osg::Node* node;
        bool visible;
        int tint;
    };

    void indexDates();
    int dateRank(const std::string& date) const;
    std::uint32_t actionOrder(std::size_t task, bool out, schedule::TaskClass c) const;
    bool stepDate(const Shown& shown);  // false: too many tasks change, sort them all
    void showWholeDate(const Shown& shown);
    // Gives the task's elements their look, now or (from a step) with the date's others.
    // inOrder: the tasks come in WBS order, their elements in the order of _taskNodes.
    void applyTask(std::uint32_t task, const Applied& now, std::vector<osg::Node*>& shared, bool inOrder = false);
    void applyPending();
    void settleShared(std::vector<osg::Node*>& shared);
    void settleSharedElement(osg::Node& node);
    void sendTexts(const std::vector<schedule::LineRef>& lines, const std::vector<std::uint32_t>& notes,
                   const std::vector<std::uint32_t>& planInProgress,
                   const std::vector<std::uint32_t>& actualInProgress);
    // The tasks under way after a step, in WBS order: all of them, or the last `last`, or the
    // last `last` of those with notes.
    std::vector<std::uint32_t> underWay(std::size_t last = SIZE_MAX, bool withNotes = false) const;
    void setUnderWay(std::uint32_t task, bool on);

    osg::ref_ptr<TimerCallback> timerCallback;
    TaskMap tasks;
    int state = 0;  // 0 stopped, 1 playing, 2 paused
    int mode = schedule::PlanMode;
    bool loop = false;
    double lastTick = 0.0;
    double pauseTick = 0.0;
    double speed = 10.0;
    std::string rangeStart, rangeEnd, today;
    std::recursive_mutex mutex;

    Clock _clock;
    // A date step touches only the elements whose tasks changed: the tasks in WBS order, what
    // the last date did to each, and every date of the tasks ranked once, so that sorting the
    // tasks on a date compares integers.
    struct Ranks {
        int startP = -1, finishP = -1, startA = -1, finishA = -1;  // -1 for an empty date
    };
    // What a date step reads and writes of one task, in one cache line: a step meets its tasks
    // in date order, all over the table.
    struct alignas(64) TaskState {
        Ranks ranks;
        Applied applied;                   // what the last date did to its elements
        std::uint32_t first = 0, end = 0;  // its elements in _taskNodes
        std::uint32_t stamp = 0;           // the last step that looked at it
        schedule::TaskClass shown = schedule::TaskClass::NotStarted;  // in the half last shown
        bool planOut = false, actualOut = false;  // a half outside the range when last sorted
        bool demolition = false;
        bool hasShared = false;  // it has elements that other tasks share
    };
    std::vector<ProgressControlGroup*> _order;
    std::vector<TaskState> _taskState;
    std::vector<Applied> _next;
    std::unordered_map<const osg::Node*, std::vector<std::uint32_t>> _sharedBy;  // element -> tasks
    // The elements of all tasks side by side, in WBS order; the task groups keep them alive.
    std::vector<osg::Node*> _taskNodes;
    static constexpr std::size_t kPendingBatch = 4096;
    static constexpr std::size_t kAhead = 16;  // elements fetched ahead of their turn
    std::vector<PendingLook> _pending;  // room for a batch; the first _pendingCount wait
    std::size_t _pendingCount = 0;
    bool _datesIndexed = false;
    std::vector<std::string> _dates;  // distinct task dates, sorted
    std::vector<schedule::TaskDay> _days;
    schedule::DayDecision _decision;
    // For a step in plan or actual mode: the tasks under way, and the task dates sorted by rank.
    bool _stepValid = false;
    Shown _shown;
    std::vector<std::uint64_t> _underWay;   // one bit per task, WBS order
    std::vector<std::uint64_t> _hasNotes;   // one bit per task with notes
    std::vector<Boundary> _startsP, _finishesP, _startsA, _finishesA;
    std::vector<std::uint32_t> _touched;    // the tasks a step looks at
    std::uint32_t _stampNow = 0;
};
