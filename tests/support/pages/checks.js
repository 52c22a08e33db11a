// Checks shared by the test pages of every area (skyvue-host --include-dir finds this file).
// A failed check throws, which fails the page.

function check(cond, what) {
    if (!cond)
        throw new Error("check failed: " + what);
}

function show(v) {
    return typeof v === "string" ? "\"" + v + "\"" : String(v);
}

function eq(actual, expected, what) {
    check(actual === expected, what + ": " + show(actual) + ", expected " + show(expected));
}

// Whether a pixel's RGB lies within tolerance (3 unless given) of rgb.
function near(pixel, rgb, tolerance) {
    tolerance = tolerance || 3;
    for (var i = 0; i < 3; ++i)
        if (Math.abs(pixel[i] - rgb[i]) > tolerance)
            return false;
    return true;
}

// The call's error message, or null when it raised none.
function errorOf(fn) {
    try {
        fn();
    } catch (e) {
        return e.message;
    }
    return null;
}

function count(lines, text) {
    var n = 0;
    for (var i = 0; i < lines.length; ++i)
        if (lines[i] === text)
            ++n;
    return n;
}

// Each expected line appears, in this order (other lines may come between).
function checkInOrder(lines, expected, what) {
    var at = -1;
    for (var e = 0; e < expected.length; ++e) {
        var found = -1;
        for (var i = at + 1; i < lines.length; ++i)
            if (lines[i] === expected[e]) {
                found = i;
                break;
            }
        check(found > at, what + ": \"" + expected[e] + "\" after line " + at + " in [" + lines.join(" | ") + "]");
        at = found;
    }
}

// Lines the instance wrote after the first `from` lines.
function linesAfter(inst, from) {
    return inst.console().slice(from);
}

// How many times longer than in the plain build a page may wait here (the sanitizer builds run
// slower): it scales the waits that only bound how long a page runs, never a bound the page
// checks the system against (those time the system themselves).
var TIME_FACTOR = host.timeFactor || 1;

// Pumps the page until cond() holds; whether it did within the time (20 s unless given, times
// TIME_FACTOR).
function waitFor(cond, ms) {
    var until = Date.now() + (ms || 20000) * TIME_FACTOR;
    while (!cond()) {
        if (Date.now() > until)
            return false;
        host.wait(20);
    }
    return true;
}
