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
  bool ready = false;  // the index is open: queries may connect
  bool readerOpen = false;
  bool readerFailed = false;
  bool quitting = false;
  std::shared_ptr<const CatalogueBooks> books;
  std::optional<std::pair<std::uint64_t, SearchRequest>> pending;
  std::uint64_t lastTicket = 0;
  SearchIndex* writer = nullptr;   // while indexing
  SearchIndex* reader = nullptr;   // while the query thread lives
  std::atomic<bool> indexing{false};
  bool update = true;
  std::atomic<bool> inMemory{false};

  std::jthread indexer;
  std::jthread querier;

  Impl(const TextList& list, std::string dir, IndexLocation where, std::shared_ptr<const BookOpener> bookOpener,
       Callbacks cb, unsigned count)
      : index(list), folder(std::move(dir)), location(std::move(where)), opener(std::move(bookOpener)),
        callbacks(std::move(cb)), threads(count) {}

  void Index(std::stop_token stop) {
    try {
      auto catalogue = std::make_shared<CatalogueBooks>(update ? BooksOfIndex(index, folder) : CatalogueBooks{});
      SearchIndex db(location, SearchIndex::Open::Verify);
      inMemory = db.location().inMemory;
      {
        std::lock_guard lock(mutex);
        books = catalogue;
        location = db.location();  // the memory location when the cache refused
        writer = &db;
        ready = true;
      }
      wake.notify_all();
      UpdateOptions options;
      options.threads = threads;
      options.lowPriority = true;
      options.stop = std::move(stop);
      options.progress = callbacks.progress;
      UpdateSummary summary;
      std::exception_ptr failure;
      try {
        if (update) {
          summary = db.Update(*catalogue, *opener, options);
        } else {
          summary.totals = db.Totals();
        }
      } catch (...) {
        failure = std::current_exception();
      }
      {
        std::lock_guard lock(mutex);
        writer = nullptr;
      }
      {
        // The query connection must be open before this one closes, or an
        // index in memory would vanish with it.
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return readerOpen || readerFailed || quitting; });
      }
      indexing = false;
      if (failure) std::rethrow_exception(failure);
      if (!summary.stopped && callbacks.indexed) callbacks.indexed(summary);
    } catch (const std::exception& e) {
      indexing = false;
      {
        std::lock_guard lock(mutex);
        ready = true;
      }
      wake.notify_all();
      if (callbacks.results) {
        SearchResults r;
        r.error = e.what();
        callbacks.results(r);
      }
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
    {
      std::unique_lock lock(mutex);
      wake.wait(lock, [&] { return ready || quitting; });
      if (quitting) return;
    }
    std::unique_ptr<SearchIndex> db;
    try {
      db = std::make_unique<SearchIndex>(location, SearchIndex::Open::Quick);
    } catch (const std::exception&) {
      {
        std::lock_guard lock(mutex);
        readerFailed = true;
      }
      wake.notify_all();
      return;
    }
    {
      std::lock_guard lock(mutex);
      reader = db.get();
      readerOpen = true;
    }
    wake.notify_all();
    for (;;) {
      std::pair<std::uint64_t, SearchRequest> job;
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return pending.has_value() || quitting; });
        if (quitting) break;
        job = std::move(*pending);
        pending.reset();
      }
      const auto& [ticket, request] = job;
      std::shared_ptr<const CatalogueBooks> catalogue;
      {
        std::lock_guard lock(mutex);
        catalogue = books;
      }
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
          SearchResults quick{ticket, db->Search(first, nodes), false, elapsed(), {}};
          Report(quick);
          if (Superseded(ticket)) continue;
        }
        SearchResults results{ticket, db->Search(request, nodes), request.ranked, 0, {}};
        results.milliseconds = elapsed();
        Report(results);
      } catch (const std::exception& e) {
        if (Interrupted(e)) continue;
        SearchResults failed;
        failed.ticket = ticket;
        failed.error = e.what();
        Report(failed);
      }
    }
    std::lock_guard lock(mutex);
    reader = nullptr;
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
    if (impl_->writer) impl_->writer->Interrupt();
    if (impl_->reader) impl_->reader->Interrupt();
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
  impl_->querier = std::jthread([this] { impl_->Serve(); });
  impl_->indexer = std::jthread([this](std::stop_token stop) { impl_->Index(std::move(stop)); });
}

std::uint64_t SearchSession::Query(SearchRequest request) {
  std::uint64_t ticket = 0;
  {
    std::lock_guard lock(impl_->mutex);
    ticket = ++impl_->lastTicket;
    impl_->pending = std::make_pair(ticket, std::move(request));
    if (impl_->reader) impl_->reader->Interrupt();
  }
  impl_->wake.notify_all();
  return ticket;
}

void SearchSession::CancelQuery() {
  std::lock_guard lock(impl_->mutex);
  ++impl_->lastTicket;
  impl_->pending.reset();
  if (impl_->reader) impl_->reader->Interrupt();
}

bool SearchSession::indexing() const noexcept { return impl_->indexing; }
bool SearchSession::inMemory() const noexcept { return impl_->inMemory; }

}  // namespace tv
