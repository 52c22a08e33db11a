// Image tiles of 257, 100, 65, 63 and 67 pixels: a call that waits for a frame (setviewpoint)
// waits hardly longer than over 256-pixel tiles, in a whole-globe view with a pole in sight, where
// such tiles filtered anisotropically without mipmaps took seconds a frame.
host.include("common.js");

var VIEW = "10,20,0,0,-90,3e7";
var p = host.create({width: 320, height: 240});
var o = p.object();
check(p.waitFrames(1), "frames");

var LAND = [0, 200, 0], SEA = [0, 0, 200];
function globeDrawn() {
    return p.countColour(LAND, 8) > 1000 && p.countColour(SEA, 8) > 1000;
}

// The mean wait of a setviewpoint over the earth file's globe once its tiles are in (the waits
// for them are bounded, since frames over slow tiles are slow).
function viewpointWait(earth) {
    o.loadearthfile(earth);
    o.setviewpoint(VIEW);
    waitFor(function () { p.waitFrames(1, 20000); return globeDrawn(); }, 20000);
    p.waitFrames(20, 20000);
    var calls = 5, start = Date.now();
    for (var i = 0; i < calls; ++i)
        o.setviewpoint(VIEW);
    return (Date.now() - start) / calls;
}

var even = viewpointWait(data + "/sized256.earth");
var odd = viewpointWait(data + "/sizedodd.earth");
console.log("setviewpoint waits " + even + " ms over 256-pixel tiles, " + odd + " ms over odd-sized tiles");
check(odd < 1.5 * even + 20, "setviewpoint over odd-sized tiles waits " + odd + " ms, over 256-pixel tiles " + even + " ms");
check(globeDrawn(), "the globe drawn, land and sea");
