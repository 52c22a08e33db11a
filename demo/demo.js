// The demo page: one viewer showing the sample building, then a screenshot.
//   skyvue-host demo/demo.js MODEL SCREENSHOT.png
var model = host.args[0];
var screenshot = host.args[1] || "demo.png";
if (!model)
    throw new Error("usage: skyvue-host demo.js MODEL [SCREENSHOT.png]");

var viewer = host.create({width: 960, height: 640});
if (!viewer.waitFrames(2))
    throw new Error("the viewer shows no frames");

viewer.object().loadfile(model);

// Cells page in around the eye over some frames; let them come, then let the picture settle.
function settle() {
    for (var i = 0; i < 8; ++i) {
        host.wait(250);
        viewer.waitFrames(5);
    }
}
settle();
// Closer, and turned a little, as a user would with the wheel and the mouse: the walls and
// doors page in.
viewer.scroll(480, 320, -5);
viewer.press(300, 400, 0);
for (var x = 300; x <= 420; x += 20)
    viewer.move(x, 380);
viewer.release(420, 380, 0);
settle();
if (!viewer.screenshot(screenshot))
    throw new Error("could not write " + screenshot);
console.log("screenshot: " + screenshot + " (" + viewer.frames() + " frames shown)");
