// Argument checks as the kit raises them, the properties, and the events "onecho" and "onfired".
host.include("common.js");

var p = host.create({width: 320, height: 240});
var q = host.create({width: 320, height: 240});
var o = p.object();
var oq = q.object();
check(p.waitFrames(1) && q.waitFrames(1), "frames in both windows");
o.loadfile(BUILDING);
o.loadProgressControl(BUILDING, encodeURIComponent(TASKS), encodeURIComponent(LINKS));
// Let the scene's shaders compile before anything else: a window torn down mid-compile leaves
// OpenSceneGraph's per-context shader objects behind.
check(p.waitFrames(3), "frames with the building");

var many = [];
for (var i = 0; i < 10; ++i)
    many.push(i);

// [method, arguments, the error's message (null: none, "*": any conversion error)]
var cases = [
    ["loadfile", ["a", "b"], "Too many arguments, expected 1."],
    ["setModelVisible", ["a", "b", true, 4], "Too many arguments, expected 3."],
    ["setProgressControlRange", ["a", "b", "c"], "Too many arguments, expected 2."],
    ["loadProgressControlToEarth", many, "Too many arguments, expected 9."],
    ["home", [1, 2, 3], null],
    ["getModelSelects", ["extra"], null],
    ["getProgressControlToday", ["extra", "more"], null],
    ["setProgressControlToday", [], null],
    ["setProgressControlMode", ["two"], "*"],
    ["setProgressControlSpeed", ["fast"], "*"],
    ["pauseProgressControl", ["perhaps"], "*"],
    ["loadfile", [[1, 2]], "*"],
    ["setProgressControlAllAlpha", [[0.5]], "*"],
];
for (var c = 0; c < cases.length; ++c) {
    var k = cases[c];
    var message = errorOf(function () { o[k[0]].apply(o, k[1]); });
    if (k[2] === "*")
        check(message !== null && message.indexOf("Too many") < 0, k[0] + ": a conversion error, got " + show(message));
    else
        eq(message, k[2], k[0] + " with " + k[1].length + " arguments");
}

// Properties.
eq(o.testString, "", "testString at first");
o.testString = "hello";
eq(o.testString, "hello", "testString written");
o.testString = 42;
eq(o.testString, "42", "a number becomes its text");
check(errorOf(function () { o.testString = [1, 2]; }) !== null, "a list is no text");
eq(o.testString, "42", "testString after the refused write");
eq(oq.testString, "", "each object has its own testString");
eq(o.version, "1.0.0.0", "version");
check(errorOf(function () { o.version = "2.0"; }) !== null, "version is read-only");
eq(o.version, "1.0.0.0", "version after the refused write");

// "echo" counts calls across every instance of the process, from 0.
var echoes = [];
o.onecho = function (value, n) { echoes.push("p:" + value + ":" + n); };
oq.onecho = function (value, n) { echoes.push("q:" + value + ":" + n); };
var sequence = [[o, "a"], [oq, "b"], [o, 3], [oq, true]];
for (var s = 0; s < sequence.length; ++s)
    eq(sequence[s][0].echo(sequence[s][1]), sequence[s][1], "echo returns its argument");
eq(echoes.join(" "), "p:a:0 q:b:1 p:3:2 q:true:3", "echo events");

var fired = [];
o.onfired = function (value, flag, one) { fired.push([value, flag, one].join("/")); };
o.testEvent("v");
o.testEvent(7);
eq(fired.join(" "), "v/true/1 7/true/1", "fired events");
