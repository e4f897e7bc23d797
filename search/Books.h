#pragma once
// The books a catalogue's Index names, and the pages its nodes address.
//
// An index value is "FILE::/PATH" (what the view is sent after "ms-its:");
// FILE is relative to the catalogue's folder or absolute, and names its
// file as the view resolves it (ResolveBookName: as written, decoded, any
// case). Every HTML page of every such book is searched, not only the
// pages the Index names.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tv {

class TextList;

struct BookFile {
  std::string name;  // FILE as addresses spell it (UTF-8), e.g. "cpu.chm"
  std::string path;  // the file's absolute, canonical path: the book's key
  std::int64_t size = 0;
  std::int64_t mtime = 0;  // nanoseconds
};

// Pages addressed by catalogue nodes: the node's text (UTF-8) per page.
// Built with Add, or read back from the text ToText gave (what the index
// keeps beside itself), which is looked up in place, without building
// maps: a search from the command line then pays for none.
class NodeNames final {
 public:
  // The first name given for a page wins.
  void Add(std::string_view bookPath, std::string_view pagePath, std::string name);
  std::optional<std::string_view> Find(std::string_view bookPath, std::string_view pagePath) const;
  std::size_t size() const noexcept;

  struct Page {
    std::string book;  // the book's path
    std::string page;
  };
  // The one page a name (contents entry, keyword) points to, compared as
  // FoldedWords; nullopt when no name or several pages go by it.
  std::optional<Page> Only(std::string_view name) const;

  // Lines of tab-separated fields, sorted for FromText's look-ups; names
  // holding a tab or a line break are left out.
  std::string ToText() const;
  // The names of ToText's text; lines it does not know are skipped.
  static NodeNames FromText(std::string text);

 private:
  struct Saved;
  static std::string Key(std::string_view bookPath, std::string_view pagePath);
  // Turns names read back into maps, for Add.
  void Thaw();

  std::unordered_map<std::string, std::string> names_;
  // By folded name; an empty book when several pages share the name.
  std::unordered_map<std::string, Page> byName_;
  std::shared_ptr<const Saved> saved_;  // set when read back, in place of the maps
};

struct CatalogueBooks {
  std::vector<BookFile> books;  // in the order the Index first names them
  NodeNames nodes;
  std::vector<std::string> missing;  // FILE of books named but not found, as written
  // What the catalogue file was when these were read (CatalogueStamp), so
  // the index's copy of them can stand in for reading it again.
  std::string stamp;
};

// The catalogue file's size and modification time, as text; empty when it
// cannot be read.
std::string CatalogueStamp(const std::string& path);
// Whether a book's file still has the size and time recorded.
bool Unchanged(const BookFile& book);

// The parts of an index value, split as the view splits "ms-its:" and the
// value (ParseItsAddress); nullopt when it names no page of a book.
struct IndexValue {
  std::string file;  // UTF-8, as written
  std::string page;  // decoded, begins with "/", without "#fragment"
};
std::optional<IndexValue> ParseIndexValue(std::string_view utf8Value);

// The books of a catalogue's Index lines ("NAME=VALUE", Windows-1251),
// FILE resolved against folder. Books whose file is missing are left out
// (their pages could not be shown either) and named in missing.
CatalogueBooks BooksOfIndex(const TextList& index, const std::string& folder);

// Reads one book's pages, from several threads at once: reader r (below the
// count given when it was opened) is used by one thread at a time.
class BookReader {
 public:
  virtual ~BookReader() = default;
  virtual std::vector<std::string> Pages() const = 0;  // the HTML pages, as stored
  virtual std::optional<std::string> Read(const std::string& page, unsigned reader) const = 0;
  virtual std::string Title() const = 0;              // empty when the book has none
  virtual std::uint32_t Language() const = 0;         // Windows LCID, 0 when unknown
};

// How the index opens a book; tests and benchmarks supply books from memory.
class BookOpener {
 public:
  virtual ~BookOpener() = default;
  // Throws when the book cannot be read at all.
  virtual std::unique_ptr<BookReader> Open(const BookFile& book, unsigned readers) const = 0;
};

// Opens CHM files.
class ChmBookOpener final : public BookOpener {
 public:
  std::unique_ptr<BookReader> Open(const BookFile& book, unsigned readers) const override;
};

}  // namespace tv
