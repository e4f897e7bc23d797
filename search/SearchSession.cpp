#include "SearchSession.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "TextList.h"

namespace tv {

struct SearchSession::Impl {
  const TextList& index;
  std::string folder;
  IndexLocation location;
  std::shared_ptr<const BookOpener> opener;
  Callbacks callbacks;
  unsigned threads = 0;

  std::mutex mutex;
  std::condition_variable wake;
  bool quitting = false;
  std::shared_ptr<const CatalogueBooks> books;
  std::optional<std::pair<std::uint64_t, SearchRequest>> pending;
  std::uint64_t lastTicket = 0;
  // Searched on the query thread while the indexing thread updates it.
  std::unique_ptr<SearchIndex> db;
  std::atomic<bool> indexing{false};
  bool update = true;
  std::atomic<bool> inMemory{false};

  std::jthread indexer;
  std::jthread querier;

  Impl(const TextList& list, std::string dir, IndexLocation where, std::shared_ptr<const BookOpener> opened,
       Callbacks cb, unsigned count)
      : index(list), folder(std::move(dir)), location(std::move(where)), opener(std::move(opened)),
        callbacks(std::move(cb)), threads(count) {}

  void Index(std::stop_token stop) {
    try {
      auto catalogue = std::make_shared<CatalogueBooks>(update ? BooksOfIndex(index, folder) : db->Books());
      {
        std::lock_guard lock(mutex);
        books = catalogue;
      }
      UpdateOptions options;
      options.threads = threads;
      options.lowPriority = true;
      options.stop = std::move(stop);
      options.progress = callbacks.progress;
      UpdateSummary summary;
      if (update) {
        summary = db->Update(*catalogue, *opener, options);
      } else {
        summary.totals = db->Totals();
      }
      inMemory = db->location().inMemory;
      indexing = false;
      if (!summary.stopped && callbacks.indexed) callbacks.indexed(summary);
    } catch (const std::exception& e) {
      indexing = false;
      if (callbacks.failed) callbacks.failed(e.what());
    }
  }

  void Report(const SearchResults& results) {
    {
      std::lock_guard lock(mutex);
      if (results.ticket != lastTicket || quitting) return;  // superseded
    }
    if (callbacks.results) callbacks.results(results);
  }

  bool Superseded(std::uint64_t ticket) {
    std::lock_guard lock(mutex);
    return ticket != lastTicket || quitting;
  }

  void Serve() {
    for (;;) {
      std::pair<std::uint64_t, SearchRequest> job;
      std::shared_ptr<const CatalogueBooks> catalogue;
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return pending.has_value() || quitting; });
        if (quitting) break;
        job = std::move(*pending);
        pending.reset();
        catalogue = books;
      }
      const auto& [ticket, request] = job;
      const NodeNames* nodes = catalogue ? &catalogue->nodes : nullptr;
      try {
        const auto started = std::chrono::steady_clock::now();
        auto elapsed = [&] {
          return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        };
        if (request.ranked && request.lastWordPrefix) {
          // A short prefix matches many words: the first hits found come
          // before the ranking of all of them.
          SearchRequest first = request;
          first.ranked = false;
          SearchResults quick;
          quick.ticket = ticket;
          quick.hits = db->Search(first, nodes, &quick.total);
          quick.ranked = false;
          quick.milliseconds = elapsed();
          if (Superseded(ticket)) continue;
          Report(quick);
        }
        SearchResults results;
        results.ticket = ticket;
        results.hits = db->Search(request, nodes, &results.total);
        results.ranked = request.ranked;
        if (Superseded(ticket)) continue;
        if (results.hits.size() < 3) results.suggestion = db->Suggest(request, results.hits.size());
        results.milliseconds = elapsed();
        Report(results);
      } catch (const std::exception& e) {
        SearchResults failed;
        failed.ticket = ticket;
        failed.error = e.what();
        Report(failed);
      }
    }
  }
};

SearchSession::SearchSession(const TextList& index, std::string folder, IndexLocation location,
                             std::shared_ptr<const BookOpener> opener, Callbacks callbacks, unsigned threads)
    : impl_(std::make_unique<Impl>(index, std::move(folder), std::move(location), std::move(opener),
                                   std::move(callbacks), threads)) {}

SearchSession::~SearchSession() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->quitting = true;
    if (impl_->db) impl_->db->Interrupt();
  }
  impl_->wake.notify_all();
  impl_->indexer.request_stop();
  if (impl_->indexer.joinable()) impl_->indexer.join();
  if (impl_->querier.joinable()) impl_->querier.join();
}

void SearchSession::StartIndexing(bool update) {
  if (impl_->indexer.joinable()) return;
  impl_->update = update;
  impl_->indexing = true;
  try {
    impl_->db = std::make_unique<SearchIndex>(impl_->location, SearchIndex::Open::Quick);
  } catch (const std::exception& e) {
    impl_->indexing = false;
    if (impl_->callbacks.failed) impl_->callbacks.failed(e.what());
    return;
  }
  impl_->inMemory = impl_->db->location().inMemory;
  impl_->querier = std::jthread([this] { impl_->Serve(); });
  impl_->indexer = std::jthread([this](std::stop_token stop) { impl_->Index(std::move(stop)); });
}

std::uint64_t SearchSession::Query(SearchRequest request) {
  std::uint64_t ticket = 0;
  {
    std::lock_guard lock(impl_->mutex);
    ticket = ++impl_->lastTicket;
    impl_->pending = std::make_pair(ticket, std::move(request));
    if (impl_->db) impl_->db->Interrupt();
  }
  impl_->wake.notify_all();
  return ticket;
}

void SearchSession::CancelQuery() {
  std::lock_guard lock(impl_->mutex);
  ++impl_->lastTicket;
  impl_->pending.reset();
  if (impl_->db) impl_->db->Interrupt();
}

bool SearchSession::indexing() const noexcept { return impl_->indexing; }
bool SearchSession::inMemory() const noexcept { return impl_->inMemory; }

}  // namespace tv
