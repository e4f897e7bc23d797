// index, search: the full-text search over the catalogue's books, with the
// viewer's index (same place, same rules, brought up to date first).
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "Books.h"
#include "Catalogue.h"
#include "Collation.h"
#include "Commands.h"
#include "SearchIndex.h"
#include "StoreError.h"
#include "TextList.h"
#include "ViewerCatalogue.h"
#include "Visible.h"

namespace tv::tvd {
namespace {

// Another tvd holds a catalogue's lock only while it reads or writes it, the
// viewer for as long as it shows it; so a lock still held after a short
// while is taken to be a program that keeps it.
std::unique_ptr<Catalogue> OpenWaitingBriefly(const std::string& path) {
  using namespace std::chrono_literals;
  const auto giveUp = std::chrono::steady_clock::now() + 2s;
  for (;;) {
    try {
      return Catalogue::Open(path);
    } catch (const StoreError& e) {
      if (e.kind() != StoreError::Kind::Locked || std::chrono::steady_clock::now() > giveUp) throw;
    }
    std::this_thread::sleep_for(20ms);
  }
}

struct Loaded {
  CatalogueBooks books;
  bool locked = false;  // another program holds the catalogue: search the index as it is
  bool current = false;  // the index's copy of the books stands, all of them unchanged
};

Loaded LoadBooks(const std::string& path, const SearchIndex* index = nullptr) {
  Loaded loaded;
  const std::string stamp = CatalogueStamp(path);
  if (index && !stamp.empty()) {
    // The catalogue as the index last read it: no need to read it again,
    // nor to build a collator.
    CatalogueBooks kept = index->Books();
    // Every book built, none changed since.
    const bool whole = index->Totals().books == static_cast<std::int64_t>(kept.books.size());
    if (kept.stamp == stamp && whole && std::all_of(kept.books.begin(), kept.books.end(), Unchanged)) {
      loaded.books = std::move(kept);
      loaded.current = true;
      return loaded;
    }
  }
  const Collator collator(Collator::Strength::Secondary);
  TextList lines(collator);
  try {
    const auto catalogue = OpenWaitingBriefly(path);
    LoadViewerIndex(*catalogue, lines);
  } catch (const StoreError& e) {
    if (e.kind() != StoreError::Kind::Locked) throw;
    loaded.locked = true;
    return loaded;
  }
  const std::string folder = std::filesystem::absolute(path).parent_path().string();
  loaded.books = BooksOfIndex(lines, folder);
  loaded.books.stamp = stamp;
  return loaded;
}

// Counts in millions of bytes, not in units of 1024 * 1024: 2340000 gives "2.3 MB".
std::string Megabytes(std::int64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return text;
}

// Brings the index up to date, with progress on a terminal's stderr.
UpdateSummary Update(SearchIndex& index, const CatalogueBooks& books, Io& io, bool retryFailed) {
  // The progress line needs a terminal that understands carriage returns and escape codes. The
  // address test is needed as well: io.err may be some other stream while the process's standard
  // error is a terminal.
  const bool terminal = ::isatty(STDERR_FILENO) == 1 && &io.err == &std::cerr;
  UpdateOptions options;
  bool shown = false;
  if (terminal) {
    options.progress = [&](const IndexProgress& p) {
      if (p.booksTotal == 0) return;
      // booksDone counts finished books, so the one in hand is one more; min keeps the end at
      // "book 5 of 5" instead of 6.
      io.err << "\rindexing: book " << std::min(p.booksDone + 1, p.booksTotal) << " of " << p.booksTotal
             << ", page " << p.pagesDone << " of " << p.pagesTotal << "\x1b[K" << std::flush;
      shown = true;
    };
  }
  options.retryFailed = retryFailed;
  UpdateSummary summary = index.Update(books, ChmBookOpener(), options);
  // Wipes the progress line, or the messages below would start in the middle of it.
  if (shown) io.err << "\r\x1b[K" << std::flush;
  if (!summary.cacheProblem.empty())
    io.err << "tvd: " << summary.cacheProblem << "; the index is kept in memory for this run\n";
  for (const std::string& book : summary.failedBooks) io.err << "tvd: " << book << '\n';
  return summary;
}

void NoteMemory(const SearchIndex& index, Io& io) {
  if (index.location().inMemory)
    io.err << "tvd: the cache folder cannot be written; the index is built in memory for this run\n";
}

// A column's text: its own breaks become spaces, other controls are shown.
std::string OneLine(std::string text) {
  // Runs before VisibleText, which therefore meets none of these three: "a\tb" becomes "a b" and
  // stays within one column of the TAB-separated output.
  for (char& c : text)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return VisibleText(text);
}

}  // namespace

Syntax IndexSyntax() { return {1, 1, {"--rebuild"}, {}}; }

int RunIndex(const Args& args, Io& io) {
  const std::string& path = args.positional[0];
  const Loaded loaded = LoadBooks(path);
  if (loaded.locked) {
    throw Error(ErrorKind::Locked,
                CannotMessage("index", path,
                              "another program holds it open (the viewer keeps the index of what it shows up to date)"),
                path);
  }
  SearchIndex index(LocateIndex(path, DefaultCacheRoot()),
                    args.Flag("--rebuild") ? SearchIndex::Open::Rebuild : SearchIndex::Open::Verify);
  NoteMemory(index, io);
  const UpdateSummary s = Update(index, loaded.books, io, true);
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f", s.seconds);
  std::size_t failedPages = 0;
  for (const PageFailures& f : s.pageFailures) failedPages += f.count;
  io.out << "books: " << s.totals.books << "\npages: " << s.totals.pages
         << "\ntext: " << Megabytes(s.totals.textBytes) << "\nseconds: " << seconds << '\n';
  if (failedPages > 0) {
    io.out << "pages not indexed: " << failedPages << '\n';
    for (const PageFailures& f : s.pageFailures) {
      io.out << "  " << f.book << ": " << f.count;
      for (std::size_t k = 0; k < f.pages.size(); ++k) io.out << (k ? ", " : " (") << f.pages[k];
      io.out << (f.count > f.pages.size() ? ", ...)" : ")") << '\n';
    }
  }
  return s.booksFailed > 0 || failedPages > 0 ? kExitFailure : kExitOk;
}

Syntax SearchSyntax() { return {2, 2, {}, {"--limit"}}; }

int RunSearch(const Args& args, Io& io) {
  SearchRequest request;
  request.text = args.positional[1];
  if (args.HasOption("--limit")) {
    const std::string text = args.Option("--limit");
    std::size_t limit = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), limit);
    if (ec != std::errc() || end != text.data() + text.size() || limit == 0)
      throw UsageError("--limit needs a positive number");
    request.limit = limit;
  }
  const std::string& path = args.positional[0];
  SearchIndex index(LocateIndex(path, DefaultCacheRoot()), SearchIndex::Open::Verify);
  Loaded loaded = LoadBooks(path, &index);
  NoteMemory(index, io);
  if (loaded.locked) {
    io.err << "tvd: \"" << path << "\" is held open by another program; its index is searched as last kept\n";
    loaded.books = index.Books();
  } else if (!loaded.current) {
    Update(index, loaded.books, io, false);
  }
  std::vector<SearchHit> hits = index.Search(request, &loaded.books.nodes);
  if (index.damaged() && !loaded.locked) {
    // The damaged books were dropped: built again, then searched again.
    Update(index, loaded.books, io, false);
    hits = index.Search(request, &loaded.books.nodes);
  }
  if (hits.size() < 3) {
    const std::string better = index.Suggest(request, hits.size());
    if (!better.empty()) io.err << "tvd: did you mean: " << better << '\n';
  }
  std::string text;
  for (const SearchHit& hit : hits) {
    text += std::to_string(hit.score) + '\t' + VisibleText(hit.address) + '\t' + OneLine(hit.title) + '\t' +
            OneLine(hit.snippet) + '\n';
  }
  io.out << text;
  return hits.empty() ? kExitFailure : kExitOk;
}

}  // namespace tv::tvd
