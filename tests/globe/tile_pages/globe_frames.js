// An earth file over a tile server: the globe is shown whole, and frames go on while its tiles
// load (whatever the server sends). Arguments: the earth file, the frames to wait.
host.include("checks.js");
var earth = host.args[0], frames = Number(host.args[1]);

var p = host.create({width: 320, height: 240});
var o = p.object();
check(p.waitFrames(1), "frames");
o.loadearthfile(earth);
o.home();
check(p.waitFrames(frames), "frames with the globe");
console.log("frames drawn with the globe");
