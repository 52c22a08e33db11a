// The size the browser reports reaches the engine; an unreported size (0 x 0) gives a
// 1080 x 770 view, while the log line shows what was reported.
host.include("common.js");

var cases = [
    {width: 1080, height: 770, reportedWidth: 0, reportedHeight: 0, line: "window size 0 0"},
    {width: 200, height: 150, reportedWidth: 200, reportedHeight: 150, line: "window size 200 150"},
];
for (var i = 0; i < cases.length; ++i) {
    var c = cases[i];
    var p = host.create(c);
    check(p.waitFrames(2), "frames for " + c.line);
    check(count(p.console(), c.line) === 1, c.line + " logged");
    // The view covers the whole window: its corners show the clear colour.
    checkShowsClearColour(p, 0, 0, c.line);
    checkShowsClearColour(p, c.width - 1, c.height - 1, c.line);
    p.detach();
    p.destroy();
}
