// One instance through its life: attach, frames, detach, shutdown, destruction, with its console.
host.include("common.js");

var p = host.create({width: 320, height: 240});
check(p.waitFrames(3), "frames are shown after the attach");
checkShowsClearColour(p, 160, 120, "the first frames");
checkShowsClearColour(p, 319, 239, "the far corner");
var shown = p.frames();
p.detach();
check(!p.attached(), "detached");
p.shutdown();
p.destroy();
check(!p.alive(), "destroyed");

var lines = p.console();
checkInOrder(lines, ["window size 320 240", "onWindowDetached", "~osgMainApp", "窗口关闭shutdown....",
                     "执行析构Skyvue...."], "the instance's console");
check(count(lines, "onWindowDetached") === 1, "one detach line");
check(count(lines, "~osgMainApp") === 1, "the engine went once");
console.log("frames before the detach: " + shown);
