#pragma once
// The one way our libraries run work in parallel: ParallelFor over a range,
// on a number of threads the caller gives. Threads are started per call
// (the work comes in big batches, far apart) and the calling thread takes
// a share, so a call with 1 thread runs where it is called.
#include <algorithm>
#include <cstddef>
#include <atomic>
#include <exception>
#include <functional>
#include <utility>
#include <system_error>
#include <thread>
#include <vector>

namespace tv {

// The CPUs this process may run on (its affinity), at least 1.
unsigned AvailableCpus();

// More threads than this only contend for memory in the store's batches.
inline constexpr unsigned kBatchThreadCap = 8;

// The thread count of a batch when the caller asks for 0: AvailableCpus(),
// at most kBatchThreadCap.
unsigned BatchThreads();

// threads as given, 0 meaning BatchThreads().
inline unsigned ThreadsOr(unsigned threads) { return threads != 0 ? threads : BatchThreads(); }

// Batches of fewer items (lines, nodes) stay on the calling thread:
// starting threads would cost more than they save.
inline constexpr std::size_t kParallelBatchFrom = 20000;

// Splits [0, n) into at most `threads` contiguous ranges and calls
// fn(begin, end, worker) for each, worker 0 on the calling thread, then
// waits for all. The first exception any range throws is rethrown once all
// have ended. A thread that cannot be started leaves its range to the
// calling thread.
template <typename Fn>
void ParallelFor(std::size_t n, unsigned threads, Fn&& fn) {
  const std::size_t parts = std::min<std::size_t>(n, std::max(threads, 1u));
  if (parts <= 1) {
    if (n > 0) fn(std::size_t{0}, n, 0u);
    return;
  }
  std::vector<std::exception_ptr> errors(parts);
  auto run = [&](std::size_t part) {
    try {
      fn(n * part / parts, n * (part + 1) / parts, static_cast<unsigned>(part));
    } catch (...) {
      errors[part] = std::current_exception();
    }
  };
  std::vector<bool> started(parts, false);
  {
    std::vector<std::jthread> pool;
    pool.reserve(parts - 1);
    for (std::size_t part = 1; part < parts; ++part) {
      try {
        pool.emplace_back(run, part);
        started[part] = true;
      } catch (const std::system_error&) {
        // Done below, on this thread.
      }
    }
    run(0);
    for (std::size_t part = 1; part < parts; ++part)
      if (!started[part]) run(part);
  }
  for (const std::exception_ptr& e : errors)
    if (e) std::rethrow_exception(e);
}

// Runs first on the calling thread and second beside it, then waits; first's
// exception wins when both throw.
template <typename First, typename Second>
void Beside(First&& first, Second&& second) {
  ParallelFor(2, 2, [&](std::size_t, std::size_t, unsigned worker) {
    if (worker == 0) {
      first();
    } else {
      second();
    }
  });
}

// Runs a job on a thread of its own from construction on, for work done
// ahead of need (the caller goes on meanwhile); Wait() waits for it and
// rethrows its exception, once; the destructor waits too. When no thread
// can be started the job runs in the constructor.
class Background final {
 public:
  explicit Background(std::function<void()> job) : job_(std::move(job)) {
    try {
      thread_ = std::jthread([this] { Run(); });
    } catch (const std::system_error&) {
      Run();
    }
  }
  ~Background() {
    if (thread_.joinable()) thread_.join();
  }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  bool Done() const noexcept { return done_.load(std::memory_order_acquire); }
  void Wait() {
    if (thread_.joinable()) thread_.join();
    if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
  }

 private:
  void Run() {
    try {
      job_();
    } catch (...) {
      error_ = std::current_exception();
    }
    done_.store(true, std::memory_order_release);
  }

  std::function<void()> job_;
  std::exception_ptr error_;
  std::atomic<bool> done_{false};
  std::jthread thread_;
};

}  // namespace tv
