// index, search: the full-text search over the catalogue's books, with the
// viewer's index (same place, same rules, brought up to date first).
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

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

struct Loaded {
  CatalogueBooks books;
  bool locked = false;  // the viewer holds the catalogue: search the index as it is
};

Loaded LoadBooks(const std::string& path) {
  Loaded loaded;
  const Collator collator(Collator::Strength::Secondary);
  TextList index(collator);
  try {
    const auto catalogue = Catalogue::Open(path);
    LoadViewerIndex(*catalogue, index);
  } catch (const StoreError& e) {
    if (e.kind() != StoreError::Kind::Locked) throw;
    loaded.locked = true;
    return loaded;
  }
  const std::string folder = std::filesystem::absolute(path).parent_path().string();
  loaded.books = BooksOfIndex(index, folder);
  return loaded;
}

std::string Megabytes(std::int64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return text;
}

// Brings the index up to date, with progress on a terminal's stderr.
UpdateSummary Update(SearchIndex& index, const CatalogueBooks& books, Io& io) {
  const bool terminal = ::isatty(STDERR_FILENO) == 1 && &io.err == &std::cerr;
  UpdateOptions options;
  bool shown = false;
  if (terminal) {
    options.progress = [&](const IndexProgress& p) {
      if (p.booksTotal == 0) return;
      io.err << "\rindexing: book " << std::min(p.booksDone + 1, p.booksTotal) << " of " << p.booksTotal
             << ", page " << p.pagesDone << " of " << p.pagesTotal << "\x1b[K" << std::flush;
      shown = true;
    };
  }
  const UpdateSummary summary = index.Update(books, ChmBookOpener(), options);
  if (shown) io.err << "\r\x1b[K" << std::flush;
  if (summary.booksFailed > 0)
    io.err << "tvd: " << summary.booksFailed << " book(s) could not be read and are not searched\n";
  return summary;
}

void NoteMemory(const SearchIndex& index, Io& io) {
  if (index.location().inMemory)
    io.err << "tvd: the cache folder cannot be written; the index is built in memory for this run\n";
}

// A column's text: its own breaks become spaces, other controls are shown.
std::string OneLine(std::string text) {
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
                CannotMessage("index", path, "it is open in the viewer, which keeps its index up to date"), path);
  }
  SearchIndex index(LocateIndex(path, DefaultCacheRoot()),
                    args.Flag("--rebuild") ? SearchIndex::Open::Rebuild : SearchIndex::Open::Verify);
  NoteMemory(index, io);
  const UpdateSummary s = Update(index, loaded.books, io);
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f", s.seconds);
  io.out << "books: " << s.totals.books << "\npages: " << s.totals.pages
         << "\ntext: " << Megabytes(s.totals.textBytes) << "\nseconds: " << seconds << '\n';
  return s.booksFailed > 0 ? kExitFailure : kExitOk;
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
  const Loaded loaded = LoadBooks(path);
  SearchIndex index(LocateIndex(path, DefaultCacheRoot()), SearchIndex::Open::Verify);
  NoteMemory(index, io);
  if (loaded.locked) {
    io.err << "tvd: \"" << path << "\" is open in the viewer; its index is searched as the viewer keeps it\n";
  } else {
    Update(index, loaded.books, io);
  }
  const std::vector<SearchHit> hits = index.Search(request, loaded.locked ? nullptr : &loaded.books.nodes);
  std::string text;
  for (const SearchHit& hit : hits) {
    text += std::to_string(hit.score) + '\t' + VisibleText(hit.address) + '\t' + OneLine(hit.title) + '\t' +
            OneLine(hit.snippet) + '\n';
  }
  io.out << text;
  return hits.empty() ? kExitFailure : kExitOk;
}

}  // namespace tv::tvd
