// Window input reaches the viewer: the wheel zooms, a drag turns the view, the 'r' key switches
// the polygon mode; each shows in the window.
//   skyvue-host input.js MODEL
host.include("common.js");

var model = host.args[0];
check(model, "a model to look at");
var p = host.create({width: 400, height: 300});
p.object().loadfile(model);

// Cells page in over a few frames; then the picture stands still.
function settle() {
    for (var i = 0; i < 4; ++i) {
        host.wait(200);
        check(p.waitFrames(3), "frames keep coming");
    }
    return p.countColour(CLEAR);
}

var home = settle();
check(home > 0 && home < 400 * 300, "the building covers part of the window (" + home + " background pixels)");

p.scroll(200, 150, -6);
var near = settle();
check(near < home, "the wheel brings the building closer: " + home + " -> " + near + " background pixels");

p.press(100, 150, 0);
for (var x = 110; x <= 300; x += 10)
    p.move(x, 160);
p.release(300, 160, 0);
var turned = settle();
check(turned !== near, "a drag turns the view: " + near + " -> " + turned + " background pixels");

p.key("r");
var lines = settle();
check(lines > turned, "'r' draws lines instead of faces: " + turned + " -> " + lines + " background pixels");
