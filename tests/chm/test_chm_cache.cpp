// The book cache keeps a bounded number of books open: past the bound it
// closes the least recently used book nobody reads, never one a reader
// holds, also while several threads read at once.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ChmArchive.h"
#include "TempFolder.h"

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const std::string kFixtures = TORVANE_BUILD_DIR "/tests/fixtures/";
const std::string kSources = TORVANE_SOURCE_DIR "/tests/fixtures/chm/";

// count copies of cpu.chm and video.chm, alternately, as book0.chm ...
class ChmCacheTest : public ::testing::Test {
 protected:
  void MakeBooks(int count) {
    for (int i = 0; i < count; ++i) {
      const char* source = i % 2 == 0 ? "cpu.chm" : "video.chm";
      std::filesystem::copy_file(kFixtures + source, Book(i));
    }
  }
  std::string Book(int i) const { return folder_.Path("book" + std::to_string(i) + ".chm"); }
  // The page each book holds and its bytes.
  static const char* Page(int i) { return i % 2 == 0 ? "/p4.htm" : "/gf.htm"; }
  const std::string& Expected(int i) const { return i % 2 == 0 ? cpu_ : video_; }

  tvtest::TempFolder folder_{"torvane-chm-cache"};
  const std::string cpu_ = ReadFile(kSources + "cpu/p4.htm");
  const std::string video_ = ReadFile(kSources + "video/gf.htm");
};

TEST_F(ChmCacheTest, KeepsAtMostCapacityBooksOpen) {
  MakeBooks(7);
  tv::ChmCache cache(3);
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 7; ++i) {
      auto archive = cache.Get(Book(i));
      EXPECT_EQ(archive->Read(Page(i)).value_or(""), Expected(i)) << Book(i);
      EXPECT_LE(cache.Size(), 3u);
    }
  }
}

TEST_F(ChmCacheTest, ClosesTheLeastRecentlyUsedBook) {
  MakeBooks(3);
  tv::ChmCache cache(2);
  std::weak_ptr<tv::ChmArchive> first = cache.Get(Book(0));
  std::weak_ptr<tv::ChmArchive> second = cache.Get(Book(1));
  cache.Get(Book(0));  // now the second is the least recently used
  cache.Get(Book(2));
  EXPECT_FALSE(first.expired());
  EXPECT_TRUE(second.expired());
  EXPECT_EQ(cache.Size(), 2u);
}

TEST_F(ChmCacheTest, NeverClosesABookAReaderHolds) {
  MakeBooks(5);
  tv::ChmCache cache(2);
  const auto held = cache.Get(Book(0));  // the least recently used from here on
  for (int i = 1; i < 5; ++i) cache.Get(Book(i));
  EXPECT_EQ(cache.Get(Book(0)), held) << "closed and reopened while held";
  EXPECT_EQ(held->Read("/p4.htm").value_or(""), cpu_);
  EXPECT_EQ(cache.Size(), 2u);
}

TEST_F(ChmCacheTest, RunsOverTheBoundOnlyWhileEveryBookIsHeld) {
  MakeBooks(4);
  tv::ChmCache cache(1);
  {
    std::vector<std::shared_ptr<tv::ChmArchive>> readers;
    for (int i = 0; i < 3; ++i) readers.push_back(cache.Get(Book(i)));
    EXPECT_EQ(cache.Size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(readers[i]->Read(Page(i)).value_or(""), Expected(i));
  }
  cache.Get(Book(3));
  EXPECT_EQ(cache.Size(), 1u);
}

// Readers on several threads share a cache far smaller than the books they
// read; each read must give the page's bytes (the sanitize build checks that
// no archive is closed under a reader).
TEST_F(ChmCacheTest, ManyThreadsReadThroughASmallCache) {
  constexpr int kBooks = 6;
  constexpr int kThreads = 4;
  constexpr int kReads = 60;
  MakeBooks(kBooks);
  tv::ChmCache cache(2);
  std::atomic<int> wrong = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int n = 0; n < kReads; ++n) {
        const int i = (t * 7 + n * 5) % kBooks;
        const auto archive = cache.Get(Book(i));
        if (archive->Read(Page(i)).value_or("") != Expected(i)) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  cache.Get(Book(0));  // nobody reads now: back within the bound
  EXPECT_LE(cache.Size(), 2u);
}

// Threads that ask for one book at the same moment all get the one archive
// the cache keeps, however their opens interleave.
TEST_F(ChmCacheTest, ThreadsAskingForOneBookAtOnceShareIt) {
  MakeBooks(1);
  for (int round = 0; round < 20; ++round) {
    tv::ChmCache cache(4);
    constexpr int kThreads = 6;
    std::vector<std::shared_ptr<tv::ChmArchive>> got(kThreads);
    std::atomic<int> ready = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        ++ready;
        while (ready.load() < kThreads) std::this_thread::yield();
        got[t] = cache.Get(Book(0));
      });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(got[t], got[0]) << "thread " << t;
    EXPECT_EQ(cache.Get(Book(0)), got[0]);
    EXPECT_EQ(cache.Size(), 1u);
    EXPECT_EQ(got[0]->Read(Page(0)).value_or(""), Expected(0));
  }
}

}  // namespace
