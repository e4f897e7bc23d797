#include "BookCache.h"

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <new>
#include <optional>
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

// A folder the catalogue can be written into, made if need be.
bool Writable(const std::string& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  return !ec && ::access(folder.c_str(), W_OK | X_OK) == 0;
}

ImportResult Import(const std::vector<std::string>& books, const std::string& folder,
                    const Collator& listCollator, bool keywords = true) {
  ImportOptions options;
  options.books = books;
  options.baseDir = folder;
  options.strict = true;  // a bad book throws: the caller then imports the books one by one
  options.keywords = keywords;
  return ImportBooks(options, listCollator);
}

// "ms-its:NAME::/PAGE" for the topic the book's project names, as its
// catalogue (in folder) names the book.
std::string HomeAddress(const ChmArchive& archive, const std::string& book, const std::string& folder) {
  try {
    const BookInfo info = ReadBookInfo(archive);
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

BookCatalogue FindBookCatalogue(const std::vector<std::string>& books, const std::string& cacheRoot) {
  BookCatalogue found;
  found.folder = BookCacheFolder(cacheRoot);
  if (!Writable(found.folder)) {
    // The names depend on the folder the catalogue sits in, so it is chosen
    // before anything names a book.
    found.folder = (fs::temp_directory_path() / ("torvane-books-" + std::to_string(::getuid()))).string();
    if (!Writable(found.folder))
      throw StoreError(StoreError::Kind::WriteFailed, "Cannot write \"" + found.folder + "\": no folder takes it");
  }
  for (const std::string& book : books) {
    try {
      const auto archive = ChmArchive::Open(book);
      (void)BookCacheKey({book});
      if (found.books.empty()) found.home = HomeAddress(*archive, book, found.folder);
      found.books.push_back(book);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception&) {
      found.problems.push_back({book, FileKind::Damaged});
    }
  }
  if (found.books.empty()) return found;
  found.path = (fs::path(found.folder) / (BookCacheKey(found.books) + ".tvd")).string();
  std::error_code ec;
  found.cached = fs::is_regular_file(found.path, ec);
  return found;
}

void MakeBookCatalogue(BookCatalogue& found, const Collator& listCollator,
                       const std::function<void(const ImportResult&)>& preview) {
  if (found.cached || found.books.empty()) return;
  if (preview) {
    // The contents alone take a small part of the import; a book that
    // fails them is left to the whole import to sort out.
    std::optional<ImportResult> contents;
    try {
      contents = Import(found.books, found.folder, listCollator, false);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception&) {
    }
    if (contents) preview(*contents);
  }
  ImportResult result;
  try {
    result = Import(found.books, found.folder, listCollator);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    // Only the books that import on their own go in: one bad book must not
    // keep the others shut. The catalogue keeps the name the first step
    // gave it, so the next open of the same books finds it.
    std::vector<std::string> good;
    for (const std::string& book : found.books) {
      try {
        Import({book}, found.folder, listCollator);
        good.push_back(book);
      } catch (const std::bad_alloc&) {
        throw;
      } catch (const std::exception&) {
        found.problems.push_back({book, FileKind::Damaged});
      }
    }
    found.books = good;
    if (good.empty()) {
      found.path.clear();
      return;
    }
    result = Import(good, found.folder, listCollator);
  }
  WritePack(result, found.path, listCollator);
  found.made = true;
}

BookCatalogue OpenBookCatalogue(const std::vector<std::string>& books, const std::string& cacheRoot,
                                const Collator& listCollator) {
  BookCatalogue found = FindBookCatalogue(books, cacheRoot);
  MakeBookCatalogue(found, listCollator);
  return found;
}

}  // namespace tv
