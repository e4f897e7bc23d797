#pragma once
// The full-text index of a catalogue's books, in Xapian: one database per
// book, matched side by side and merged as one (doc/search-index.md).
//
// Where: $XDG_CACHE_HOME/Quillfen/Torvane/search/books/KEY.vN.glass, one file
// per book, KEY derived from the book's path, size and modification time, N
// the format version; beside it a folder per catalogue holding the list of
// its books (books.list). Never beside the catalogue, which may be
// read-only. When the cache cannot be written (or fills up), the index
// lives in memory for the run.
//
// Staying true: a book's database is built aside and renamed into place
// whole, so a kill loses at most the books being built, and a search
// (here or in another process) sees a book's previous database or its new
// one, never half of one. A changed book gets a new database; another
// process may still read the old one, which goes only once its book no
// longer matches it. Damage found by a read drops that book's database and
// the next update builds it again.
//
// A SearchIndex may be searched on one thread while another updates it;
// Interrupt may be called from any thread.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "Books.h"

namespace tv {

struct IndexLocation {
  std::string folder;  // the catalogue's folder in the cache; empty in memory
  std::string books;   // the books' databases, shared by every catalogue
  bool inMemory = false;
};

// $XDG_CACHE_HOME, else ~/.cache.
std::string DefaultCacheRoot();
// The index of catalogue (any path; made absolute) under cacheRoot; in
// memory when the folder cannot be created or written.
IndexLocation LocateIndex(const std::string& catalogue, const std::string& cacheRoot);

struct IndexProgress {
  std::size_t booksDone = 0;
  std::size_t booksTotal = 0;  // books to index in this run
  std::size_t pagesDone = 0;   // of the book being indexed
  std::size_t pagesTotal = 0;
};

struct UpdateOptions {
  unsigned threads = 0;  // 0: BatchThreads(); books (and parts of large ones) built side by side
  bool retryFailed = true;   // books with pages that failed are read again
  bool lowPriority = false;  // the threads run at the lowest CPU priority
  std::stop_token stop;      // a stop loses only the book being written
  // Called now and then from the building threads (one at a time), and once
  // at the end.
  std::function<void(const IndexProgress&)> progress;
};

struct IndexTotals {
  std::int64_t books = 0;
  std::int64_t pages = 0;
  std::int64_t textBytes = 0;  // UTF-8 bytes of titles and bodies
};

// Pages of a book that could not be read or indexed (they are read again at
// the next update).
struct PageFailures {
  std::string book;                // NAME as addresses spell it
  std::size_t count = 0;
  std::vector<std::string> pages;  // the first few
};

struct UpdateSummary {
  IndexTotals totals;          // of the whole index afterwards
  std::size_t booksIndexed = 0;
  std::size_t booksDropped = 0;
  std::size_t booksFailed = 0;  // could not be read
  std::vector<std::string> failedBooks;  // "NAME: reason", one per failed book
  std::vector<PageFailures> pageFailures;  // of every book in the index
  std::size_t pagesIndexed = 0;
  std::size_t pagesFailed = 0;  // in the books indexed now
  // Set when the cache stopped taking the index (full, or refusing): says
  // where and why; the index went on in memory.
  std::string cacheProblem;
  bool stopped = false;
  double seconds = 0;
};

struct SearchRequest {
  std::string text;        // in the query language of Query.h
  std::size_t limit = 20;
  bool lastWordPrefix = false;
  bool ranked = true;      // false: the first hits found, unordered (faster; the total estimated past them)
  std::string open = "[";  // around each matched word in the snippet
  std::string close = "]";
  std::size_t snippetWords = 16;
  // The bound on each book's match, and on the phrase check once it has a
  // hit: past it the best found so far are shown (ranks may then differ
  // from an unbounded match's).
  double matchSeconds = 0.05;
};

struct SearchHit {
  int score = 0;           // 1 to 100, best first; 0 when unranked
  std::string address;     // "ms-its:NAME::/path"
  std::string book;        // NAME
  std::string bookPath;
  std::string page;        // "/path"
  std::string title;
  std::string bookTitle;
  std::string node;        // the catalogue node addressing the page, or empty
  std::string snippet;     // body text with matched words between open and close
};

// How many pages a search matched in all, of which it returned the first.
struct SearchCount {
  std::uint64_t matches = 0;
  bool exact = true;  // false: the engine's estimate (it stopped counting early)
};

// A query that cannot be run: the message is ours, in English, naming the
// reason (never the engine's own text).
class SearchError final : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class SearchIndex final {
 public:
  enum class Open {
    Quick,    // the books of the last update, as they are
    Verify,   // the same: damage is found by the reads that meet it
    Rebuild,  // every book built again at the next update
  };
  explicit SearchIndex(const IndexLocation& location, Open mode = Open::Verify);
  ~SearchIndex();
  SearchIndex(const SearchIndex&) = delete;
  SearchIndex& operator=(const SearchIndex&) = delete;

  IndexLocation location() const;
  // Whether opening had to drop what the index held (damage, Rebuild).
  bool rebuilt() const noexcept;

  UpdateSummary Update(const CatalogueBooks& catalogue, const BookOpener& opener,
                       const UpdateOptions& options);

  // Throws SearchError; an interrupted search ends early with what it has.
  // count, when given, receives the number of pages matched in all.
  std::vector<SearchHit> Search(const SearchRequest& request, const NodeNames* nodes = nullptr,
                                SearchCount* count = nullptr) const;
  // The query with its words spelled as the index's own words, when that
  // finds (far) more; empty otherwise.
  std::string Suggest(const SearchRequest& request, std::size_t hitsFound) const;
  // Ends the search running now (from any thread), within a book's match
  // or a hit.
  void Interrupt() noexcept;
  // Whether a search met a damaged book (dropped; the next update builds it).
  bool damaged() const noexcept;

  IndexTotals Totals() const;
  // The books of the last update (as the index keeps them beside itself).
  CatalogueBooks Books() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tv
