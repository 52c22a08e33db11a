// The log goes to the page console of the instance attached last, while it lives; lines that
// would go to an instance that is gone are dropped.
host.include("common.js");

var a = host.create({width: 200, height: 150});
check(a.waitFrames(1), "a renders");
var b = host.create({width: 200, height: 150});
check(b.waitFrames(1), "b renders");
check(a.waitFrames(1), "a still renders beside b");
check(count(a.console(), "window size 200 150") === 1, "a's attach logged to a");
check(count(b.console(), "window size 200 150") === 1, "b's attach logged to b");

// A third instance's engine starts: its line goes to b, attached last.
var aStarts = count(a.console(), "osgMainApp"), bStarts = count(b.console(), "osgMainApp");
var c = host.create({width: 200, height: 150, attach: false});
check(count(b.console(), "osgMainApp") === bStarts + 1, "c's engine's line in b's console");
check(count(a.console(), "osgMainApp") === aStarts, "c's engine's line not in a's console");

// b goes while attached: its engine's last line still reaches b.
b.destroy();
checkInOrder(b.console(), ["执行析构Skyvue....", "~osgMainApp"], "b destroyed while attached");

// Now a's engine's last line has nowhere to go.
a.detach();
check(count(a.console(), "onWindowDetached") === 1, "a's own detach line");
check(count(a.console(), "~osgMainApp") === 0, "a's engine's line dropped");
check(count(b.console(), "~osgMainApp") === 1, "not sent to b after it went");

// The next attach takes the log.
c.attach();
check(c.waitFrames(1), "c renders");
c.detach();
checkInOrder(c.console(), ["window size 200 150", "onWindowDetached", "~osgMainApp"], "c's console");
