// The view stays where the globe can show it. Wheel steps far away stop at the ceiling with the
// globe still drawn, and steps back come down to the ground again; view point texts beyond the
// ceiling, or not plain finite decimals, change nothing and log the one line each; longitudes and
// headings wrap.
host.include("common.js");

var W = 160, H = 120;
var CEILING = 1e8;
var p = host.create({width: W, height: H});
var o = p.object();
check(p.waitFrames(1), "frames");
o.loadearthfile(data + "/quadrants.earth");

var NE = [220, 30, 30], CLEAR = [201, 218, 245];
function viewPoint() {
    var v = o.getviewpoint().split(",").map(Number);
    return {lon: v[0], lat: v[1], height: v[2], heading: v[3], pitch: v[4], range: v[5]};
}
function finite(v) {
    return [v.lon, v.lat, v.height, v.heading, v.pitch, v.range].every(isFinite);
}

o.setviewpoint("10,10,1000,0,-90,2e6");
check(waitFor(function () { p.waitFrames(1); return near(p.pixel(W / 2, H / 2), NE, 12); }), "the north-east is shown");

// Five hundred steps away: the eye stops at the ceiling, and the globe is a small disc in the middle.
p.scroll(W / 2, H / 2, 500);
check(waitFor(function () { p.waitFrames(1); return viewPoint().range === CEILING; }),
      "the wheel stops at the ceiling: " + o.getviewpoint());
var far = viewPoint();
check(finite(far) && far.lon === 10 && far.lat === 10, "far out: " + o.getviewpoint());
check(waitFor(function () {
    p.waitFrames(1);
    return near(p.pixel(W / 2, H / 2), NE, 12) && near(p.pixel(2, 2), CLEAR, 8);
}), "the globe is drawn small: " + p.pixel(W / 2, H / 2) + " in the middle, " + p.pixel(2, 2) + " at the corner");

// And back down to the plateau.
p.scroll(W / 2, H / 2, -500);
check(waitFor(function () { p.waitFrames(1); return viewPoint().range < 10; }), "back near the ground: " + o.getviewpoint());
check(waitFor(function () { p.waitFrames(1); return p.countColour(CLEAR, 8) === 0; }), "the ground fills the window");

// Texts the globe cannot show, or that are no plain decimals: the view stays, one line each.
o.setviewpoint("10,10,1000,0,-90,2e6");
var kept = o.getviewpoint();
var refused = ["0,0,1e308,0,-90,1e308", "0,0,1e300", "0,0,0,0,-90,100000001", "0x10", "inf", "1,nan", "1,2,-Infinity"];
for (var r = 0; r < refused.length; ++r) {
    o.setviewpoint(refused[r]);
    eq(o.getviewpoint(), kept, "after \"" + refused[r] + "\"");
    eq(count(p.console(), "view point not understood: " + refused[r]), 1, "the line for \"" + refused[r] + "\"");
}
o.setviewpoint("10,20");
eq(o.getviewpoint(), "10,20,1000,0,-90,2e+06", "a later text");

// [given, read back]
var wrapped = [
    ["370,10,1000,-270,-90,2e6", "10,10,1000,90,-90,2e+06"],
    ["-190,-10,1000,540", "170,-10,1000,180,-90,2e+06"],
    ["1e20,0,1000,0,-90,1e8", "-80,0,1000,0,-90,1e+08"],
];
for (var w = 0; w < wrapped.length; ++w) {
    o.setviewpoint(wrapped[w][0]);
    eq(o.getviewpoint(), wrapped[w][1], "read back after \"" + wrapped[w][0] + "\"");
}
check(p.waitFrames(2), "frames after the texts");
