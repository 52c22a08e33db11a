// An earth file over a tile server, looked at from a view point for a while, frames going on:
// what a user does who waits for the detail. Arguments: the earth file, the view point ("" for
// the home view), the seconds to look (times TIME_FACTOR: they only bound the page's run).
host.include("checks.js");
var earth = host.args[0], viewpoint = host.args[1], seconds = Number(host.args[2]);

var p = host.create({width: 320, height: 240});
var o = p.object();
check(p.waitFrames(1), "frames");
o.loadearthfile(earth);
if (viewpoint)
    o.setviewpoint(viewpoint);
else
    o.home();
var until = Date.now() + seconds * 1000 * TIME_FACTOR;
while (Date.now() < until)
    check(p.waitFrames(5), "frames while the tiles come");
console.log("looked for " + seconds + " s");
