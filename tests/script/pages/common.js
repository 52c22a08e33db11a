// What the script-object pages share beyond the common checks.
host.include("checks.js");

// Every page gets the fixture folder as its first argument.
var data = host.args[0];

// The schedule of the fixture building: task "1" (the door 1234) in early March 2017, task "2"
// (the wall 1002 and the slab 77) in the rest of March, task "3" (the annex door 555) across
// their turn. Pages pass them percent-encoded.
var TASK_TABLE = [["1", "2017-03-01", "2017-03-10"], ["2", "2017-03-11", "2017-03-31"],
                  ["3", "2017-03-08", "2017-03-12"]];
var TASKS = JSON.stringify(TASK_TABLE.map(function (t) {
    return {wbs: t[0], name: "task " + t[0], startP: t[1], finishP: t[2]};
}));
var LINKS = '{"1": [1234], "2": [1002, 77], "3": [555]}';
var BUILDING = data + "/building.osgt";
var PAGED = data + "/paged/building.osgb";

// An instance of width x height showing the fixture building in its home view.
function showBuilding(width, height) {
    var inst = host.create({width: width, height: height});
    check(inst.waitFrames(2), "frames after the attach");
    inst.object().loadfile(BUILDING);
    check(inst.waitFrames(3), "the building is shown");
    return inst;
}
