// Picks in the window reach the page's getAttr and modelPsotion at the next left-button release.
host.include("common.js");

var calls = [];
function getAttr(id) { calls.push("getAttr:" + id); }
function modelPsotion(text) { calls.push("modelPsotion:" + text); }

var W = 480, H = 360;
var p = showBuilding(W, H);
var o = p.object();

// Where an element shows: the first pixel of the middle row whose colour leans to channel c.
function findColumn(c) {
    for (var x = 2; x < W; x += 3) {
        var px = p.pixel(x, H / 2);
        var others = [0, 1, 2].filter(function (i) { return i !== c; });
        if (px[c] > px[others[0]] + 40 && px[c] > px[others[1]] + 40)
            return x;
    }
    return -1;
}
var door = findColumn(0), wall = findColumn(1);
check(door >= 0 && wall >= 0, "door and wall are on screen (" + door + ", " + wall + ")");
var doorX = door + 12;
o.querymodelid(true);

// A pick lands in the next frames; the release then runs what it left.
function pickAt(x, button) {
    p.press(x, H / 2, button);
    check(p.waitFrames(3), "frames after the press");
}
function releaseAt(x, button) {
    p.release(x, H / 2, button);
    p.waitFrames(1);
}

// [what the page does, the page calls expected afterwards (all so far)]
var steps = [
    [function () { pickAt(doorX, 0); releaseAt(doorX, 0); }, ["getAttr:1234"], "click on the door"],
    [function () { releaseAt(doorX, 0); }, ["getAttr:1234"], "a second release calls nothing"],
    [function () { pickAt(doorX, 0); releaseAt(doorX, 1); }, ["getAttr:1234"], "a right release keeps it pending"],
    [function () { releaseAt(doorX, 2); }, ["getAttr:1234"], "so does a middle release"],
    [function () { releaseAt(5, 0); }, ["getAttr:1234", "getAttr:1234"], "the next left release runs the deselection"],
    [function () { pickAt(doorX, 0); pickAt(wall + 3, 0); releaseAt(wall + 3, 0); },
     ["getAttr:1234", "getAttr:1234", "getAttr:1002"], "of two picks only the last runs"],
];
for (var s = 0; s < steps.length; ++s) {
    steps[s][0]();
    eq(calls.join(" "), steps[s][1].join(" "), steps[s][2]);
}

// Element picking off, globe point picking on: a press picks a world point, given to the page
// as longitude, latitude and height. The building stands at the earth's centre, so the point
// lies some 6360 km below the ellipsoid.
o.querymodelid(false);
o.querymodelinfo(true);
pickAt(doorX, 0);
releaseAt(doorX, 0);
eq(calls.length, 4, "one more call: " + calls.join(" "));
var m = /^modelPsotion:(\S+) (\S+) (\S+)$/.exec(calls[3]);
check(m !== null, "a point call: " + calls[3]);
check(!isNaN(Number(m[1])) && !isNaN(Number(m[2])) && Number(m[3]) < -6.3e6, "the point " + m.slice(1).join(" "));

// A page without the function: the failure is logged, the text cleared, the page goes on.
modelPsotion = undefined;
pickAt(doorX, 0);
var before = p.console().length;
releaseAt(doorX, 0);
releaseAt(doorX, 0);
var failed = linesAfter(p, before).filter(function (l) { return l.indexOf("Error executing JavaScript code") >= 0; });
eq(failed.length, 1, "one logged failure for two releases");
eq(calls.length, 4, "nothing else called");
