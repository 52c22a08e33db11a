// An earth file over a tile server: the globe is shown whole, and frames go on while its tiles
// load (whatever the server sends). Arguments: the earth file, the frames to wait; then,
// optionally, a script that sets serverRequests to the requests of interest that the server has
// seen (written by whoever runs the server) and how many to wait for before those frames: the
// page's end cancels the reads still in flight.
host.include("checks.js");
host.include("server_requests.js");
var earth = host.args[0], frames = Number(host.args[1]);
var requestsFile = host.args[2], atLeast = Number(host.args[3] || 0);

var p = host.create({width: 320, height: 240});
var o = p.object();
check(p.waitFrames(1), "frames");
o.loadearthfile(earth);
o.home();
check(waitFor(function () { p.waitFrames(1); return requests(requestsFile) >= atLeast; }, 60000),
      "the tiles asked for: " + requests(requestsFile) + " of " + atLeast);
check(p.waitFrames(frames), "frames with the globe");
console.log("frames drawn with the globe");
