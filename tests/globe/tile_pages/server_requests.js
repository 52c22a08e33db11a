// The requests of interest the test's servers have seen: whoever runs the servers writes a script
// that sets serverRequests, and requests(file) reads it again (0 without a file, or before the
// first is written).
var serverRequests = 0;
function requests(file) {
    if (!file || errorOf(function () { host.include(file); }) !== null)
        return 0;
    return serverRequests;
}
