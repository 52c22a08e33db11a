// The page's layout resizes the plug-in's window: the view fills the window at every size, the
// building stays in the middle and the HUD's date caption keeps the top-left corner.
host.include("common.js");

var CLEAR = [201, 218, 245];
// The caption's blue (0, 128, 255), also where its thin strokes blend with the clear colour.
function captionBlue(px) {
    return px[2] > 150 && px[2] > px[0] + 80;
}

var p = showBuilding(320, 240);
var o = p.object();
check(o.loadProgressControl(BUILDING, encodeURIComponent(TASKS), encodeURIComponent(LINKS)), "schedule");
check(o.setProgressControlToday("2017-03-05"), "a date for the caption");

// Pixels of the caption's blue in the rectangle [x0, x1) x [y0, y1) (window pixels, top left
// first), every second one.
function captionInk(x0, y0, x1, y1) {
    var n = 0;
    for (var y = y0; y < y1; y += 2)
        for (var x = x0; x < x1; x += 2)
            if (captionBlue(p.pixel(x, y)))
                ++n;
    return n;
}

// The door, in its schedule tint, fills the middle of the view.
check(p.waitFrames(2), "frames with the caption");
var door = p.pixel(160, 120);
check(!near(door, CLEAR, 20) && !near(door, [0, 0, 0], 20), "the door in the middle: " + door.join(","));

// Larger, smaller, then larger again than the attach size.
var sizes = [[640, 480], [400, 300], [560, 420]];
for (var i = 0; i < sizes.length; ++i) {
    var w = sizes[i][0], h = sizes[i][1];
    var what = w + " x " + h;
    p.resize(w, h);
    check(p.waitFrames(3), "frames at " + what);
    var corners = [[w - 1, 0], [w - 1, h - 1], [0, h - 1]];
    for (var c = 0; c < corners.length; ++c) {
        var px = p.pixel(corners[c][0], corners[c][1]);
        check(near(px, CLEAR), what + ": corner (" + corners[c].join(",") + ") is " + px.join(",") +
              ", not the clear colour");
    }
    var centre = p.pixel(w / 2, h / 2);
    check(near(centre, door, 8), what + ": the middle shows the door (" + centre.join(",") + ")");
    check(captionInk(0, 0, w / 2, h / 10) > 0, what + ": the caption in the top-left corner");
    eq(captionInk(0, h * 3 / 4, w, h), 0, what + ": no caption in the lowest quarter");
}
