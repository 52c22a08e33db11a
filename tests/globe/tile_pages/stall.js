// Reads that stall under the default time-outs (10 s to connect, 60 s in all): a server that
// takes connections and never answers, or a host name whose lookup never ends. The page's load
// comes back at once, frames go on while the reads stall, and no detach waits for the reads in
// flight or queued. Arguments: what to load (an earth file, whose tiles stall, or a model by URL,
// whose cells stall); a script that sets serverRequests to the stalled reads seen so far
// (written by whoever runs the server); what the page does last: "end" (nothing), "detach", or
// "reattach" (a detach, then an attach whose reads stall as well); the reads the page waits for
// before it goes on (2 unless given).
host.include("checks.js");
host.include("server_requests.js");
var target = host.args[0], requestsFile = host.args[1], last = host.args[2];
var atLeast = host.args.length > 3 ? Number(host.args[3]) : 2;
var earth = /\.earth$/.test(target);

// The reads reach the server: both root keys of the geodetic profile each build their tiles,
// and a model pages the cells around the view.
function readsAsked(count) {
    return waitFor(function () { p.waitFrames(1); return requests(requestsFile) >= count; }, 30000);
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
function load() {
    var t0 = Date.now();
    if (earth)
        o.loadearthfile(target);
    else
        o.loadfile(target);
    var held = (Date.now() - t0) / 1000;
    console.log("the load held the page " + held + " s");
    check(held < 5, "the load held the page " + held + " s");
    o.home();
}

var p = host.create({width: 320, height: 240});
var o = p.object();
check(p.waitFrames(1), "frames");

load();
check(readsAsked(atLeast), "the reads asked for: " + requests(requestsFile) + " requests");
check(p.waitFrames(5), "frames while the reads stall");
if (last === "detach" || last === "reattach")
    timedDetach();
if (last === "reattach") {
    var before = requests(requestsFile);
    p.attach();
    // The globe comes back with the attach; a model is loaded again.
    if (!earth)
        load();
    check(readsAsked(before + atLeast), "the reads asked for again: " + requests(requestsFile) + " requests");
}
console.log("the page's last call");
