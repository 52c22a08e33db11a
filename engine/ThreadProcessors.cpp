/*
 * Reads the calling thread's CPU mask with sched_getaffinity and adds each set processor number to
 * an OpenThreads affinity, left empty on failure.
 */
#include "engine/ThreadProcessors.h"

#include <sched.h>

OpenThreads::Affinity processorsOfThisThread()
{
    OpenThreads::Affinity affinity;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0)
        return affinity;
    for (unsigned int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set))
            affinity.add(cpu);
    return affinity;
}
