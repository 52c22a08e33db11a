// Every script method's result in three states of one instance: an engine with the fixture
// building, the same with a schedule on the globe, and after the window detach (no engine).
host.include("common.js");

var p = host.create({width: 480, height: 360});
check(p.waitFrames(2), "frames after the attach");
var o = p.object();
var NONE = undefined;
var VIEW = "0,0,0,0,-90,2e+07";

// [method, arguments, engine + model, + schedule on the globe, no engine]. Rows run in order,
// so a row may rely on the ones above it.
var rows = [
    ["loadfile", [BUILDING], BUILDING, BUILDING, BUILDING],
    ["querymodelid", [true], true, true, true],
    ["querymodelid", [false], false, false, false],
    ["addserveraddress", ["http://127.0.0.1:9/tiles/"], NONE, NONE, NONE],
    ["selectmaniupltor", ["1"], NONE, NONE, NONE],
    ["home", [], NONE, NONE, NONE],
    ["addbackground", [data + "/no-such-image.png"], NONE, NONE, NONE],
    ["addSkyBox", [data + "/no-such-sky"], NONE, NONE, NONE],
    ["marknodehighlight", [data + "/no-such-config.json"], NONE, NONE, NONE],
    ["getviewpoint", [], VIEW, "116.397,39.9087,52.3,0,-90,2e+07", ""],
    ["setviewpoint", ["116.397,39.9087,52.3"], NONE, NONE, NONE],
    ["getviewpoint", [], "116.397,39.9087,52.3,0,-90,2e+07", "116.397,39.9087,52.3,0,-90,2e+07", ""],
    ["querymodelinfo", [false], NONE, NONE, NONE],
    ["loadearthmodel", [data + "/no-such-model.osgt"], NONE, NONE, NONE],
    ["loadProgressControlTasks", [encodeURIComponent(TASKS), 1], false, true, false],
    ["getProgressControlState", [], 0, 0, 0],
    ["getProgressControlMode", [], 0, 1, 0],
    ["setProgressControlMode", [2], false, true, false],
    ["getProgressControlMode", [], 0, 2, 0],
    ["setProgressControlMode", [1], false, true, false],
    ["getProgressControlRange", [], ",", "2017-03-01,2017-03-31", ","],
    ["setProgressControlRange", ["2017-03-05", "2017-03-20"], false, true, false],
    ["setProgressControlToday", ["2017-03-12"], false, true, false],
    ["getProgressControlToday", [], "", "2017-03-12", ""],
    ["getProgressControlSpeed", [], 0, 10, 0],
    ["setProgressControlSpeed", [2.5], false, true, false],
    ["getProgressControlSpeed", [], 0, 2.5, 0],
    ["getProgressControlLoop", [], false, false, false],
    ["setProgressControlLoop", [true], false, true, false],
    ["getProgressControlLoop", [], false, true, false],
    ["startProgressControl", [], false, true, false],
    ["getProgressControlState", [], 0, 1, 0],
    ["pauseProgressControl", [true], false, true, false],
    ["getProgressControlState", [], 0, 2, 0],
    ["stopProgressControl", [], false, true, false],
    ["getProgressControlState", [], 0, 0, 0],
    ["setProgressControlAllAlpha", [0.5], false, true, false],
    ["setProgressControlChildrenAlpha", ["1,,2", 0.3], false, true, false],
    ["switchModelSelector", [true], true, true, false],
    ["clearModelSelector", [], true, true, false],
    ["getModelSelects", [], "", "", ""],
    ["switchModelSelector", [false], true, true, false],
    ["setModelVisible", ["BuildingA", "Door", false], true, true, false],
    ["setModelVisible", ["NoSuchModel", "Door", true], false, false, false],
    ["echo", ["ping"], "ping", "ping", "ping"],
    ["testEvent", ["x"], NONE, NONE, NONE],
];

function runRows(column, state) {
    for (var i = 0; i < rows.length; ++i) {
        var r = rows[i];
        var got = o[r[0]].apply(o, r[1]);
        eq(got, r[column], state + ": " + r[0] + "(" + r[1].join(", ") + ")");
    }
}

runRows(2, "engine and model");

check(o.loadProgressControlToEarth(BUILDING, encodeURIComponent(TASKS), encodeURIComponent(LINKS),
                                   116.397, 39.9087, 52.3, 0, 0, 0), "the schedule loads onto the globe");
runRows(3, "engine, schedule and globe");
check(p.waitFrames(3), "frames go on after the calls");

p.detach();
runRows(4, "no engine");
eq(o.loadProgressControl(BUILDING, encodeURIComponent(TASKS), encodeURIComponent(LINKS)), false,
   "no engine: loadProgressControl");
eq(o.loadProgressControlToEarth(BUILDING, TASKS, LINKS, 1, 2, 3, 4, 5, 6), false,
   "no engine: loadProgressControlToEarth");
eq(o.clearscene(), undefined, "no engine: clearscene");
eq(o.loadearthfile(data + "/globe.earth"), undefined, "no engine: loadearthfile");

// The console line of the server address is written in every state.
eq(count(p.console(), "添加服务器地址: http://127.0.0.1:9/tiles/"), 3, "server address lines");

// Once the plug-in object is gone, the calls that write to its console say so; the others
// find nothing to do.
p.shutdown();
p.destroy();
var gone = [
    ["addserveraddress", ["http://127.0.0.1:9/"], "The plugin is invalid"],
    ["setModelVisible", ["BuildingA", "Door", true], "The plugin is invalid"],
    ["home", [], null],
    ["getProgressControlToday", [], null],
    ["getModelSelects", [], null],
];
for (var g = 0; g < gone.length; ++g)
    eq(errorOf(function () { o[gone[g][0]].apply(o, gone[g][1]); }), gone[g][2], "plug-in gone: " + gone[g][0]);
eq(o.getProgressControlRange(), ",", "plug-in gone: range");
