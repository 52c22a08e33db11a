// View points move the camera over the globe: the picture shows the colours around the point,
// north up and east right; getviewpoint reads where the camera looks (after the page set it,
// after the mouse moved it, while the fly-through drives it, after the window came back); a
// text that does not read changes nothing and logs one line; the wheel never takes the eye below
// the ground, and the ground stays drawn.
host.include("common.js");

var W = 320, H = 240;
var p = host.create({width: W, height: H});
var o = p.object();
check(p.waitFrames(1), "frames");
o.loadearthfile(data + "/quadrants.earth");

// The quadrant tile set around longitude 0, latitude 0, on a plateau 1000 m high.
var PLATEAU = 1000;
// How closely the plateau is drawn from out in space: the coarse tiles seen from there are single
// precision about their centres, thousands of kilometres away (metres).
var COARSE = 1;
var COLOURS = {NE: [220, 30, 30], NW: [30, 220, 30], SW: [30, 30, 220], SE: [220, 220, 30]};
function colourAt(x, y) {
    var px = p.pixel(x, y);
    for (var name in COLOURS)
        if (near(px, COLOURS[name], 12))
            return name;
    return "[" + px.join(",") + "]";
}
// The colours at the middles of the window's quarters: top left, top right, bottom left, bottom right.
function quarters() {
    return [colourAt(W / 4, H / 4), colourAt(3 * W / 4, H / 4), colourAt(W / 4, 3 * H / 4),
            colourAt(3 * W / 4, 3 * H / 4)].join(" ");
}
function centre() { return colourAt(W / 2, H / 2); }
// Whether the picture comes to show what is expected (tiles page in meanwhile).
function shows(picture, expected) {
    var seen;
    var ok = waitFor(function () { p.waitFrames(1); seen = picture(); return seen === expected; });
    check(ok, "the picture shows " + expected + ", not " + seen);
}
function viewPoint() {
    var v = o.getviewpoint().split(",").map(Number);
    return {lon: v[0], lat: v[1], height: v[2], heading: v[3], pitch: v[4], range: v[5]};
}

// Texts that do not read: the view stays, one line each in the log. (First, while the whole
// globe is shown: only tiles that exist are read, so no reader logs meanwhile, and OSG's log
// stream, which threads writing at once can garble, carries only these lines.)
shows(quarters, "NW NE SW SE");
// The globe starts looking straight down at 0,0 from 2e7 m above the ellipsoid: the view point
// read is the plateau's point there.
var first = viewPoint();
check(Math.abs(first.lon) < 1e-9 && Math.abs(first.lat) < 1e-9 && Math.abs(first.height - PLATEAU) < COARSE &&
      Math.abs(first.height + first.range - 2e7) < 1e-3 && first.heading === 0 && first.pitch === -90,
      "the first view point: " + o.getviewpoint());
// A point on the plateau reads back as given.
o.setviewpoint("0,0,1000,0,-90,19999000");
var kept = o.getviewpoint(), picture = quarters();
eq(kept, "0,0,1000,0,-90,19999000", "the first view point on the plateau");
var bad = ["north,2", "1,2,3,4,5,6,7", "1,95", "1,,3"];
for (var b = 0; b < bad.length; ++b) {
    o.setviewpoint(bad[b]);
    eq(o.getviewpoint(), kept, "after \"" + bad[b] + "\"");
    eq(count(p.console(), "view point not understood: " + bad[b]), 1, "the line for \"" + bad[b] + "\"");
}
check(p.waitFrames(2), "frames");
eq(quarters(), picture, "the picture after the bad texts");

// [view point given, as read back, what the picture shows]
var views = [
    ["0,0,1000,0,-90,2e6", "0,0,1000,0,-90,2e+06", quarters, "NW NE SW SE"],
    ["0,0,1000,90,-90,2e6", "0,0,1000,90,-90,2e+06", quarters, "NE SE NW SW"],
    ["0,0,1000,180,-90,2e6", "0,0,1000,180,-90,2e+06", quarters, "SE SW NE NW"],
    ["0,0,1000,-90,-60,2e6", "0,0,1000,-90,-60,2e+06", quarters, "SW NW SE NE"],
    ["10,10,1000,0,-90,2e6", "10,10,1000,0,-90,2e+06", centre, "NE"],
    ["-10,-10,1000,30,-45,2e6", "-10,-10,1000,30,-45,2e+06", centre, "SW"],
    [" 10 , -10 ", "10,-10,1000,30,-45,2e+06", centre, "SE"],
];
for (var i = 0; i < views.length; ++i) {
    o.setviewpoint(views[i][0]);
    eq(o.getviewpoint(), views[i][1], "read back after \"" + views[i][0] + "\"");
    shows(views[i][2], views[i][3]);
}

// The mouse. Left drag: the ground follows the pointer (40 pixels of a 320-wide window at
// 2000 km, a 30 degree field of view: 1.6 degrees of longitude), the rest stays.
o.setviewpoint("0,0,1000,0,-90,2e6");
shows(quarters, "NW NE SW SE");
p.press(W / 2, H / 2, 0);
p.move(W / 2 + 40, H / 2);
p.release(W / 2 + 40, H / 2, 0);
check(waitFor(function () { p.waitFrames(1); return viewPoint().lon < 0; }), "the drag reached the view point");
var v = viewPoint();
check(Math.abs(v.lon + 1.6047) < 0.01 && Math.abs(v.lat) < 1e-6, "the point moved west: " + o.getviewpoint());
check(v.height === PLATEAU && v.heading === 0 && v.pitch === -90 && v.range === 2e6, "the rest stays: " + o.getviewpoint());
shows(function () { return colourAt(W / 2 + 30, H / 4) + " " + colourAt(W / 2 + 50, H / 4); }, "NW NE");

// Middle drag across a quarter of the window: the heading turns by 45 degrees.
p.press(W / 2, H / 2, 2);
p.move(3 * W / 4, H / 2);
p.release(3 * W / 4, H / 2, 2);
check(waitFor(function () { p.waitFrames(1); return viewPoint().heading !== 0; }), "the turn reached the view point");
check(Math.abs(viewPoint().heading + 45) < 0.5, "the heading after the turn: " + o.getviewpoint());
eq(viewPoint().lon, v.lon, "the point after the turn");

// The wheel: a step towards the user comes a fifth of the eye's height above the ground closer,
// a step away undoes it.
var before = viewPoint().range;
p.scroll(W / 2, H / 2, -1);
check(waitFor(function () { p.waitFrames(1); return viewPoint().range < before; }), "the wheel step came closer");
check(Math.abs(viewPoint().range / before - 0.8) < 1e-3, "a fifth closer: " + o.getviewpoint());
p.scroll(W / 2, H / 2, 1);
check(waitFor(function () { p.waitFrames(1); return Math.abs(viewPoint().range - before) < 1; }), "and back: " + o.getviewpoint());

// The fly-through takes the camera where it is (keeping its up to the world's axis: a slanted
// look keeps its heading); the view point is then read from the camera.
o.setviewpoint("5,5,1000,-45,-60,2e6");
var globeView = viewPoint();
o.selectmaniupltor("2");
check(p.waitFrames(2), "frames with the fly-through");
var flown = viewPoint();
check(Math.abs(flown.lon - globeView.lon) < 1e-4 && Math.abs(flown.lat - globeView.lat) < 1e-4 &&
      Math.abs(flown.height - PLATEAU) < 1 && Math.abs(flown.range - globeView.range) < 1 &&
      Math.abs(flown.heading - globeView.heading) < 1e-6 && Math.abs(flown.pitch - globeView.pitch) < 1e-6,
      "the fly-through's camera: " + o.getviewpoint());
o.selectmaniupltor("1");
check(p.waitFrames(2), "frames with the globe's manipulator again");

// The window goes and comes back: the view point and the picture stay, and the globe's
// manipulator drives the new engine's camera (a wheel step comes closer from there).
o.setviewpoint("-3,4,1000,20,-70,1.5e6");
shows(quarters, "NW NE NW NW");
kept = o.getviewpoint();
picture = quarters();
p.detach();
eq(o.getviewpoint(), "", "no view point without a window");
p.attach();
check(p.waitFrames(2), "frames after the attach");
eq(o.getviewpoint(), kept, "the view point after the attach");
shows(quarters, picture);
before = viewPoint().range;
p.scroll(W / 2, H / 2, -1);
check(waitFor(function () { p.waitFrames(1); return viewPoint().range < before; }), "a wheel step after the attach");
eq(viewPoint().lon, Number(kept.split(",")[0]), "the point after the attach and the step");

// From the home view, out in space, a hundred wheel steps towards the ground: the eye stops just
// above the plateau, and the ground below it is drawn.
o.home();
check(p.waitFrames(2), "frames at home");
var home = viewPoint();
check(home.range > 1e7 && Math.abs(home.height - PLATEAU) < COARSE, "home is out in space: " + o.getviewpoint());
p.scroll(W / 2, H / 2, -100);
check(waitFor(function () { p.waitFrames(1); return viewPoint().range < 10; }), "close to the ground: " + o.getviewpoint());
var low = viewPoint();
var above = low.height + low.range * Math.sin(-low.pitch * Math.PI / 180) - PLATEAU;
check(above >= 1.99 && above < 2.6, "the eye stops 2 m above the ground: " + above + " (" + o.getviewpoint() + ")");
var clear = [201, 218, 245];
check(waitFor(function () { p.waitFrames(1); return p.countColour(clear, 8) === 0 && centre().length === 2; }),
      "the ground fills the window: " + centre() + ", " + p.countColour(clear, 8) + " background pixels");
