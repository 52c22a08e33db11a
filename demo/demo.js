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

// Give the cells around the eye time to page in, then let a few more frames settle.
for (var i = 0; i < 10; ++i) {
    host.wait(300);
    viewer.waitFrames(5);
}
if (!viewer.screenshot(screenshot))
    throw new Error("could not write " + screenshot);
console.log("screenshot: " + screenshot + " (" + viewer.frames() + " frames shown)");
