// Checks shared by the script-object pages. A failed check throws, which fails the page.
// Every page gets the fixture folder as its first argument.
var data = host.args[0];

function show(v) {
    return typeof v === "string" ? "\"" + v + "\"" : String(v);
}

function check(cond, what) {
    if (!cond)
        throw new Error("check failed: " + what);
}

function eq(actual, expected, what) {
    check(actual === expected, what + ": " + show(actual) + ", expected " + show(expected));
}

// The call's error message, or null when it raised none.
function errorOf(fn) {
    try {
        fn();
    } catch (e) {
        return e.message;
    }
    return null;
}

function count(lines, text) {
    var n = 0;
    for (var i = 0; i < lines.length; ++i)
        if (lines[i] === text)
            ++n;
    return n;
}

// Lines written after the first `from` lines.
function linesAfter(inst, from) {
    return inst.console().slice(from);
}

// Pumps the page until cond() holds; whether it did within the time.
function waitFor(cond, ms) {
    var until = Date.now() + (ms || 20000);
    while (!cond()) {
        if (Date.now() > until)
            return false;
        host.wait(20);
    }
    return true;
}

// The schedule of the fixture building: task "1" (the door 1234) in early March 2017, task "2"
// (the wall 1002 and the slab 77) in the rest of March, task "3" (the annex door 555) across
// their turn. Pages pass them percent-encoded.
var TASK_TABLE = [["1", "2017-03-01", "2017-03-10"], ["2", "2017-03-11", "2017-03-31"],
                  ["3", "2017-03-08", "2017-03-12"]];
var TASKS = JSON.stringify(TASK_TABLE.map(function (t) {
    return {wbs: t[0], name: "task " + t[0], startP: t[1], finishP: t[2]};
}));
var LINKS = '{"1": [1234], "2": [1002, 77], "3": [555]}';
var BUILDING = data + "/building.osgt";
var PAGED = data + "/paged/building.osgb";
