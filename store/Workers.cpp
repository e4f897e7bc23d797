#include "Workers.h"

#include <algorithm>
#include <atomic>
#include <thread>

#ifdef __linux__
#include <sched.h>
#endif

namespace tv {
namespace {

std::atomic<unsigned> g_workers{0};

}  // namespace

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

unsigned WorkerThreads() {
  const unsigned chosen = g_workers.load(std::memory_order_relaxed);
  return chosen != 0 ? chosen : std::min(AvailableCpus(), 8u);
}

void SetWorkerThreads(unsigned count) noexcept { g_workers.store(count, std::memory_order_relaxed); }

}  // namespace tv
