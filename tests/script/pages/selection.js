// A live selection cleared from the page while the render thread draws it: every round selects
// the door with a click, the page reads it and clears it, and the door shows its own colour
// again. Run under ThreadSanitizer too (label "threaded"): the selection's look must change
// between frames, never under a frame in progress.
host.include("common.js");

var W = 480, H = 360;
var p = showBuilding(W, H);
var o = p.object();
var own = p.pixel(W / 2, H / 2);
check(o.switchModelSelector(true), "the selector is on");

for (var round = 0; round < 12; ++round) {
    var what = "round " + round;
    p.click(W / 2, H / 2, 0);
    check(waitFor(function () { return o.getModelSelects() === "1234"; }), what + ": the door is selected");
    check(p.waitFrames(2), what + ": frames with the selection");
    check(!near(p.pixel(W / 2, H / 2), own, 8), what + ": the selection's tint shows");
    // Cleared while frames keep coming; a right click afterwards finds nothing to undo.
    check(o.clearModelSelector(), what + ": cleared");
    eq(o.getModelSelects(), "", what + ": nothing selected");
    check(p.waitFrames(2), what + ": frames after the clear");
    check(near(p.pixel(W / 2, H / 2), own, 3), what + ": the door's own colour is back");
    if (round % 3 === 0) {
        p.click(W / 2, H / 2, 1);
        check(p.waitFrames(2), what + ": frames after the right click");
        eq(o.getModelSelects(), "", what + ": still nothing selected");
    }
}
