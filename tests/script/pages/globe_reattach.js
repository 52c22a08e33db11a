// The globe belongs to the script object: across window detaches and attaches it keeps its
// view point, and every globe call works on the engine of the latest attach.
host.include("common.js");

var p = host.create({width: 320, height: 240});
var o = p.object();
check(p.waitFrames(1), "frames");
var events = [];
o.ondateChanged = function (today) { events.push(today); };

function placed() {
    return count(p.console(), "model placed on the globe at 116.397 39.9087 0");
}

o.loadearthfile(data + "/globe.earth");
o.setviewpoint("116.397,39.9087,0");
o.loadearthmodel(BUILDING);
eq(placed(), 1, "a model on the first engine's globe");

for (var round = 1; round <= 2; ++round) {
    p.detach();
    eq(o.getviewpoint(), "", "no globe without a window, round " + round);
    eq(o.loadProgressControlToEarth(BUILDING, encodeURIComponent(TASKS), encodeURIComponent(LINKS),
                                    8.5417, 47.3769, 408, 90, 0, 0), false, "no schedule on the globe, round " + round);

    p.attach();
    check(p.waitFrames(2), "frames after attach " + round);
    eq(o.getviewpoint(), "116.397,39.9087,0,0,-90,2e+07", "the view point kept, round " + round);
    o.loadearthfile(data + "/globe.earth");
    o.loadearthmodel(BUILDING);
    eq(placed(), round + 1, "a model on the globe of attach " + round);
    o.setviewpoint("116.397,39.9087,0,10");
    eq(o.getviewpoint(), "116.397,39.9087,0,10,-90,2e+07", "the view point set, round " + round);
    o.setviewpoint("116.397,39.9087,0,0");

    o.querymodelinfo(true);
    check(p.waitFrames(2), "frames with globe picking, round " + round);
    o.querymodelinfo(false);

    eq(o.loadProgressControlToEarth(BUILDING, encodeURIComponent(TASKS), encodeURIComponent(LINKS),
                                    8.5417, 47.3769, 408, 90, 0, 0), true, "a schedule on the globe, round " + round);
    eq(count(p.console(), "model placed on the globe at 8.5417 47.3769 408"), round, "the schedule placed, round " + round);
    o.setProgressControlToday("2017-03-0" + round);
    check(waitFor(function () { return events.length === round; }), "the date event, round " + round);
}
check(p.waitFrames(2), "frames at the end");
