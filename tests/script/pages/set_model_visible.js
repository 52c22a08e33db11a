// setModelVisible: its console lines, its result, and what the window shows.
host.include("common.js");

var W = 480, H = 360;
var p = showBuilding(W, H);
var o = p.object();

// The door fills the middle of the home view; it is the reddest thing there.
function doorShown() {
    var px = p.pixel(W / 2, H / 2);
    return px[0] > px[1] + 40 && px[0] > px[2] + 40;
}
check(doorShown(), "the door at first");

// [model, node, visible, result or error, console lines, door shown afterwards]
var cases = [
    ["BuildingA", "Door", false, true, ["model name: BuildingA", "visible: false", "nodes: 1"], false],
    ["BuildingA", "Door", true, true, ["model name: BuildingA", "visible: true", "nodes: 1"], true],
    ["Building", "", false, true, ["model name: BuildingA", "visible: false", "nodes: 3"], false],
    ["Building%41", "%5B1234%5D", 1, true, ["model name: BuildingA", "visible: true", "nodes: 1"], true],
    ["Annex", "Wall", false, true, ["model name: Annex", "visible: false", "nodes: 0"], true],
    ["NoSuchModel", "Door", false, false, [], true],
    ["BuildingA", "Door", "perhaps", "error", ["model name: BuildingA"], true],
];
for (var i = 0; i < cases.length; ++i) {
    var c = cases[i];
    var what = "setModelVisible(" + [c[0], c[1], c[2]].join(", ") + ")";
    var before = p.console().length;
    var result;
    var error = errorOf(function () { result = o.setModelVisible(c[0], c[1], c[2]); });
    if (c[3] === "error")
        check(error !== null, what + " raises a conversion error");
    else
        eq(result, c[3], what);
    p.waitFrames(2);
    var lines = linesAfter(p, before).filter(function (l) { return /^(model name|visible|nodes): /.test(l); });
    eq(lines.join(" | "), c[4].join(" | "), what + ": console");
    eq(doorShown(), c[5], what + ": the door shown");
}
