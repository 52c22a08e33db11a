// A page that attaches its plug-in more often than the host keeps windows at once (256, here 4
// through SKYVUE_HOST_WINDOW_SLOTS): every window that goes gives its place back, so each new
// one still counts the frames it shows.
host.include("common.js");

var p = host.create({width: 16, height: 16, attach: false});
for (var round = 1; round <= 10; ++round) {
    p.attach();
    check(p.waitFrames(1, 10000), "frames in window " + round);
    p.detach();
}
