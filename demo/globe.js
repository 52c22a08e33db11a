// The demo's globe, as a page writes it: an earth file, view points, a building placed on the
// terrain at the view point.
//   skyvue-host demo/globe.js EARTH_FILE BUILDING OUTDIR LON LAT GROUND SIZE
// skyvue-globe-demo writes the tile set, serves it on 127.0.0.1 and runs this page over it; the
// building stands at LON, LAT on the ground GROUND metres high and is about SIZE metres across.
// Leaves OUTDIR/globe.png (the whole globe) and OUTDIR/globe-near.png (the building on the terrain).
var args = host.args;
if (args.length < 7)
    throw new Error("usage: skyvue-host globe.js EARTH_FILE BUILDING OUTDIR LON LAT GROUND SIZE");
var earth = args[0], building = args[1], out = args[2];
var lon = Number(args[3]), lat = Number(args[4]), ground = Number(args[5]), size = Number(args[6]);
var W = 960, H = 640;

function step(text) { console.log("== " + text); }
function need(cond, what) { if (!cond) throw new Error("demo failed: " + what); }
// Frames until the picture stops changing (the tiles have paged in), two minutes at most.
function settle() {
    var until = Date.now() + 120000, still = 0;
    while (still < 3 && Date.now() < until) {
        var before = viewer.capture();
        viewer.waitFrames(20);
        still = viewer.differingPixels(before) === 0 ? still + 1 : 0;
    }
}

var viewer = host.create({width: W, height: H});
var plugin = viewer.object();
need(viewer.waitFrames(2), "the viewer shows frames");

step("the earth file");
plugin.loadearthfile(earth);

step("the whole globe");
plugin.setviewpoint("20,20,0,0,-90,2.6e7");
console.log("view point " + plugin.getviewpoint());
settle();
need(viewer.screenshot(out + "/globe.png"), "globe.png written");

step("the building on the terrain");
// Models go to the view point: first the place on the ground, then the model.
plugin.setviewpoint([lon, lat, ground].join(","));
plugin.loadearthmodel(building);
need(viewer.console().some(function (l) { return l.indexOf("model placed on the globe at") === 0; }),
     "the building placed");
// From the south-west and above, the hills behind it.
plugin.setviewpoint([lon, lat, ground + 0.3 * size, 40, -20, 4 * size].join(","));
console.log("view point " + plugin.getviewpoint());
settle();
need(viewer.screenshot(out + "/globe-near.png"), "globe-near.png written");
console.log("demo: " + out + "/globe.png and " + out + "/globe-near.png");
