// The view point read over drawn ground: whatever height a page gives the point, getviewpoint
// gives the point of the drawn ground on the line of sight and the eye's range to it, after the
// view point is set, after wheel steps and after a drag (whose ground follows the pointer). Flat
// land 1500 m high, its tiles served on 127.0.0.1.
host.include("common.js");

var W = 320, H = 240;
// As script-fixtures writes flat/: the land's height, the deepest level (its land yellow) with
// its posts per side, and where that level is.
var LAND = 1500, DEEPEST = 10, POSTS = 17, LON = 10, LAT = 20;
var YELLOW = [200, 200, 0];
var RADIANS = Math.PI / 180;
// The drawn ground strays from the ground it shows by at most the sagitta of the diagonal
// between its posts (the deepest tiles', on an earth curved no tighter than 6300 km).
var post = 180 / Math.pow(2, DEEPEST) / (POSTS - 1) * RADIANS * 6378137;
var diagonal = post * Math.sqrt(1 + Math.pow(Math.cos(LAT * RADIANS), 2));
var GROUND = diagonal * diagonal / (8 * 6.3e6);
// Metres along a parallel per degree of longitude at the latitude, on the land (WGS84).
var E2 = 0.00669437999014;
var EAST_METRES = (6378137 / Math.sqrt(1 - E2 * Math.pow(Math.sin(LAT * RADIANS), 2)) + LAND) *
                  Math.cos(LAT * RADIANS) * RADIANS;
var STEPS = 5, DRAG = 40;

var server = host.serve(data);
var p = host.create({width: W, height: H});
var o = p.object();
check(p.waitFrames(1), "frames");
o.loadearthfile(server.url("/flat.earth"));

function viewPoint() {
    var v = o.getviewpoint().split(",").map(Number);
    return {lon: v[0], lat: v[1], height: v[2], heading: v[3], pitch: v[4], range: v[5]};
}
// Looking straight down, the eye stands the range above the point.
function eyeHeight(v) { return v.height + v.range; }
// The view point read is on the ground, straight down from the eye at its height; returned.
function checkOnGround(what, eye) {
    var v = viewPoint();
    check(Math.abs(v.height - LAND) <= GROUND && Math.abs(eyeHeight(v) - eye) <= GROUND &&
          Math.abs(v.pitch + 90) < 1e-9 && Math.abs(v.heading) < 1e-9, what + ": " + o.getviewpoint() + " (the eye " + eye + " m high)");
    return v;
}

// [height of the point given, range]: the point under, on and over the ground; looking down.
var views = [[0, 20000], [LAND, 10000], [3000, 5000]];
for (var i = 0; i < views.length; ++i) {
    var given = [LON, LAT, views[i][0], 0, -90, views[i][1]].join(",");
    o.setviewpoint(given);
    check(waitFor(function () { p.waitFrames(1); return near(p.pixel(W / 2, H / 2), YELLOW, 12); }),
          "the deepest tiles drawn under " + given + ": " + p.pixel(W / 2, H / 2));
    var eye = views[i][0] + views[i][1];
    checkOnGround("after \"" + given + "\"", eye);

    // Each wheel step towards the user comes a fifth of the eye's height above the ground closer.
    eye = LAND + (eye - LAND) * Math.pow(0.8, STEPS);
    p.scroll(W / 2, H / 2, -STEPS);
    check(waitFor(function () { p.waitFrames(1); return Math.abs(eyeHeight(viewPoint()) - eye) <= GROUND; }),
          "the wheel steps made from " + given + ": " + o.getviewpoint());
    var stepped = checkOnGround("after the wheel from " + given, eye);

    // A left drag: the ground under the pointer goes with it, one pixel there being the height of
    // the window's view at the ground's distance (30 degrees) over its pixels.
    p.press(W / 2, H / 2, 0);
    p.move(W / 2 + DRAG, H / 2);
    p.release(W / 2 + DRAG, H / 2, 0);
    check(waitFor(function () { p.waitFrames(1); return viewPoint().lon < stepped.lon; }),
          "the drag made from " + given + ": " + o.getviewpoint());
    var dragged = checkOnGround("after the drag from " + given, eye);
    var pixel = 2 * stepped.range * Math.tan(15 * RADIANS) / H;
    var moved = (stepped.lon - dragged.lon) * EAST_METRES;
    check(Math.abs(moved - DRAG * pixel) <= pixel,
          "the ground follows the pointer from " + given + ": " + moved + " m for " + DRAG + " pixels of " + pixel + " m");
}
