// What the plug-in's test pages share beyond the common checks.
host.include("checks.js");

// The engine's clear colour (0.788, 0.855, 0.96) as the window shows it.
var CLEAR = [201, 218, 245];

function checkShowsClearColour(inst, x, y, what) {
    var px = inst.pixel(x, y);
    check(near(px, CLEAR), what + ": pixel (" + x + "," + y + ") is " + px.join(",") + ", not the clear colour");
}
