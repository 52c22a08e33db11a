// Tiles that come just inside the time-out (each reply held 55 s of the default 60 s): a detach
// with the root tiles' reads in flight stops them instead of waiting for them, and after the
// next attach the globe's tiles arrive as usual.
host.include("common.js");

var SEA = [0, 0, 200];
var server = host.serve(data);
var p = host.create({width: 320, height: 240});
var o = p.object();
check(p.waitFrames(1), "frames");

server.hold("/tiles/", 55);
o.loadearthfile(server.url("/remote.earth"));
o.home();
check(waitFor(function () { p.waitFrames(1); return server.requests("/tiles/") >= 4; }),
      "the root tiles asked for: " + server.requests("/tiles/"));
var t = Date.now();
p.detach();
var seconds = (Date.now() - t) / 1000;
console.log("the detach took " + seconds + " s, " + server.requests("/tiles/") + " tile requests made");
// A tenth of a second or so, with room for ThreadSanitizer on a busy machine (4 s); far below the
// 55 s a read in flight would hold it.
check(seconds < 10, "the detach took " + seconds + " s");

p.attach();
o.home();
server.release("/tiles/");
check(waitFor(function () { p.waitFrames(1); return p.countColour(SEA, 8) > 5000; }), "the sea drawn after the attach");
