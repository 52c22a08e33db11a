// Ten loadearthfile calls in a row, the first nine over a server that never answers their tiles:
// each map replaced stops its reads (no further request for it), so the pager's threads are free
// for the last map, whose globe shows about as soon as one map's alone.
host.include("common.js");

var SEA = [0, 0, 200];
var server = host.serve(data);
var p = host.create({width: 320, height: 240});
var o = p.object();
check(p.waitFrames(1), "frames");

function seaShown() {
    p.waitFrames(1);
    return p.countColour(SEA, 8) > 5000;
}
function secondsToShow(earth) {
    var t = Date.now();
    o.loadearthfile(earth);
    o.home();
    check(waitFor(seaShown, 30000), "the sea of " + earth);
    return (Date.now() - t) / 1000;
}

var one = secondsToShow(server.url("/remote.earth"));

server.hold("/stalled/", 600);
for (var map = 1; map <= 9; ++map) {
    var before = server.requests("/stalled/");
    o.loadearthfile(server.url("/stalled.earth"));
    o.home();
    check(waitFor(function () { p.waitFrames(1); return server.requests("/stalled/") > before; }),
          "map " + map + " asks for its tiles");
}
var last = secondsToShow(server.url("/remote.earth"));
console.log("one map showed after " + one + " s, the last of ten after " + last + " s");
check(last < 2 * one + 2, "the last of ten maps showed after " + last + " s, one alone after " + one + " s");

var stalled = server.requests("/stalled/");
check(p.waitFrames(20), "frames after the last map");
host.wait(300);
eq(server.requests("/stalled/"), stalled, "requests for the maps replaced");
