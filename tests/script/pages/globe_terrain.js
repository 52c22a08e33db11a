// An earth file with imagery and elevation layers: the globe draws its terrain in the viewer.
// Its world is land east of the prime meridian and sea west of it; the viewer's home view looks
// at the globe from the west, over the sea.
host.include("common.js");

var p = host.create({width: 320, height: 240});
var o = p.object();
check(p.waitFrames(1), "frames");

var LAND = [0, 200, 0], SEA = [0, 0, 200];
eq(p.countColour(SEA, 8), 0, "no sea before the earth file");
o.loadearthfile(data + "/terrain.earth");
o.home();  // the whole scene, the globe with it
check(waitFor(function () { p.waitFrames(1); return p.countColour(SEA, 8) > 5000; }), "the sea drawn");
eq(p.countColour(LAND, 8), 0, "no land on the far side");
// Models placed with the globe calls stand on it as before.
o.setviewpoint("8.5417,47.3769,408");
o.loadearthmodel(BUILDING);
check(p.console().indexOf("model placed on the globe at 8.5417 47.3769 408") >= 0, "a model on the terrain's globe");
check(p.waitFrames(3), "frames after");
