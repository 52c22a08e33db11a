// A storm of script calls from the page while the render thread draws frames, plays a schedule
// and pages the sample building's cells in; then the window goes and comes back mid-storm.
// Run under ThreadSanitizer too (label "threaded"): any unguarded hand-over shows there.
host.include("common.js");
function getAttr() {}
function modelPsotion() {}

var p = host.create({width: 400, height: 300});
var o = p.object();
check(p.waitFrames(2), "frames");
o.loadfile(PAGED);
check(o.loadProgressControl(BUILDING, encodeURIComponent(TASKS), encodeURIComponent(LINKS)), "schedule");
var dates = 0;
o.ondateChanged = function () { ++dates; };
o.setProgressControlSpeed(30);
o.setProgressControlLoop(true);
o.startProgressControl();
o.loadearthfile(data + "/globe.earth");

var calls = [
    function (i) { o.setModelVisible("BuildingA", "Door", i % 2 === 0); },
    function (i) { o.getModelSelects(); },
    function (i) { o.switchModelSelector(i % 3 === 0); },
    function (i) { o.querymodelid(i % 4 === 0); },
    function (i) { o.querymodelinfo(i % 5 === 0); },
    function (i) { o.setviewpoint(i + ",1,2"); o.getviewpoint(); },
    function (i) { o.setProgressControlToday("2017-03-" + (10 + i % 20)); },
    function (i) { o.getProgressControlRange(); o.getProgressControlState(); },
    function (i) { o.pauseProgressControl(i % 2 === 0); },
    function (i) { o.setProgressControlChildrenAlpha("1,2", (i % 10) / 10); },
    function (i) { o.home(); },
    function (i) { o.selectmaniupltor(i % 2 ? "1" : "2"); },
    function (i) { o.clearModelSelector(); },
    function (i) { o.echo(i); },
];

function storm(rounds, withInput) {
    var start = p.attached() ? p.frames() : 0;
    for (var i = 0; i < rounds; ++i) {
        calls[i % calls.length](i);
        if (withInput && i % 25 === 0)
            p.click(200 + i % 50, 150, 0);
        if (i % 40 === 0)
            host.wait(5);
    }
    return p.attached() ? p.frames() - start : 0;
}

var shown = storm(600, true);
check(shown > 0, "frames went on during the storm (" + shown + ")");
check(dates > 0, "playback fired date events meanwhile");

p.detach();
storm(calls.length * 3, false);
p.attach();
check(p.waitFrames(2), "frames after the second attach");
o.loadfile(PAGED);
storm(200, true);
check(p.waitFrames(2), "frames after the last storm");
console.log("frames " + p.frames() + ", date events " + dates);
