/*
 * Starts skyvue-host as a child process with a page, its arguments and a merged environment, sends
 * its standard output and error to a log file, and polls it until it exits, until the test's
 * `until` holds, or until a scaled time bound passes. It then reports the exit code, the run time,
 * the peak resident memory and the whole log. fileText is read again on each watched turn and once
 * more at the end. slowResolverEnvironment builds entries meant to be passed as extraEnv.
 * RequestsForPage rewrites a small script file whenever a count changes.
 */
#include "support/HostRun.h"

#include "support/TestTime.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The process's own environment, copied into the child's after the extra entries.
extern char** environ;

namespace skyvue::test {

std::string fileText(const std::string& path)
{
    // A file that does not open leaves nothing to copy, so the result is empty; while the host
    // still runs, this returns whatever it has written so far.
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> slowResolverEnvironment(const std::string& host, const std::string& logPath)
{
    const char* build = std::getenv("SKYVUE_BUILD_DIR");
    // The resolver library goes first and any existing preload is kept after a colon, so both are
    // loaded.
    std::string preload = std::string(build ? build : ".") + "/lib/libskyvue_slow_resolver.so";
    if (const char* earlier = std::getenv("LD_PRELOAD"); earlier && *earlier)
        preload += std::string(":") + earlier;
    const char* asan = std::getenv("ASAN_OPTIONS");
    // Existing ASAN options are kept and the link-order check is appended, e.g. "detect_leaks=0"
    // becomes "detect_leaks=0:verify_asan_link_order=0".
    return {"LD_PRELOAD=" + preload, "SKYVUE_SLOW_RESOLVER_HOST=" + host, "SKYVUE_SLOW_RESOLVER_LOG=" + logPath,
            "ASAN_OPTIONS=" + std::string(asan && *asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0"};
}

RequestsForPage::RequestsForPage(std::string path) : _path(std::move(path)) {}

RequestsForPage::~RequestsForPage()
{
    std::remove(_path.c_str());
}

void RequestsForPage::tell(int seen)
{
    // Unchanged counts write nothing; _told starts at -1, so the first tell(0) still writes the
    // file.
    if (seen == _told)
        return;
    // Writing to a side file and renaming it over the path means a page reading the script sees
    // either the old or the new version, never a half-written one.
    std::ofstream(_path + ".new") << "serverRequests = " << seen << ";\n";
    std::rename((_path + ".new").c_str(), _path.c_str());
    _told = seen;
}

HostRun runHostPage(const std::string& page, const std::vector<std::string>& args,
                    const std::vector<std::string>& extraEnv, int boundSeconds, const std::string& logPath,
                    const HostWatch& watch, const std::function<bool()>& until)
{
    const char* build = std::getenv("SKYVUE_BUILD_DIR");
    const std::string host = std::string(build ? build : ".") + "/bin/skyvue-host";
    // Order matters: the host binary, then the include folder option, then the page, then the
    // caller's arguments.
    std::vector<std::string> argv = {host, "--include-dir", SKYVUE_SOURCE_DIR "/tests/support/pages", page};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env(extraEnv);
    // Extra entries come first, followed by the inherited ones.
    for (char** e = environ; *e; ++e) env.push_back(*e);
    // Everything exec needs is made before the fork: the child of a threaded process may not
    // allocate.
    std::vector<char*> argvp, envp;
    // These pointers point into the strings of argv and env, so neither vector may change size
    // from here until execve.
    for (std::string& a : argv) argvp.push_back(a.data());
    argvp.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // O_TRUNC drops the output of an earlier run; O_CLOEXEC keeps this descriptor from passing
    // through exec, while the dup2 copies on 1 and 2 stay open in the child.
    const int fd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);

    HostRun run;
    const auto start = std::chrono::steady_clock::now();
    // The bound only ends a run that went wrong: it takes the build's time factor.
    const auto bound = scaledLimit(std::chrono::seconds(boundSeconds));
    // The child only redirects output and execs; _exit(127) on a failed exec skips destructors and
    // atexit handlers, which belong to the parent.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::execve(argvp[0], argvp.data(), envp.data());
        ::_exit(127);
    }
    ::close(fd);
    int status = 0;
    struct rusage usage = {};
    while (true) {
        // WNOHANG makes this a poll; on the exit it also fills usage for the memory figure.
        const pid_t done = ::wait4(pid, &status, WNOHANG, &usage);
        if (done == pid) {
            run.finished = true;
            break;
        }
        // `until` is asked once per turn, before the bound is checked, so a wanted stop is
        // recorded even near the deadline.
        run.stopped = until && until();
        if (run.stopped || std::chrono::steady_clock::now() - start > bound) {
            ::kill(pid, SIGKILL);
            ::wait4(pid, &status, 0, &usage);
            break;
        }
        if (watch)
            watch(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), fileText(logPath));
        // A 10 ms turn when something is watching, otherwise 50 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(watch || until ? 10 : 50));
    }
    // On Linux ru_maxrss is in kilobytes; a killed child is reaped by the blocking wait4, so it is
    // measured as well.
    run.peakMemory = std::uint64_t(usage.ru_maxrss) * 1024;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Killed or otherwise signalled children give -1.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.output = fileText(logPath);
    return run;
}

}  // namespace skyvue::test
