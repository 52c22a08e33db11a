#pragma once

#include <OpenThreads/Affinity>

// The processors the calling thread may run on, as OpenThreads names a thread's processors;
// empty when they cannot be read. OpenThreads starts a thread that was given no processors on
// every processor of the machine, and a viewer realised without any widens its realising thread
// so, whatever set the process runs in (taskset, a container's share): every thread started for
// a host's thread is given this set of that thread before it starts.
OpenThreads::Affinity processorsOfThisThread();
