#pragma once
// The search as the viewer runs it, off the GUI thread: the index brought up
// to date in the background at low priority, and queries answered on a
// thread of their own, a newer query cancelling the one in flight.
//
// Callbacks run on the session's threads; the caller marshals them to its
// own. Destroying the session stops both threads promptly: indexing loses at
// most the book being written.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "SearchIndex.h"

namespace tv {

class TextList;

struct SearchResults {
  std::uint64_t ticket = 0;  // the number Query returned
  std::vector<SearchHit> hits;
  SearchCount total;         // pages matched in all (hits holds the first)
  bool ranked = true;        // false: the first hits found, ranked ones follow
  double milliseconds = 0;
  std::string error;         // a failure to report instead of hits (English, ours)
  std::string suggestion;    // a respelled query that finds more, or empty
};

class SearchSession final {
 public:
  struct Callbacks {
    std::function<void(const IndexProgress&)> progress;
    std::function<void(const UpdateSummary&)> indexed;
    std::function<void(const SearchResults&)> results;
    // Indexing failed (English, ours); no indexed call follows.
    std::function<void(const std::string&)> failed;
  };

  // index: the catalogue's Index lines, read on the indexing thread; they
  // must not change while the session lives. folder: what its book names
  // are relative to.
  SearchSession(const TextList& index, std::string folder, IndexLocation location,
                std::shared_ptr<const BookOpener> opener, Callbacks callbacks, unsigned threads = 0);
  ~SearchSession();
  SearchSession(const SearchSession&) = delete;
  SearchSession& operator=(const SearchSession&) = delete;

  // Starts the indexing thread (once). update false: the index is opened
  // and searched as it is (a catalogue that failed to load names no books,
  // and must not make the index drop them all).
  void StartIndexing(bool update = true);
  // Queues a query, replacing one that has not started and interrupting one
  // that runs; the answer comes through results with the returned ticket.
  // Prefix queries first answer with unranked hits, then with ranked ones.
  std::uint64_t Query(SearchRequest request);
  // Drops the query in flight and any queued one.
  void CancelQuery();

  bool indexing() const noexcept;
  // Known once the index is open (false before).
  bool inMemory() const noexcept;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tv
