// An earth file over HTTP whose tiles come slowly: loadearthfile comes back once the earth file is
// read, while the pager reads the root tiles on its threads, several at once, and the globe shows
// them once they arrive.
host.include("common.js");

var SEA = [0, 0, 200];
var server = host.serve(data);
var p = host.create({width: 320, height: 240});
var o = p.object();
check(p.waitFrames(1), "frames");

// Every tile reply waits until the page lets it go (or half a minute, times the build's factor,
// has passed).
server.hold("/tiles/", 30 * TIME_FACTOR);
o.loadearthfile(server.url("/remote.earth"));
check(server.holding("/tiles/"), "the call came back before any tile was answered");
eq(server.requests("/remote.earth"), 1, "the earth file read");
o.home();
var several = waitFor(function () { return server.requests("/tiles/") >= 4; });
check(several, "several tile reads at once: " + server.requests("/tiles/") + " waiting");
check(p.waitFrames(2), "frames while the tiles wait");
eq(p.countColour(SEA, 8), 0, "no globe before its tiles");

server.release("/tiles/");
check(waitFor(function () { p.waitFrames(1); return p.countColour(SEA, 8) > 5000; }), "the sea drawn once its tiles came");
