// Every call that reads by URL, against a server that accepts and never answers: a call waits
// for it one time-out in all, however many reads the call makes of it. Run by a test that
// starts the server: host.args are its address and the time-out in seconds.
host.include("checks.js");

var BASE = host.args[0];
var TIMEOUT_MS = Number(host.args[1]) * 1000;
var TASKS = '[{"wbs": "1", "name": "walls", "startP": "2017-03-01", "finishP": "2017-03-10"}]';
var LINKS = '{"1": [1002]}';

var p = host.create({width: 160, height: 120});
var o = p.object();
check(p.waitFrames(2), "frames after the attach");

var calls = [
    ["loadfile", function () { o.loadfile(BASE + "/model.osgt"); }],
    ["loadProgressControl", function () { o.loadProgressControl(BASE + "/schedule.osgt", TASKS, LINKS); }],
    ["loadProgressControlToEarth", function () {
        o.loadProgressControlToEarth(BASE + "/earth-schedule.osgt", TASKS, LINKS, 8.5, 47.3, 408, 0, 0, 0);
    }],
    ["loadearthmodel", function () { o.loadearthmodel(BASE + "/globe-model.osgt"); }],
    ["loadearthfile", function () { o.loadearthfile(BASE + "/map.earth"); }],
    ["addbackground", function () { o.addbackground(BASE + "/background.png"); }],
    ["addSkyBox", function () { o.addSkyBox(BASE + "/sky/"); }],
];
// A second try of the same server would take the call past two time-outs; what the call does
// besides waiting (a frame's hand-over among it) stays well below one.
for (var i = 0; i < calls.length; ++i) {
    var started = Date.now();
    calls[i][1]();
    var took = Date.now() - started;
    console.log(calls[i][0] + " waited " + took + " ms");
    check(took < 1.9 * TIMEOUT_MS, calls[i][0] + " waited " + took + " ms against a time-out of " + TIMEOUT_MS + " ms");
}
check(p.waitFrames(2), "frames after the calls");
