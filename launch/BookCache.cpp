#include "BookCache.h"

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <new>
#include <string_view>

#include "BookImport.h"
#include "BookInfo.h"
#include "ChmArchive.h"
#include "Hash.h"
#include "StoreError.h"

namespace tv {
namespace fs = std::filesystem;

namespace {

// Raised whenever what the import writes changes, so that catalogues made by
// an older import are made again.
constexpr char kFormat[] = "books-1";

// A field of the key; the separator is a byte no text of a field holds.
void Mix(std::string& key, std::string_view field) {
  key += field;
  key += '\xff';
}

bool Usable(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// Writes the pack of books into folder, named by key; false when the folder
// cannot take it.
bool WriteInto(const ImportResult& result, const std::string& folder, const std::string& key,
               const Collator& listCollator, std::string& path) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return false;
  path = (fs::path(folder) / (key + ".tvd")).string();
  try {
    WritePack(result, path, listCollator);
  } catch (const StoreError& e) {
    if (e.kind() != StoreError::Kind::WriteFailed) throw;
    return false;
  }
  return true;
}

ImportResult Import(const std::vector<std::string>& books, const std::string& folder,
                    const Collator& listCollator) {
  ImportOptions options;
  options.books = books;
  options.baseDir = folder;
  options.strict = true;  // a bad book throws: the caller then imports the books one by one
  return ImportBooks(options, listCollator);
}

// "ms-its:NAME::/PAGE" for the topic the book's project names, as its
// catalogue (in folder) names the book.
std::string HomeAddress(const std::string& book, const std::string& folder) {
  try {
    const auto archive = ChmArchive::Open(book);
    const BookInfo info = ReadBookInfo(*archive);
    std::string page = info.DefaultTopic();
    if (page.empty()) return {};
    while (!page.empty() && (page.front() == '/' || page.front() == '\\')) page.erase(0, 1);
    return "ms-its:" + BookNameFrom(book, folder) + "::/" + page;
  } catch (const ChmError&) {
    return {};
  }
}

}  // namespace

std::string BookCacheFolder(const std::string& cacheRoot) {
  return (fs::path(cacheRoot) / "Quillfen" / "Torvane" / "books").string();
}

std::string BookCacheKey(const std::vector<std::string>& books) {
  std::string fields;
  Mix(fields, kFormat);
  for (const std::string& book : books) {
    const fs::path canonical = fs::canonical(book);
    Mix(fields, canonical.string());
    Mix(fields, std::to_string(fs::file_size(canonical)));
    Mix(fields, std::to_string(fs::last_write_time(canonical).time_since_epoch().count()));
  }
  return HexFnv1a(fields);
}

BookCatalogue OpenBookCatalogue(const std::vector<std::string>& books, const std::string& cacheRoot,
                                const Collator& listCollator) {
  BookCatalogue found;
  found.folder = BookCacheFolder(cacheRoot);
  auto cached = [&](const std::vector<std::string>& set) {
    try {
      const std::string path = (fs::path(found.folder) / (BookCacheKey(set) + ".tvd")).string();
      if (!Usable(path)) return false;
      found.path = path;
      found.books = set;
      found.home = HomeAddress(set.front(), found.folder);
      return true;
    } catch (const fs::filesystem_error&) {
      return false;
    }
  };
  if (cached(books)) return found;

  // The names depend on the folder the catalogue sits in, so the import is
  // made for the folder it is written to.
  ImportResult result;
  std::vector<std::string> good;
  try {
    (void)BookCacheKey(books);
    result = Import(books, found.folder, listCollator);
    good = books;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    // Only the books that import on their own go in: one bad book must not
    // keep the others shut.
    for (const std::string& book : books) {
      try {
        (void)BookCacheKey({book});
        Import({book}, found.folder, listCollator);
        good.push_back(book);
      } catch (const std::bad_alloc&) {
        throw;
      } catch (const std::exception&) {
        found.problems.push_back({book, FileKind::Damaged});
      }
    }
    if (good.empty() || cached(good)) return found;
    result = Import(good, found.folder, listCollator);
  }
  found.books = good;
  found.made = true;
  const std::string key = BookCacheKey(good);
  if (WriteInto(result, found.folder, key, listCollator, found.path)) {
    found.home = HomeAddress(good.front(), found.folder);
    return found;
  }
  found.folder = (fs::temp_directory_path() / ("torvane-books-" + std::to_string(::getuid()))).string();
  result = Import(good, found.folder, listCollator);
  if (!WriteInto(result, found.folder, key, listCollator, found.path))
    throw StoreError(StoreError::Kind::WriteFailed, "Cannot write \"" + found.path + "\": no folder takes it");
  found.home = HomeAddress(good.front(), found.folder);
  return found;
}

}  // namespace tv
