#pragma once
// Turning CHM books into a catalogue pack: each book becomes one top-level
// node (its title) holding its table of contents and, where it has
// keywords, a node "Предметный указатель" with them. tvd import and the
// add-pack window both run this.
//
// Rules the viewer relies on:
//  - every node text differs, ignoring case as the index does, from every
//    other one in the pack and from every name given as taken (the main
//    catalogue's index); a later repeat gets its parent's text in
//    parentheses, then " (2)", " (3)"...;
//  - siblings are in the text-list order the outline merge expects;
//  - every node has an index line "TEXT=BOOK.chm::/path" naming a page the
//    book holds; an entry without one of its own takes its first
//    descendant's, and entries with no page at all below them (external or
//    missing Locals only) are left out.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tv {

class Collator;
class TextList;

struct ImportOptions {
  std::vector<std::string> books;  // CHM paths
  // The folder the index lines' book names are relative to: the folder of
  // the catalogue that will hold them.
  std::string baseDir = ".";
  // Windows-1251. Empty: one line per book, "TITLE (BOOK.chm)".
  std::string version;
  // Index lines whose names the pack must not use (may be null).
  const TextList* taken = nullptr;
};

struct BookReport {
  std::string book;         // as named in the index lines, UTF-8
  std::string title;        // UTF-8
  std::size_t topics = 0;   // contents entries imported
  std::size_t keywords = 0; // keyword entries imported
  std::size_t renamed = 0;  // texts made unique
  std::size_t replaced = 0; // characters changed to fit a node text
  std::size_t missing = 0;  // Locals naming a page that is not there
  std::size_t dropped = 0;  // entries left out: no page at or below them
  std::vector<std::string> warnings;  // UTF-8, one line each
};

struct ImportResult {
  std::vector<std::string> version;  // Windows-1251 lines
  std::vector<std::string> index;
  std::vector<std::string> tree;     // TAB-indented, depth-first
  std::vector<BookReport> books;
};

// Throws ChmError for a book that is missing, not a CHM or damaged.
ImportResult ImportBooks(const ImportOptions& options, const Collator& listCollator);

// Writes the pack to path atomically (the store's catalogue writer):
// streams "Version", "Index", "Tree". Throws StoreError.
void WritePack(const ImportResult& result, const std::string& path, const Collator& listCollator);

// The version line an import of the book would write, Windows-1251, when
// its index lines name it bookName ("lcl.chm", UTF-8). Throws ChmError like
// ImportBooks.
std::string BookVersionLine(const std::string& bookPath, const std::string& bookName);

// How index lines name a book from baseDir: its relative path, "/"
// separators (the bare file name for a book in baseDir).
std::string BookNameFrom(const std::string& bookPath, const std::string& baseDir);

// "lcl.chm: 3193 topics, 46078 keywords, ..." (UTF-8).
std::string SummaryLine(const BookReport& report);

}  // namespace tv
