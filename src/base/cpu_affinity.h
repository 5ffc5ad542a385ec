#pragma once
// The processors this process may run on. A machine's online processors are
// not what a process pinned with taskset, or started in a container limited
// to a few of them, can use: worker pools and the pinning of two local
// players follow the affinity mask instead, so they neither oversubscribe
// the processors they were given nor move onto ones they were not.
#include <vector>

namespace psx {

// The processor numbers of this process's affinity mask, lowest first; the
// online processors 0..n-1 when the mask cannot be read.
std::vector<int> usable_cpus();

// How many processors this process may run on (at least 1).
unsigned usable_cpu_count();

}  // namespace psx
