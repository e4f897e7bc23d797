#pragma once
// Books opened for reading get a catalogue of their own, made by the import
// and kept in the cache ($XDG_CACHE_HOME/Quillfen/Torvane/books/KEY.tvd),
// never beside the books. KEY stands for each book's canonical path, size
// and modification time, so a changed book gets a new catalogue and a second
// open of the same books reads the one made before.
//
// The catalogue's book names are relative to the cache folder, so a viewer
// with that folder as its working folder reaches the books through their
// names, as it reaches those of any catalogue; the folder holds no book, so
// its pages reach only the books the catalogue names.
#include <functional>
#include <string>
#include <vector>

#include "StartPlan.h"

namespace tv {

class Collator;
struct ImportResult;

// root/Quillfen/Torvane/books (root: DefaultCacheRoot()).
std::string BookCacheFolder(const std::string& cacheRoot);

// The key of these books, in this order: 16 hex digits. Throws
// std::filesystem::filesystem_error when one cannot be looked at.
std::string BookCacheKey(const std::vector<std::string>& books);

struct BookCatalogue {
  std::string path;                // the catalogue file (once made, when not cached)
  std::string folder;              // what its book names are relative to
  std::vector<std::string> books;  // the books it holds (absolute paths)
  std::vector<StartProblem> problems;  // the books that could not be read
  bool cached = false;             // found in the cache: nothing to make
  bool made = false;               // made now, not found in the cache
  // The first book's default topic as an address ("ms-its:NAME::/PAGE",
  // UTF-8), the page the view shows first; empty when the book names none.
  std::string home;
};

// The cheap first step, done before any window: the books that open (the
// others become problems), the folder (the cache's, else the system's
// temporary one when the cache cannot be written), the catalogue's path,
// whether the cache holds it, and the home page, read from the first book
// without importing it. With no book left, path is empty.
BookCatalogue FindBookCatalogue(const std::vector<std::string>& books, const std::string& cacheRoot);

// The second step, which may run on a thread of its own while the window
// shows the home page: unless found is cached, imports its books and writes
// found.path (atomically). Books that open but cannot be imported become
// problems and are left out; with none left, path is cleared. Throws
// StoreError when the catalogue cannot be written.
//
// preview, when set, is first given the books' contents imported without
// their keywords (ImportOptions::keywords), on this thread, so that a
// window can show the tree while the keywords are read; not called when
// the catalogue is cached or the preview cannot be made.
void MakeBookCatalogue(BookCatalogue& found, const Collator& listCollator,
                       const std::function<void(const ImportResult& contents)>& preview = {});

// Both steps at once.
BookCatalogue OpenBookCatalogue(const std::vector<std::string>& books, const std::string& cacheRoot,
                                const Collator& listCollator);

}  // namespace tv
