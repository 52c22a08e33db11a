// The schedule's date reaches the page as "ondateChanged" (today, plan list, actual list), on the
// page's thread, whether the page set the date or playback moved it.
host.include("common.js");

var p = host.create({width: 320, height: 240});
var o = p.object();
check(p.waitFrames(1), "frames");
var events = [];
o.ondateChanged = function (today, plan, actual) {
    events.push([today, plan, actual]);
    // Script calls from the handler, one of them waiting for a frame, must not stall playback.
    eq(o.getProgressControlToday() !== undefined, true, "today from the handler");
    o.setModelVisible("BuildingA", "Door", true);
};
check(o.loadProgressControl(BUILDING, encodeURIComponent(TASKS), encodeURIComponent(LINKS)), "the schedule loads");

// Plan in-progress list for a date well inside or outside the tasks (no boundary dates).
function planList(today) {
    return TASK_TABLE.filter(function (t) { return t[1] < today && today < t[2]; })
        .map(function (t) { return t[0]; }).sort().join(",");
}
function boundary(today) {
    return TASK_TABLE.some(function (t) { return t[1] === today || t[2] === today; });
}

// Dates set by the page.
var set = [["2017-03-05", "1"], ["2017-03-09", "1,3"], ["2017-03-20", "2"], ["2017-02-01", ""]];
for (var i = 0; i < set.length; ++i) {
    var n = events.length;
    check(o.setProgressControlToday(set[i][0]), "today set");
    check(waitFor(function () { return events.length > n; }), "an event for " + set[i][0]);
    var e = events[events.length - 1];
    eq(e.join("|"), [set[i][0], set[i][1], ""].join("|"), "ondateChanged for " + set[i][0]);
    eq(planList(set[i][0]), set[i][1], "the page's own reckoning agrees");
}

// Playback: the render thread moves the date, the events arrive in date order.
o.setProgressControlRange("2017-03-01", "2017-03-31");
o.setProgressControlSpeed(3);
host.wait(100);
var first = events.length;
check(o.startProgressControl(), "playback starts");
check(waitFor(function () { return events.length >= first + 3; }, 30000), "events during playback");
o.stopProgressControl();
var played = events.slice(first);
for (var k = 0; k < played.length; ++k) {
    var today = played[k][0];
    check(/^2017-03-\d\d$/.test(today), "a date of the range: " + today);
    if (k > 0)
        check(played[k - 1][0] <= today, "dates in order: " + played[k - 1][0] + " then " + today);
    if (!boundary(today))
        eq(played[k][1], planList(today), "plan list on " + today);
    eq(played[k][2], "", "no actual dates, no actual list");
}

// After the window goes, the schedule's event is withdrawn with the engine.
o.startProgressControl();
p.waitFrames(3);
p.detach();
host.wait(200);
var after = events.length;
host.wait(300);
eq(events.length, after, "no events after the detach");
eq(o.setProgressControlToday("2017-03-05"), false, "no schedule without an engine");
