#pragma once
// Turning CHM books into a catalogue pack: each book becomes one top-level
// node (its title) holding its table of contents; its keywords become
// index lines that name no node. tvd import, the add-pack window and the
// opening of a book without a catalogue run this.
//
// Rules the viewer relies on:
//  - two nodes share a text (ignoring case, as the index does) only when
//    they show the same page; a later node that would share one with
//    another page is renamed: its nearest ancestor that the first holder
//    lacks, in parentheses ("Caption (TCDPageControl)"), else " (2)",
//    " (3)"... The names given as taken (the main catalogue's index) count
//    as holders. Siblings of one text and page become one node;
//  - siblings are in the text-list order the outline merge expects;
//  - every node has an index line "TEXT=BOOK.chm::/path" naming a page the
//    book holds; an entry without one of its own takes its first
//    descendant's, and entries with no page at all below them (external or
//    missing Locals only) are left out;
//  - a keyword is one index line per page it names ("parent, child" for a
//    sub-keyword); a See Also keyword names its target's pages. A keyword
//    whose text a node holds adds no line for that node's page and is
//    renamed for another page, so a click on the node shows the node's.
//
// One book is read at a time: only the pack's own lines and the texts'
// sort keys grow with the number of books.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Error.h"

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
  // Index lines whose names the pack must not use for another page (may
  // be null).
  const TextList* taken = nullptr;
  // True: the first book that cannot be read throws, and nothing is made.
  // False: such a book is listed in ImportResult::failures and the others
  // are imported.
  bool strict = false;
  // Called after each book (read or failed) with the number done; may be
  // empty. Runs on the importing thread.
  std::function<void(std::size_t done)> progress;
  // False: the books' keywords are not read, which takes most of a big
  // book's import. The tree and the nodes' index lines are then a preview
  // of the whole import's, the same but where a folder node would take the
  // page of a keyword of its text (and the renames that follow from it).
  bool keywords = true;
  // Set from any thread to stop between books: ImportBooks then throws
  // ImportCancelled. May be null.
  const std::atomic<bool>* cancel = nullptr;
};

// A book that could not be read: the path as given and what is wrong, in
// words ("truncated at byte 4315", "not a CHM file").
struct BookFailure {
  std::string path;
  std::string reason;
  std::string message;  // the whole, "Cannot open "PATH": REASON"
  ErrorKind kind = ErrorKind::DamagedBook;  // of the error behind it
  int systemError = 0;                      // its errno, or 0
};

class ImportCancelled final : public std::runtime_error {
 public:
  ImportCancelled() : std::runtime_error("import cancelled") {}
};

struct BookReport {
  std::string book;         // as named in the index lines, UTF-8
  std::string title;        // UTF-8
  std::size_t topics = 0;   // contents entries imported
  std::size_t keywords = 0; // distinct keywords read ("parent, child" counts apart)
  std::size_t renamed = 0;  // node texts changed, as another page held them
  std::size_t keywordsRenamed = 0;  // keyword lines renamed for a node's text
  std::size_t replaced = 0; // characters changed to fit a node text
  std::size_t missing = 0;  // Locals naming a page that is not there
  std::size_t dropped = 0;  // entries left out: no page at or below them
  std::vector<std::string> warnings;  // UTF-8, one line each
};

struct ImportResult {
  std::vector<std::string> version;  // Windows-1251 lines
  std::vector<std::string> index;
  std::vector<std::string> tree;     // TAB-indented, depth-first
  std::vector<BookReport> books;     // the books imported, in the order given
  std::vector<BookFailure> failures; // the books that could not be read
};

// With options.strict, throws ChmError for a book that is missing, not a
// CHM or damaged; otherwise such books are listed as failures.
ImportResult ImportBooks(const ImportOptions& options, const Collator& listCollator);

// Why a book cannot be read, in words, from the error its open or read
// gave: the book's path is cut from the message.
std::string FailureReason(const std::string& path, const std::exception& error);
// The failure of the book at path, with the reason and the error's kind.
BookFailure Failure(const std::string& path, const std::exception& error);

// Writes the pack to path atomically (the store's catalogue writer):
// streams "Version", "Index", "Tree". Throws StoreError.
void WritePack(const ImportResult& result, const std::string& path, const Collator& listCollator);
// The same, but the index lines are taken out of result as they are
// written (result.index is empty after; the reports stay): a batch's peak
// memory then holds them once.
void WritePackTakingLines(ImportResult& result, const std::string& path, const Collator& listCollator);

// The pack's file in memory, as WritePack would write it (name for
// messages): what a window reads before the pack is written anywhere.
std::string PackBytes(const ImportResult& result, const std::string& name, const Collator& listCollator);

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
