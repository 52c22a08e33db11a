// Two windows on one view point: a globe whose tiles come from a healthy server, and the same
// globe from a server that fails some of them once. Arguments: the healthy earth file, the
// failing one, the view point; a script that sets serverRequests to 1 once the failing globe has
// got its tiles as far as the healthy one (written by whoever runs the servers); the share of the
// window's pixels the two pictures may differ by. The page ends once the failing globe's picture
// matches the healthy one's.
host.include("checks.js");
host.include("server_requests.js");
var healthyEarth = host.args[0], failingEarth = host.args[1], viewpoint = host.args[2];
var requestsFile = host.args[3], share = Number(host.args[4]);
var W = 320, H = 240;

function globe(earth) {
    var p = host.create({width: W, height: H});
    check(p.waitFrames(1), "frames");
    var o = p.object();
    o.loadearthfile(earth);
    o.setviewpoint(viewpoint);
    return p;
}
var healthy = globe(healthyEarth), failing = globe(failingEarth);
function frames() {
    check(healthy.waitFrames(2) && failing.waitFrames(2), "frames while the tiles come");
}

var caughtUp = waitFor(function () { frames(); return requests(requestsFile) >= 1; }, 60000);
console.log(caughtUp ? "the failing globe got its tiles as far as the healthy one"
                     : "the failing globe did not get its tiles as far as the healthy one");
// Compared anyway when it did not, to show how far the pictures are apart.
var differing = -1;
var matched = waitFor(function () {
    // Each comparison keeps a capture: not at every frame.
    check(healthy.waitFrames(10) && failing.waitFrames(10), "frames with the tiles");
    differing = failing.differingPixels(healthy.capture());
    return differing <= share * W * H;
}, caughtUp ? 30000 : 1);
console.log(differing + " of " + W * H + " pixels differ from the healthy globe's");
check(caughtUp, "the failing globe got its tiles as far as the healthy one");
check(matched, "the failing globe shows what the healthy one does");
