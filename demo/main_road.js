// The demo's main road: a page drives one viewer through the script object.
//   skyvue-host demo/main_road.js FIXTURES_DIR [SCREENSHOT.png]
// FIXTURES_DIR is what script-fixtures writes (building.osgt: a door, a wall, a slab and an annex).
var data = host.args[0];
var screenshot = host.args[1] || "main-road.png";
if (!data)
    throw new Error("usage: skyvue-host main_road.js FIXTURES_DIR [SCREENSHOT.png]");
var building = data + "/building.osgt";
var W = 960, H = 640;

function step(text) { console.log("== " + text); }
function need(cond, what) { if (!cond) throw new Error("demo failed: " + what); }

// The page functions the plug-in calls after a pick.
var picked = [];
function getAttr(id) { picked.push(id); console.log("getAttr(" + id + ")"); }
function modelPsotion(text) { console.log("modelPsotion(" + text + ")"); }

var viewer = host.create({width: W, height: H});
var plugin = viewer.object();
need(viewer.waitFrames(2), "the viewer shows frames");

step("load the building");
console.log(plugin.loadfile(building));
need(viewer.waitFrames(3), "frames with the building");

step("pick the door with a click");
plugin.querymodelid(true);
viewer.press(W / 2, H / 2, 0);
viewer.waitFrames(3);
viewer.release(W / 2, H / 2, 0);
viewer.waitFrames(1);
need(picked.length === 1 && picked[0] === "1234", "the door's id reached getAttr");
plugin.querymodelid(false);

step("play the schedule");
var tasks = '[{"wbs": "1", "name": "doors", "startP": "2017-03-01", "finishP": "2017-03-10"},' +
            ' {"wbs": "2", "name": "walls", "startP": "2017-03-11", "finishP": "2017-03-31"}]';
var links = '{"1": [1234], "2": [1002, 77]}';
var dates = [];
plugin.ondateChanged = function (today, plan, actual) {
    if (dates.length % 5 === 0)
        console.log("ondateChanged " + today + " plan [" + plan + "] actual [" + actual + "]");
    dates.push(today);
};
need(plugin.loadProgressControl(building, encodeURIComponent(tasks), encodeURIComponent(links)), "the schedule loads");
console.log("range " + plugin.getProgressControlRange());
plugin.setProgressControlSpeed(20);
plugin.startProgressControl();
for (var i = 0; i < 50 && dates.length < 10; ++i)
    host.wait(100);
plugin.stopProgressControl();
need(dates.length > 0, "ondateChanged during playback");
plugin.setProgressControlToday("2017-03-31");

step("hide and show the door");
need(plugin.setModelVisible("BuildingA", "Door", false), "the door hides");
viewer.waitFrames(2);
need(plugin.setModelVisible("BuildingA", "Door", true), "the door shows");
viewer.waitFrames(2);

step("select with the model selector");
plugin.switchModelSelector(true);
viewer.click(W / 2, H / 2, 0);
viewer.waitFrames(3);
console.log("selected: [" + plugin.getModelSelects() + "]");
plugin.switchModelSelector(false);

step("screenshot");
plugin.home();
viewer.waitFrames(3);
need(viewer.screenshot(screenshot), "the screenshot is written");
console.log("screenshot: " + screenshot);
