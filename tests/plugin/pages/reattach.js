// Detach while frames run, attach again (a fresh engine each time), and destruction without a
// detach: the frames stop, the engine goes, the page carries on.
host.include("common.js");

var p = host.create({width: 240, height: 180, attach: false});
for (var round = 1; round <= 4; ++round) {
    p.attach();
    if (round % 2)
        check(p.waitFrames(2), "frames in round " + round);
    p.detach();  // even rounds: right away, the first frame may still be running
}
var lines = p.console();
check(count(lines, "window size 240 180") === 4, "four attaches");
check(count(lines, "onWindowDetached") === 4, "four detaches");
check(count(lines, "~osgMainApp") === 4, "each detach freed its engine");

p.attach();
check(p.waitFrames(2), "frames after the reattaches");
checkShowsClearColour(p, 120, 90, "the fifth engine");
p.destroy();  // still attached
var last = p.console();
checkInOrder(last, ["执行析构Skyvue....", "~osgMainApp"], "destroyed while attached");
check(count(last, "onWindowDetached") === 4, "no detach line for the destruction");

var q = host.create({width: 240, height: 180});
check(q.waitFrames(2), "another instance renders afterwards");
