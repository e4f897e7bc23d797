// The viewer's way of searching: indexing in the background, queries on a
// thread of their own, the newest query winning.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "Collation.h"
#include "MemoryBooks.h"
#include "SearchSession.h"
#include "TextList.h"

namespace {

using searchtest::MemoryBook;
using searchtest::Page;

// Books in memory addressed by name, whatever folder they are said to be in.
class Library final : public tv::BookOpener {
 public:
  // Keyed by bare file name. Open looks a book up with at(), so a name that was not put in here
  // throws instead of giving an empty book.
  std::map<std::string, MemoryBook> books;
  // Each Reader takes its own copy when a book is opened, so a hook has to be set before the
  // session starts reading. It may be left empty.
  std::function<void(std::size_t)> onRead;
  std::unique_ptr<tv::BookReader> Open(const tv::BookFile& entry, unsigned) const override {
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is taken as the
    // name.
    const std::string name = entry.path.substr(entry.path.rfind('/') + 1);
    auto reader = std::make_unique<Reader>(books.at(name), onRead);
    return reader;
  }

 private:
  class Reader final : public tv::BookReader {
   public:
    Reader(MemoryBook book, std::function<void(std::size_t)> hook) : book_(std::move(book)), hook_(std::move(hook)) {}
    std::vector<std::string> Pages() const override {
      std::vector<std::string> out;
      for (const auto& p : book_.pages) out.push_back(p.first);
      return out;
    }
    std::optional<std::string> Read(const std::string& page, unsigned) const override {
      // The hook gets the page's position in the container's order, not the number in its name,
      // and runs before the text is returned. A hook that blocks therefore holds up the read.
      if (hook_) hook_(static_cast<std::size_t>(std::distance(book_.pages.begin(), book_.pages.find(page))));
      return book_.pages.at(page);
    }
    std::string Title() const override { return book_.title; }
    std::uint32_t Language() const override { return book_.lcid; }

   private:
    MemoryBook book_;
    std::function<void(std::size_t)> hook_;
  };
};

// Filled by the session's callbacks and read by the tests. Each callback changes it under the
// mutex and then notifies, so that a waiting test looks at its condition again.
struct Collected {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<tv::SearchResults> results;
  bool indexed = false;
  std::size_t booksDone = 0;

  // The predicate runs with the mutex held, so it must not lock it again. False is returned if the
  // condition still fails after 30 seconds, which turns a hang into a failed assertion.
  template <class Predicate>
  bool WaitFor(Predicate done) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30), [&] { return done(*this); });
  }
};

class Session : public testing::Test {
 protected:
  void SetUp() override {
    // BooksOfIndex looks for the files: real (empty) files stand for them.
    for (const char* name : {"a.chm", "b.chm"}) std::ofstream(work.Path(name)) << name;
    library->books["a.chm"] = MemoryBook{"A", 0x409, {{"/a.htm", Page("Alpha page", "alpha processor")}}};
    MemoryBook big{"B", 0x419, {}};
    // With the page of a.chm this makes 3001 pages holding a word that begins with "proc", far
    // more than one answer returns.
    for (int i = 0; i < 3000; ++i) big.pages["/" + std::to_string(i) + ".htm"] = Page("b", "processors bravo");
    library->books["b.chm"] = big;
    index.SetSorted(true);
    index.Add("Alpha=a.chm::/a.htm");
    index.Add("Bravo=b.chm::/0.htm");
  }

  std::unique_ptr<tv::SearchSession> Start() {
    tv::SearchSession::Callbacks callbacks;
    callbacks.results = [this](const tv::SearchResults& r) {
      std::lock_guard lock(collected.mutex);
      collected.results.push_back(r);
      collected.changed.notify_all();
    };
    callbacks.indexed = [this](const tv::UpdateSummary&) {
      std::lock_guard lock(collected.mutex);
      collected.indexed = true;
      collected.changed.notify_all();
    };
    callbacks.progress = [this](const tv::IndexProgress& p) {
      std::lock_guard lock(collected.mutex);
      collected.booksDone = p.booksDone;
      collected.changed.notify_all();
    };
    auto session = std::make_unique<tv::SearchSession>(index, work.Path(), tv::LocateIndex(work.Path("Main.tvd"), cache.Path()),
                                                       library, callbacks, 2);
    session->StartIndexing();
    return session;
  }

  // The callbacks capture the fixture, and tests keep the session in a local variable, so it is
  // gone before these members are. The collator stands before the index, which is built from it.
  searchtest::TempDir work;
  searchtest::TempDir cache;
  std::shared_ptr<Library> library = std::make_shared<Library>();
  tv::Collator collator{tv::Collator::Strength::Secondary, ""};
  tv::TextList index{collator};
  Collected collected;
};

TEST_F(Session, IndexesThenAnswersRankedWithNodes) {
  auto session = Start();
  ASSERT_TRUE(collected.WaitFor([](Collected& c) { return c.indexed; }));
  EXPECT_FALSE(session->indexing());
  tv::SearchRequest request;
  request.text = "alpha";
  const auto ticket = session->Query(request);
  ASSERT_TRUE(collected.WaitFor([&](Collected& c) { return !c.results.empty(); }));
  const auto& r = collected.results.back();
  EXPECT_EQ(r.ticket, ticket);
  EXPECT_TRUE(r.ranked);
  ASSERT_EQ(r.hits.size(), 1u);
  // The index line says "a.chm::/a.htm", while the hit carries the full "ms-its:" address. The
  // node is the text before the equals sign of the line that points at that page.
  EXPECT_EQ(r.hits[0].address, "ms-its:a.chm::/a.htm");
  EXPECT_EQ(r.hits[0].node, "Alpha");
}

TEST_F(Session, WithoutUpdateTheIndexIsSearchedAsItIs) {
  {
    // The inner block ends this session before the second one opens the same index files.
    auto session = Start();
    ASSERT_TRUE(collected.WaitFor([](Collected& c) { return c.indexed; }));
  }
  // A second viewer whose catalogue would not open: no books named, none
  // dropped.
  collected.indexed = false;
  index.Clear();
  tv::SearchSession::Callbacks callbacks;
  callbacks.results = [this](const tv::SearchResults& r) {
    std::lock_guard lock(collected.mutex);
    collected.results.push_back(r);
    collected.changed.notify_all();
  };
  tv::SearchSession session(index, work.Path(), tv::LocateIndex(work.Path("Main.tvd"), cache.Path()), library,
                            callbacks, 2);
  // False asks for no update. The list was cleared above, so an update would have had no books to
  // keep; the hit for "alpha" shows that the first session's index survived.
  session.StartIndexing(false);
  tv::SearchRequest request;
  request.text = "alpha";
  session.Query(request);
  ASSERT_TRUE(collected.WaitFor([&](Collected& c) { return !c.results.empty(); }));
  EXPECT_EQ(collected.results.back().hits.size(), 1u);
}

TEST_F(Session, PrefixAnswersFirstUnrankedThenRanked) {
  auto session = Start();
  ASSERT_TRUE(collected.WaitFor([](Collected& c) { return c.indexed; }));
  tv::SearchRequest request;
  request.text = "proc";
  request.lastWordPrefix = true;
  const auto ticket = session->Query(request);
  ASSERT_TRUE(collected.WaitFor([&](Collected& c) { return c.results.size() >= 2; }));
  EXPECT_EQ(collected.results[0].ticket, ticket);
  EXPECT_FALSE(collected.results[0].ranked);
  EXPECT_TRUE(collected.results[1].ranked);
  // The 20 hits are one answer's share; the total counts the matches beyond them and must be the
  // same in both answers.
  EXPECT_EQ(collected.results[1].hits.size(), 20u);
  // Both answers carry the total beyond the hits returned.
  EXPECT_GT(collected.results[0].total.matches, 20u);
  EXPECT_EQ(collected.results[1].total.matches, collected.results[0].total.matches);
}

TEST_F(Session, NewestQueryWins) {
  auto session = Start();
  ASSERT_TRUE(collected.WaitFor([](Collected& c) { return c.indexed; }));
  tv::SearchRequest request;
  std::uint64_t last = 0;
  for (const char* text : {"pro", "proc", "proce", "alpha"}) {
    request.text = text;
    last = session->Query(request);
  }
  // Answers to the earlier queries may or may not arrive, so only the last ticket is waited for.
  // Those that do arrive must carry no error: being overtaken is not a failure.
  ASSERT_TRUE(collected.WaitFor([&](Collected& c) { return !c.results.empty() && c.results.back().ticket == last; }));
  for (const auto& r : collected.results) EXPECT_TRUE(r.error.empty()) << r.error;
  EXPECT_EQ(collected.results.back().hits.size(), 1u);
}

TEST_F(Session, ResultsWhileIndexingAndStopOnDestruction) {
  std::mutex gate;
  std::condition_variable opened;
  bool reading = false;
  bool release = false;
  // The second book's reading holds at page 2000 until the session is on
  // its way out.
  library->onRead = [&](std::size_t page) {
    if (page < 2000) return;
    std::unique_lock lock(gate);
    reading = true;
    opened.notify_all();
    // The limit of 10 seconds keeps a held read from blocking forever if the test ends before
    // release is set.
    opened.wait_for(lock, std::chrono::seconds(10), [&] { return release; });
  };
  auto session = Start();
  {
    std::unique_lock lock(gate);
    ASSERT_TRUE(opened.wait_for(lock, std::chrono::seconds(30), [&] { return reading; }));
  }
  // Books are built side by side: a.chm is done, b.chm is being written.
  ASSERT_TRUE(collected.WaitFor([](Collected& c) { return c.booksDone >= 1; }));
  tv::SearchRequest request;
  request.text = "alpha";
  session->Query(request);
  ASSERT_TRUE(collected.WaitFor([&](Collected& c) { return !c.results.empty(); }));
  EXPECT_EQ(collected.results.back().hits.size(), 1u) << collected.results.back().error << " n=" << collected.results.size();
  EXPECT_TRUE(session->indexing());
  // Resetting the session keeps this thread busy while the read is still held, so another thread
  // has to let it go. The short sleep gives the reset time to begin first.
  std::jthread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::lock_guard lock(gate);
    release = true;
    opened.notify_all();
  });
  session.reset();
  // Indexing was broken off, so the callback for a finished index must not have run.
  EXPECT_FALSE(collected.indexed);
}

}  // namespace
