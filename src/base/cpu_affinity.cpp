/*
 * Lists processors from the affinity mask, or from the online count when the mask yields none, and
 * derives the count from that list.
 */
#include "base/cpu_affinity.h"

#include <sched.h>
#include <unistd.h>

namespace psx {

std::vector<int> usable_cpus() {
  std::vector<int> out;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &set)) out.push_back(cpu);
  }
  if (out.empty()) {
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    for (long cpu = 0; cpu < n && cpu < CPU_SETSIZE; ++cpu) out.push_back(static_cast<int>(cpu));
  }
  return out;
}

unsigned usable_cpu_count() {
  const size_t n = usable_cpus().size();
  // The list is empty if sysconf fails too, since it then returns -1.
  return n > 0 ? static_cast<unsigned>(n) : 1;
}

}  // namespace psx
