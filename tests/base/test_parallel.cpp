// ParallelFor, Beside and Background: every index exactly once whatever the
// thread count, the calling thread's share, exceptions carried back.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Parallel.h"

namespace tv {
namespace {

// The name becomes the suffix of the generated test's name, so rows need distinct names made of
// letters, digits or underscores.
struct SplitCase {
  const char* name;
  std::size_t n;
  unsigned threads;
};

class ParallelForSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(ParallelForSplit, CoversEveryIndexOnceInContiguousRanges) {
  const SplitCase& c = GetParam();
  // Ranges may run on several threads at once, hence the atomics. A skipped index stays at 0 and
  // one handed out twice shows 2.
  std::vector<std::atomic<int>> seen(c.n);
  std::atomic<unsigned> ranges{0};
  std::atomic<bool> worker0OnCaller{false};
  const std::thread::id caller = std::this_thread::get_id();
  ParallelFor(c.n, c.threads, [&](std::size_t begin, std::size_t end, unsigned worker) {
    EXPECT_LT(begin, end);
    EXPECT_LE(end, c.n);
    // Only worker 0 writes the flag, so it stays false both when that worker never runs and when
    // it runs on another thread.
    if (worker == 0) worker0OnCaller = std::this_thread::get_id() == caller;
    for (std::size_t i = begin; i < end; ++i) seen[i].fetch_add(1);
    ranges.fetch_add(1);
  });
  for (std::size_t i = 0; i < c.n; ++i) ASSERT_EQ(seen[i].load(), 1) << "index " << i;
  const unsigned threads = std::max(c.threads, 1u);  // callers turn 0 into BatchThreads() first
  // One range per thread, but never an empty one: 3 items on 8 threads give 3 ranges, 1000 on 3
  // give 3, and no items mean the callback is not called.
  EXPECT_EQ(ranges.load(), c.n == 0 ? 0u : std::min<std::size_t>(c.n, threads));
  if (c.n > 0) {
    EXPECT_TRUE(worker0OnCaller.load());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ParallelForSplit,
                         ::testing::Values(SplitCase{"Empty", 0, 4}, SplitCase{"One", 1, 4},
                                           SplitCase{"FewerItemsThanThreads", 3, 8},
                                           SplitCase{"OneThread", 1000, 1}, SplitCase{"Uneven", 1000, 3},
                                           SplitCase{"ZeroThreadsIsOne", 1000, 0}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(ParallelForTest, RethrowsTheLowestRangesExceptionAfterEveryRangeEnded) {
  std::atomic<unsigned> ended{0};
  try {
    // Four items on four threads leave one index per range, so begin tells the ranges apart.
    ParallelFor(4, 4, [&](std::size_t begin, std::size_t, unsigned) {
      struct Count {
        std::atomic<unsigned>& ended;
        // The destructor also runs while an exception unwinds, so the two throwing ranges are
        // counted with the others.
        ~Count() { ended.fetch_add(1); }
      } count{ended};
      if (begin == 1) throw std::runtime_error("range 1");
      if (begin == 3) throw std::runtime_error("range 3");
    });
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "range 1");
  }
  EXPECT_EQ(ended.load(), 4u);
}

TEST(ParallelForTest, BesideRunsBothAndFirstsExceptionWins) {
  std::atomic<int> ran{0};
  // The different addends show who ran: 11 needs both, while 1 or 10 would mean that one was left
  // out.
  Beside([&] { ran.fetch_add(1); }, [&] { ran.fetch_add(10); });
  EXPECT_EQ(ran.load(), 11);
  EXPECT_THROW(
      {
        try {
          // The inner catch checks the text and rethrows for EXPECT_THROW to see. A logic_error
          // would pass the inner catch by and fail the outer check.
          Beside([] { throw std::runtime_error("first"); }, [] { throw std::logic_error("second"); });
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "first");
          throw;
        }
      },
      std::runtime_error);
}

TEST(BackgroundTest, WaitGivesTheResultAndRethrowsOnce) {
  int result = 0;
  Background job([&] { result = 42; });
  // result is a plain int written by the job, so it may be read only after Wait().
  job.Wait();
  EXPECT_TRUE(job.Done());
  EXPECT_EQ(result, 42);

  Background failing([] { throw std::runtime_error("ahead"); });
  EXPECT_THROW(failing.Wait(), std::runtime_error);
  // The first Wait() has already delivered the exception, so a second one must return quietly.
  EXPECT_NO_THROW(failing.Wait());
  EXPECT_TRUE(failing.Done());
}

}  // namespace
}  // namespace tv
