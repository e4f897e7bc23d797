#include "Parallel.h"

#ifdef __linux__
#include <sched.h>
#endif

namespace tv {

unsigned AvailableCpus() {
  unsigned n = 0;
#ifdef __linux__
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) n = static_cast<unsigned>(CPU_COUNT(&set));
#endif
  if (n == 0) n = std::thread::hardware_concurrency();
  return std::max(n, 1u);
}

unsigned BatchThreads() { return std::min(AvailableCpus(), kBatchThreadCap); }

}  // namespace tv
