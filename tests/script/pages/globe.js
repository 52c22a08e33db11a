// The globe through the script object: its earth file, view point, models and schedules placed
// on it, and its subtree kept out of the engine's name searches.
host.include("common.js");

var p = host.create({width: 320, height: 240});
var o = p.object();
check(p.waitFrames(1), "frames");
var events = [];
o.ondateChanged = function (today) { events.push(today); };

function placed() {
    return p.console().filter(function (l) { return l.indexOf("model placed on the globe at ") === 0; });
}

eq(o.getviewpoint(), "0,0,0,0,-90,2e+07", "the first view point");
o.loadearthfile(data + "/globe.earth");
o.setviewpoint("116.397,39.9087,0");
eq(o.getviewpoint(), "116.397,39.9087,0,0,-90,2e+07", "the view point set");
// An earth file that gives no map leaves the globe as it is, and the console says why.
o.loadearthfile(data + "/no-such.earth");
var missing = "earth file not read: " + data + "/no-such.earth: it cannot be read (Target not found)";
check(waitFor(function () { return count(p.console(), missing) === 1; }), "the line for a missing earth file");
eq(o.getviewpoint(), "116.397,39.9087,0,0,-90,2e+07", "the view point after it");
o.loadearthmodel(BUILDING);
o.loadearthmodel(data + "/no-such-model.osgt");
eq(placed().join(" | "), "model placed on the globe at 116.397 39.9087 0", "a model at the view point");
eq(o.setModelVisible("Annex", "", false), false, "the globe's models are not searched");

// [path, result, placement lines afterwards]: a failed load places nothing and keeps the
// earlier schedule, which still tells the page its dates.
var loads = [
    [BUILDING, true, ["model placed on the globe at 116.397 39.9087 0",
                      "model placed on the globe at 8.5417 47.3769 408"]],
    [data + "/no-such-model.osgt", false, ["model placed on the globe at 116.397 39.9087 0",
                                           "model placed on the globe at 8.5417 47.3769 408"]],
];
for (var i = 0; i < loads.length; ++i) {
    eq(o.loadProgressControlToEarth(loads[i][0], encodeURIComponent(TASKS), encodeURIComponent(LINKS),
                                    8.5417, 47.3769, 408, 90, 0, 0), loads[i][1], "schedule load " + i);
    eq(placed().join(" | "), loads[i][2].join(" | "), "placements after load " + i);
}
o.setProgressControlToday("2017-03-05");
check(waitFor(function () { return events.length === 1; }), "the schedule's date event");
eq(events[0], "2017-03-05", "its date");

// Picking on the globe on and off while frames run.
o.querymodelinfo(true);
check(p.waitFrames(2), "frames with globe picking");
o.querymodelinfo(false);
check(p.waitFrames(2), "frames without");
