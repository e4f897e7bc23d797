#pragma once
// How many threads the store's big batches (sort keys, sorts, the outline's
// sibling sort, the find's scan) spread over.
namespace tv {

// The CPUs this process may run on (its affinity), at least 1.
unsigned AvailableCpus();

// Threads for a big batch: AvailableCpus(), at most 8 (more only contend
// for memory), unless SetWorkerThreads chose a number; 0 restores that.
unsigned WorkerThreads();
void SetWorkerThreads(unsigned count) noexcept;

}  // namespace tv
