// A tile server that takes connections and never answers: loadearthfile holds the page no
// longer than the time-outs allow, frames go on while tiles stall, and the detach waits for no
// read longer than a time-out. Arguments: the earth file, the time-out in seconds, the longest
// hold allowed in seconds.
host.include("checks.js");
var earth = host.args[0], timeout = Number(host.args[1]), allowed = Number(host.args[2]);

var p = host.create({width: 320, height: 240});
var o = p.object();
check(p.waitFrames(1), "frames");

var t0 = Date.now();
o.loadearthfile(earth);
var held = (Date.now() - t0) / 1000;
console.log("loadearthfile held the page " + held + " s (time-out " + timeout + " s)");
check(held < allowed, "loadearthfile held the page " + held + " s");

// The globe's tiles are asked for again while frames run; every read ends within the time-out.
o.home();
check(p.waitFrames(20), "frames while the tiles stall");
var t1 = Date.now();
p.detach();
var detach = (Date.now() - t1) / 1000;
console.log("the detach took " + detach + " s");
check(detach < allowed, "the detach took " + detach + " s");
