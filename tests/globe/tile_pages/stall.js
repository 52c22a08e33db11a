// A tile server that takes connections and never answers, under the default time-outs (10 s to
// connect, 60 s in all): loadearthfile comes back at once, frames go on while the root tiles
// stall, and no detach waits for the reads in flight. Arguments: the earth file; a script that
// sets serverRequests to the requests the server has seen so far (written by whoever runs the
// server); what the page does last: "end" (nothing), "detach", or "reattach" (a detach, then an
// attach whose root tiles stall as well).
host.include("checks.js");
host.include("server_requests.js");
var earth = host.args[0], requestsFile = host.args[1], last = host.args[2];
// The root tiles' reads reach the server: both root keys of the geodetic profile each build.
function rootTilesAsked(atLeast) {
    return waitFor(function () { p.waitFrames(1); return requests(requestsFile) >= atLeast; }, 30000);
}
function timedDetach() {
    var t = Date.now();
    p.detach();
    var seconds = (Date.now() - t) / 1000;
    console.log("the detach took " + seconds + " s");
    // A tenth of a second or so, with room for a sanitizer build on a busy machine; far below
    // the time-outs a read in flight would wait out.
    check(seconds < 10, "the detach took " + seconds + " s");
}

var p = host.create({width: 320, height: 240});
var o = p.object();
check(p.waitFrames(1), "frames");

var t0 = Date.now();
o.loadearthfile(earth);
var held = (Date.now() - t0) / 1000;
console.log("loadearthfile held the page " + held + " s");
check(held < 5, "loadearthfile held the page " + held + " s");

o.home();
check(rootTilesAsked(2), "the root tiles asked for: " + requests(requestsFile) + " requests");
check(p.waitFrames(5), "frames while the tiles stall");
if (last === "detach" || last === "reattach")
    timedDetach();
if (last === "reattach") {
    var before = requests(requestsFile);
    p.attach();
    check(rootTilesAsked(before + 2), "the root tiles asked for again: " + requests(requestsFile) + " requests");
}
console.log("the page's last call");
