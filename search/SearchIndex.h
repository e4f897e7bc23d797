#pragma once
// The full-text index of a catalogue's books, in SQLite FTS5.
//
// Where: $XDG_CACHE_HOME/Quillfen/Torvane/search/<key>/index.db, the key
// derived from the catalogue's absolute path (never beside the catalogue,
// which may be read-only). When that folder cannot be written, the index
// lives in memory for the run.
//
// What: one row per HTML page, fts5(body, title) with the text kept for
// snippets, ranked by bm25 with the title weighing 3 to the body's 1; each
// book recorded with its file's size and modification time.
//
// Staying true: Update indexes new and changed books and drops those the
// catalogue no longer names, one transaction per book, so a kill loses at
// most the book being written. An index that fails to open, fails its
// integrity check or has another format version is rebuilt, silently.
//
// A SearchIndex is one connection, used from one thread at a time; the
// viewer searches through one and indexes through another. Interrupt may be
// called from any thread.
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
  std::string folder;  // empty in memory
  std::string uri;     // what SQLite opens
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
  unsigned threads = 0;  // 0: BatchThreads(); text extraction uses all but the writer
  bool lowPriority = false;  // the threads run at the lowest CPU priority
  std::stop_token stop;      // a stop loses only the book being written
  // Called on the writing thread now and then, and once at the end.
  std::function<void(const IndexProgress&)> progress;
};

struct IndexTotals {
  std::int64_t books = 0;
  std::int64_t pages = 0;
  std::int64_t textBytes = 0;  // UTF-8 bytes of titles and bodies
};

struct UpdateSummary {
  IndexTotals totals;          // of the whole index afterwards
  std::size_t booksIndexed = 0;
  std::size_t booksDropped = 0;
  std::size_t booksFailed = 0;  // could not be read
  std::size_t pagesIndexed = 0;
  bool stopped = false;
  double seconds = 0;
};

struct SearchRequest {
  std::string text;        // in the query language of Query.h
  std::size_t limit = 20;
  bool lastWordPrefix = false;
  bool ranked = true;      // false: the first hits found, unordered (faster)
  std::string open = "[";  // around each matched word in the snippet
  std::string close = "]";
  std::size_t snippetWords = 16;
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

class SearchIndex final {
 public:
  enum class Open {
    Quick,    // version and tables checked
    Verify,   // and SQLite's integrity check run
    Rebuild,  // start empty
  };
  explicit SearchIndex(const IndexLocation& location, Open mode = Open::Verify);
  ~SearchIndex();
  SearchIndex(const SearchIndex&) = delete;
  SearchIndex& operator=(const SearchIndex&) = delete;

  const IndexLocation& location() const noexcept;
  // Whether opening had to start from an empty index (damage, other format).
  bool rebuilt() const noexcept;

  UpdateSummary Update(const CatalogueBooks& catalogue, const BookOpener& opener,
                       const UpdateOptions& options);

  // Throws std::runtime_error (also when interrupted; see Interrupted).
  std::vector<SearchHit> Search(const SearchRequest& request, const NodeNames* nodes = nullptr) const;
  // Stops the statement running on this connection now.
  void Interrupt() noexcept;

  IndexTotals Totals() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Whether an exception from Search came from Interrupt.
bool Interrupted(const std::exception& error) noexcept;

}  // namespace tv
