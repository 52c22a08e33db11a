#pragma once

// Small helpers shared by the benchmarks under bench/.
//
// Every benchmark prints each figure beside its target and ends with one of three exit codes:
// 0 when every target is met (or in the short "--quick" run, which only checks that it runs),
// 1 when a target is missed, 2 when it could not measure at all (no display, a run that did
// not start), which is never reported as a miss.

#include <malloc.h>
#include <sys/resource.h>

#include <osg/Image>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace skyvue::bench {

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Whether the benchmark was asked for its short run ("--quick", as CTest runs it).
inline bool quickMode(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--quick") == 0)
            return true;
    return false;
}

// Peak resident memory of this process, in KiB and in MiB.
inline long peakResidentKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

inline double peakResidentMiB()
{
    return peakResidentKiB() / 1024.0;
}

// Bytes of the heap in use: small blocks and mapped large ones.
inline size_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// The share of pixels whose colours differ by more than `tolerance` (of 255) in a channel
// between two pictures of the same size and format; 1 when they cannot be compared.
inline double differingShare(const osg::Image* a, const osg::Image* b, int tolerance = 8)
{
    if (!a || !b || a->s() != b->s() || a->t() != b->t() || a->s() == 0 || a->t() == 0 ||
        a->getPixelFormat() != b->getPixelFormat() || a->getDataType() != GL_UNSIGNED_BYTE ||
        b->getDataType() != GL_UNSIGNED_BYTE)
        return 1.0;
    const unsigned channels = std::min(osg::Image::computeNumComponents(a->getPixelFormat()), 3u);
    long differing = 0;
    for (int y = 0; y < a->t(); ++y)
        for (int x = 0; x < a->s(); ++x) {
            const unsigned char *pa = a->data(x, y), *pb = b->data(x, y);
            for (unsigned c = 0; c < channels; ++c)
                if (std::abs(int(pa[c]) - int(pb[c])) > tolerance) {
                    ++differing;
                    break;
                }
        }
    return double(differing) / (double(a->s()) * a->t());
}

// The first argument that is a positive whole number (a model size), else the fallback.
inline long countArgument(int argc, char** argv, long fallback)
{
    for (int i = 1; i < argc; ++i) {
        char* end = nullptr;
        const long value = std::strtol(argv[i], &end, 10);
        if (end != argv[i] && *end == '\0' && value > 0)
            return value;
    }
    return fallback;
}

inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The p-quantile (0 to 1) of the values, nearest rank; 0 for none.
inline double quantile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(p * (values.size() - 1) + 0.5))];
}

// ---- Exit codes and targets

enum ExitCode : int { kAllMet = 0, kMissed = 1, kSetupFailed = 2 };

// Reports why nothing could be measured and gives the exit code for it.
inline int setupFailed(const std::string& why)
{
    std::fflush(stdout);
    std::fprintf(stderr, "SETUP FAILED: %s\n", why.c_str());
    return kSetupFailed;
}

// The targets of one run. check() returns the mark to print after a figure and its target, and
// remembers a miss; in the short run nothing counts as one.
class Targets {
public:
    explicit Targets(bool quick) : _quick(quick) {}

    const char* check(bool met)
    {
        if (met || _quick)
            return "";
        _missed = true;
        return "   MISSED";
    }
    bool missed() const { return _missed; }

    // Prints the verdict line of a miss; the exit code of the run.
    int exitCode() const
    {
        if (!_missed)
            return kAllMet;
        std::printf("FAILED: a target was missed\n");
        return kMissed;
    }

private:
    bool _quick;
    bool _missed = false;
};

// ---- Noise

// Ratios of a measured subject to its plain baseline, one per round, with the ratio of a
// control (a second plain run) to the same baseline: how far the control strays from 1 is the
// noise of the machine in that round.
class PairedRatios {
public:
    void add(double subject, double plain, double control)
    {
        _ratios.push_back(subject / plain);
        _controls.push_back(control / plain);
    }

    size_t rounds() const { return _ratios.size(); }
    double ratio() const { return median(_ratios); }
    double lowest() const { return _ratios.empty() ? 0.0 : *std::min_element(_ratios.begin(), _ratios.end()); }
    double highest() const { return _ratios.empty() ? 0.0 : *std::max_element(_ratios.begin(), _ratios.end()); }

    // The median distance of the control from 1.
    double noise() const
    {
        std::vector<double> strays;
        for (double c : _controls)
            strays.push_back(std::fabs(c - 1.0));
        return median(strays);
    }
    // The noise as far as it may widen a target: never more than cap, so one hiccup cannot
    // excuse a real loss.
    double allowance(double cap) const { return std::min(noise(), cap); }

    bool met(double target, double cap) const { return ratio() <= target + allowance(cap); }

private:
    std::vector<double> _ratios, _controls;
};

// Runs rounds (round(ratios) adds one; false when a run did not start) until the verdict holds:
// minRounds at first and, while the target is missed, more up to maxRounds in all, so a miss is
// called only when repeats confirm it. False when a round did not start.
template <class Round>
bool runRounds(PairedRatios& ratios, int minRounds, int maxRounds, double target, double cap, Round&& round)
{
    while (static_cast<int>(ratios.rounds()) < minRounds ||
           (static_cast<int>(ratios.rounds()) < maxRounds && !ratios.met(target, cap)))
        if (!round(ratios))
            return false;
    return true;
}

// ---- Time a thread spends on its own work

// The calling thread's wall-clock time and the part of it spent waiting for a processor that
// other programs held (the kernel's per-thread scheduler statistics). Their difference is the
// time the thread was busy, running or blocked by its own doing (a lock, the X server, a disk):
// what it would take on an idle machine. Without the statistics the wait reads 0.
struct ThreadTime {
    double wall = 0.0;
    double waitedForProcessor = 0.0;

    static ThreadTime now()
    {
        ThreadTime t;
        t.wall = std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
        std::ifstream in("/proc/thread-self/schedstat");
        unsigned long long onProcessor = 0, waiting = 0;
        if (in >> onProcessor >> waiting)
            t.waitedForProcessor = waiting * 1e-9;
        return t;
    }
    // Busy time from an earlier reading of the same thread to this one.
    double busySince(const ThreadTime& earlier) const
    {
        return (wall - earlier.wall) - (waitedForProcessor - earlier.waitedForProcessor);
    }
};

}  // namespace skyvue::bench
