// The shown building replaced by itself, a few hundred times: every picture, once its cells
// have paged in, is the first one. A replaced model frees the arrays the last frame drew, and a
// new cell's array may take the same address; drawn from what the freed one held, a cell came
// out as stray bars or went missing, and stayed so.
host.include("common.js");

var MODEL = host.args[0];
var W = 320, H = 240, RELOADS = 200;
var p = host.create({width: W, height: H});
var o = p.object();
check(p.waitFrames(2), "frames after the attach");

// The first picture: the building with all its cells, unchanged over a few frames.
o.loadfile(MODEL);
var first = -1;
check(waitFor(function () {
    var c = p.capture();
    p.waitFrames(10);
    host.wait(50);
    if (p.differingPixels(c) !== 0 || p.countColour(CLEAR) > W * H * 0.9)
        return false;
    first = c;
    return true;
}, 60000), "the first picture settles");

for (var i = 1; i <= RELOADS; ++i) {
    o.loadfile(MODEL);
    // The cells page in again; a broken cell never gives the first picture back.
    var same = waitFor(function () {
        p.waitFrames(2);
        return p.differingPixels(first) === 0;
    }, 30000);
    check(same, "load " + i + " shows the first picture (" + p.differingPixels(first) + " pixels differ)");
    // A few more frames with the model as it is, as a page would leave it.
    p.waitFrames(20);
}
console.log("reloads " + RELOADS);
