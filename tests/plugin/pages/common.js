// Checks shared by the plug-in's test pages. A failed check throws, which fails the page.

// The engine's clear colour (0.788, 0.855, 0.96) as the window shows it.
var CLEAR = [201, 218, 245];

function check(cond, what) {
    if (!cond)
        throw new Error("check failed: " + what);
}

function near(pixel, rgb, tolerance) {
    tolerance = tolerance || 3;
    for (var i = 0; i < 3; ++i)
        if (Math.abs(pixel[i] - rgb[i]) > tolerance)
            return false;
    return true;
}

function count(lines, text) {
    var n = 0;
    for (var i = 0; i < lines.length; ++i)
        if (lines[i] === text)
            ++n;
    return n;
}

// Each expected line appears, in this order (other lines may come between).
function checkInOrder(lines, expected, what) {
    var at = -1;
    for (var e = 0; e < expected.length; ++e) {
        var found = -1;
        for (var i = at + 1; i < lines.length; ++i)
            if (lines[i] === expected[e]) {
                found = i;
                break;
            }
        check(found > at, what + ": \"" + expected[e] + "\" after line " + at + " in [" + lines.join(" | ") + "]");
        at = found;
    }
}

function checkShowsClearColour(inst, x, y, what) {
    var px = inst.pixel(x, y);
    check(near(px, CLEAR), what + ": pixel (" + x + "," + y + ") is " + px.join(",") + ", not the clear colour");
}
