#include "BookImport.h"

#include <malloc.h>
#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "Ascii.h"
#include "BookInfo.h"
#include "BookName.h"
#include "Catalogue.h"
#include "CatalogueCheck.h"
#include "CatalogueText.h"
#include "Error.h"
#include "ChmArchive.h"
#include "FileName.h"
#include "Collation.h"
#include "ItsAddress.h"
#include "KeywordIndex.h"
#include "PageEncoding.h"
#include "Sitemap.h"
#include "StoreError.h"
#include "TextList.h"

namespace fs = std::filesystem;

namespace tv {
namespace {

// Merge entries may name books that merge others; this deep is a loop.
constexpr int kMaxMergeDepth = 8;
// Deeper entries become siblings at this depth: the tree is walked
// recursively, and no real contents nest anywhere near it.
constexpr std::size_t kMaxDepth = 64;

// An index value is ASCII: the viewer decodes percent escapes (UTF-8) of
// the address, so any book or page name survives the Windows-1251 stream.
std::string PercentEncode(std::string_view s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80 || c < 0x20 || c == '%' || c == '#' || c == '?' || c == '=') {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

// "/a/./b/../c.htm" -> "/a/c.htm"; backslashes are separators.
std::string NormalisePath(std::string_view raw) {
  std::vector<std::string> parts;
  std::string part;
  auto flush = [&] {
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    part.clear();
  };
  for (const char c : raw) {
    if (c == '/' || c == '\\') flush();
    else part += c;
  }
  flush();
  std::string out;
  for (const std::string& p : parts) out += '/' + p;
  return out.empty() ? "/" : out;
}

// The book's title in UTF-8: #SYSTEM's, else its window's caption, else
// the file's stem; quotes around the whole are the compiler's, not the
// title's.
std::string BookTitle(const BookInfo& info, std::uint32_t lcid, const std::string& bookPath) {
  std::string title = info.title;
  if (title.empty() && info.window) title = info.window->caption;
  title = std::string(TrimHtmlSpace(BookStringToUtf8(title, lcid)));
  while (title.size() >= 2 && title.front() == '"' && title.back() == '"')
    title = std::string(TrimHtmlSpace(std::string_view(title).substr(1, title.size() - 2)));
  if (title.empty()) title = FileStem(bookPath);
  return title;
}

// The name the user gave, made relative: links are not followed, so a
// symlinked book is named as the link, which is what the viewer opens.
std::string RelativeName(const std::string& bookPath, const std::string& baseDir) {
  const fs::path book = fs::absolute(bookPath).lexically_normal();
  const fs::path base = fs::absolute(baseDir).lexically_normal();
  fs::path rel = book.lexically_relative(base);
  if (rel.empty()) rel = book;
  return rel.generic_string();
}

// A node's text, Windows-1251; "Без названия" when nothing of utf8 is left.
std::string NodeText(CatalogueText& converter, const std::string& utf8, std::size_t& replaced) {
  std::string t = converter.Convert(utf8, replaced);
  if (t.empty()) t = converter.Convert("Без названия", replaced);
  return t;
}

// A book's Version line: its title node's text and its name as the index
// lines give it.
std::string VersionLine(const std::string& titleText, const std::string& bookName) {
  return titleText + " (" + Utf8ToCp1251(bookName) + ")";
}

// One open book: the archive and how the index lines name it.
struct Book {
  std::shared_ptr<ChmArchive> archive;
  std::string name;  // relative to baseDir, "/" separators, UTF-8
  fs::path folder;
  std::uint32_t lcid = 0;
  BookInfo info;
};

struct Entry {
  int level = 0;
  std::string name;  // UTF-8
  std::vector<std::string> locals;
  std::string seeAlso;
  const Book* book = nullptr;
  std::string folder;  // of the sitemap file, "/sub/" or "/"
};

struct Node {
  std::string text;      // Windows-1251, as shown
  std::string original;  // the book's own text, before any rename
  std::string value;     // the index value; empty: none
  std::string key;       // sort key of text
  std::vector<std::size_t> children;
  std::size_t parent = static_cast<std::size_t>(-1);
  bool ownPage = false;  // the value is the entry's own, not a descendant's
  bool sharesLine = false;  // a node before it wrote its index line
};

// A keyword's index line before its text is checked against the nodes.
struct Keyword {
  std::string text;  // Windows-1251, "parent, child" for a sub-keyword
  std::string value;
  std::size_t book = 0;  // into ImportResult::books
};

// What holds a text: the value its index line gives, the book (kNoBook for
// the taken names) and the hashes of the holder's ancestors' keys, which
// tell a later node of that text which of its own ancestors differ.
struct Holder {
  std::string value;
  std::size_t book = 0;
  std::vector<std::size_t> ancestors;
  bool ownPage = true;  // false: a folder showing its first descendant's
};

constexpr std::size_t kNoBook = static_cast<std::size_t>(-1);

// One book's lines, kept until every book is read and the roots are put in
// order.
struct Block {
  std::string rootKey;
  std::vector<std::string> tree;
  std::vector<std::string> index;
};

// A book's keywords read so far: "TEXT=VALUE" lines in one text.
struct StoredKeyword {
  std::uint32_t at = 0;  // into its book's block, which stays far below 4 GB
  std::uint32_t textSize = 0, valueSize = 0;
  std::uint32_t book = 0;
};
struct KeywordBlock {
  std::string text;  // packed once the book is read
  std::size_t size = 0;  // unpacked
  std::vector<StoredKeyword> keywords;
};

// A waiting book's keyword text is packed: over a batch these blocks are
// what grows, and their repeated addresses pack to a fraction.
std::string Pack(const std::string& text) {
  std::string packed(ZSTD_compressBound(text.size()), '\0');
  const std::size_t size = ZSTD_compress(packed.data(), packed.size(), text.data(), text.size(), 1);
  if (ZSTD_isError(size)) throw std::bad_alloc();
  packed.resize(size);
  packed.shrink_to_fit();
  return packed;
}

std::string Unpack(const std::string& packed, std::size_t size) {
  std::string text(size, '\0');
  const std::size_t got = ZSTD_decompress(text.data(), text.size(), packed.data(), packed.size());
  if (ZSTD_isError(got) || got != size) throw std::bad_alloc();
  return text;
}

class Importer final {
 public:
  Importer(const ImportOptions& options, const Collator& collator)
      : options_(options), collator_(collator) {
    if (options.taken) {
      for (const std::string_view line : options.taken->Lines()) {
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        // The first line of a name is the one the viewer shows.
        holders_.try_emplace(collator_.SortKey(line.substr(0, eq)),
                             Holder{std::string(line.substr(eq + 1)), kNoBook, {}});
      }
    }
  }

  ImportResult Run() {
    ImportResult result;
    std::vector<Block> blocks;
    for (std::size_t i = 0; i < options_.books.size(); ++i) {
      if (options_.cancel && options_.cancel->load()) throw ImportCancelled();
      const std::string& path = options_.books[i];
      BookReport report;
      report_ = &report;
      try {
        // The same book twice would be two roots of one text and page.
        if (!imported_.insert(ChmCache::Key(path)).second)
          throw ChmError(ErrorKind::Usage, CannotMessage("import", path, "given twice"), path);
        Block block = ImportBook(path, result);
        result.books.push_back(std::move(report));
        blocks.push_back(std::move(block));
      } catch (const std::exception& e) {
        if (options_.strict || dynamic_cast<const ImportCancelled*>(&e)) throw;
        result.failures.push_back(Failure(path, e));
        pendingKeywords_.clear();
        if (options_.version.empty() && result.version.size() > result.books.size())
          result.version.pop_back();
      }
      CloseBooks();
      if (options_.progress) options_.progress(i + 1);
    }
    std::stable_sort(blocks.begin(), blocks.end(),
                     [](const Block& a, const Block& b) { return a.rootKey < b.rootKey; });
    for (Block& b : blocks) {
      result.tree.insert(result.tree.end(), std::make_move_iterator(b.tree.begin()),
                         std::make_move_iterator(b.tree.end()));
      result.index.insert(result.index.end(), std::make_move_iterator(b.index.begin()),
                          std::make_move_iterator(b.index.end()));
      b = {};
    }
    EmitKeywords(result);
    if (!options_.version.empty()) result.version.push_back(options_.version);
    return result;
  }

 private:
  static constexpr std::size_t kNoNode = static_cast<std::size_t>(-1);

  // The books a finished book opened (its own and those its entries name):
  // only one book's data is held at a time.
  void CloseBooks() {
    books_.clear();
    merging_.clear();
    nodes_ = {};
    // The book's pages and parse trees were many small blocks among the
    // pack's lines: hand their pages back, so the next book reuses memory
    // rather than adding to it.
    ::malloc_trim(0);
  }

  const Book& OpenBook(const std::string& path) {
    const std::string key = ChmCache::Key(path);
    auto it = books_.find(key);
    if (it != books_.end()) return *it->second;
    auto book = std::make_unique<Book>();
    book->archive = ChmArchive::Open(path);
    book->name = RelativeName(path, options_.baseDir);
    book->folder = fs::path(fs::absolute(path).lexically_normal()).parent_path();
    book->info = ReadBookInfo(*book->archive);
    book->lcid = book->archive->language();
    return *books_.emplace(key, std::move(book)).first->second;
  }

  // The sitemap file named by the book (#SYSTEM, then #WINDOWS), else the
  // one named after the compiled file, else any file with that extension,
  // the root's first (chmcmd names a contents file in a folder nowhere).
  std::string FindSitemap(const Book& book, const std::string& named, std::string_view ext) {
    std::vector<std::string> tries;
    if (!named.empty()) tries.push_back(named);
    if (!book.info.stem.empty()) tries.push_back(book.info.stem + std::string(ext));
    for (const std::string& t : tries)
      if (book.archive->Contains(t)) return t;
    std::vector<std::string> names = book.archive->Names();
    auto depth = [](const std::string& n) { return std::count(n.begin(), n.end(), '/'); };
    std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
      return depth(a) != depth(b) ? depth(a) < depth(b) : a < b;
    });
    for (const std::string& n : names)
      if (EndsWithNoCase(n, ext)) return n;
    return {};
  }

  void ReadSitemap(const Book& book, const std::string& file, int baseLevel, int depth,
                   std::vector<Entry>& out) {
    const auto bytes = book.archive->Read(file);
    if (!bytes) return;
    const std::string normal = NormalisePath(file);
    const std::string folder = normal.substr(0, normal.find_last_of('/') + 1);
    for (SitemapEntry& e : ParseSitemap(*bytes, book.lcid)) {
      if (!e.merge.empty()) {
        MergeIn(book, e.merge, baseLevel + e.level, depth, out);
        continue;
      }
      // An index entry may give its keyword apart from its pages' titles.
      std::string name = e.keyword.empty() ? std::move(e.name) : std::move(e.keyword);
      out.push_back({baseLevel + e.level, std::move(name), std::move(e.locals),
                     std::move(e.seeAlso), &book, folder});
    }
  }

  // The file of the book an address inside book names, as the view finds
  // it (FindBookFile), but only beside book: the pack's index lines name
  // its books from one folder. Empty when there is none.
  static std::string BookBeside(const Book& book, const std::string& name) {
    const std::string file = fs::path(NormalisePath(name)).filename().string();
    return file.empty() ? std::string() : FindBookFile(file, book.folder.string());
  }

  // A Merge entry ("other.chm::/other.hhc"): that book's contents in place,
  // when the book sits beside this one and can be read.
  void MergeIn(const Book& book, const std::string& merge, int level, int depth,
               std::vector<Entry>& out) {
    const auto address = ParseItsAddress(TrimHtmlSpace(merge), ItsScheme::Optional);
    const std::string beside = address ? BookBeside(book, address->book) : std::string();
    if (depth >= kMaxMergeDepth || beside.empty() || address->path == "/") {
      report_->warnings.push_back(book.name + ": merged book \"" + merge + "\" is not beside it");
      return;
    }
    const Book* other = nullptr;
    try {
      other = &OpenBook(beside);
    } catch (const ChmError& e) {
      report_->warnings.push_back(book.name + ": merged book \"" + merge +
                                  "\" cannot be read: " + FailureReason(beside, e));
      return;
    }
    // A book that merges itself, directly or round a ring, is read once.
    const std::string key = ChmCache::Key(beside) + "::" + FoldChmName(address->path);
    if (!merging_.insert(key).second) {
      report_->warnings.push_back(book.name + ": \"" + merge + "\" merges itself; left out");
      return;
    }
    ReadSitemap(*other, address->path, level, depth + 1, out);
    merging_.erase(key);
  }

  // The index value for a Local, or empty (external or missing; missing
  // ones are reported).
  std::string Resolve(const Entry& e, const std::string& rawLocal) {
    const std::string local(TrimHtmlSpace(rawLocal));
    if (local.empty()) return {};
    for (std::string_view scheme :
         {"http:", "https:", "ftp:", "mailto:", "news:", "javascript:", "file:", "about:"})
      if (StartsWithNoCase(local, scheme)) return {};
    if (const auto address = ParseItsAddress(local, ItsScheme::Optional)) {
      // "[ms-its:]BOOK::/PATH": read as the view reads it, the page path
      // decoded and from the book's root.
      const std::string beside = BookBeside(*e.book, address->book);
      if (beside.empty()) return Missing(e, local);
      const Book* book = nullptr;
      try {
        book = &OpenBook(beside);
      } catch (const ChmError&) {
        return Missing(e, local);
      }
      const std::string path = NormalisePath(address->path);
      if (path == "/" || !book->archive->Contains(path)) return Missing(e, local);
      return Value(*book, path, address->fragment);
    }
    std::string rest = local;
    if (rest.size() >= 2 && rest[1] == ':') return Missing(e, local);  // a path on the compiling machine
    std::string fragment;
    if (const std::size_t hash = rest.find('#'); hash != std::string::npos) {
      fragment = rest.substr(hash + 1);
      rest.resize(hash);
    }
    if (const std::size_t query = rest.find('?'); query != std::string::npos) rest.resize(query);
    if (TrimHtmlSpace(rest).empty()) return Missing(e, local);
    // Locals are relative to the book's root; a sitemap kept in a folder
    // may also mean its own folder. Either may be percent-escaped.
    const bool rooted = rest[0] == '/' || rest[0] == '\\';
    const std::string decoded = DecodePercent(rest);
    const std::string tries[] = {NormalisePath(rest), NormalisePath(decoded),
                                 rooted ? std::string() : NormalisePath(e.folder + rest),
                                 rooted ? std::string() : NormalisePath(e.folder + decoded)};
    const auto found = std::find_if(std::begin(tries), std::end(tries), [&](const std::string& t) {
      return !t.empty() && e.book->archive->Contains(t);
    });
    if (found == std::end(tries)) return Missing(e, local);
    return Value(*e.book, *found, fragment);
  }

  std::string Resolve(const Entry& e) {
    return e.locals.empty() ? std::string() : Resolve(e, e.locals.front());
  }

  // "BOOK::/PATH[#FRAGMENT]", escaped so the view reads it back as is.
  static std::string Value(const Book& book, const std::string& path, const std::string& fragment) {
    std::string value = PercentEncode(book.name) + "::" + PercentEncode(path);
    if (!fragment.empty()) value += '#' + PercentEncode(DecodePercent(fragment));
    return value;
  }

  std::string Missing(const Entry& e, const std::string& local) {
    ++report_->missing;
    report_->warnings.push_back(e.book->name + ": no page \"" + local + "\" for \"" + e.name + "\"");
    return {};
  }

  std::size_t AddNode(std::size_t parent, std::string text, std::string value) {
    std::string original = text;
    const bool own = !value.empty();
    nodes_.push_back({std::move(text), std::move(original), std::move(value), {}, {}, parent, own, false});
    const std::size_t id = nodes_.size() - 1;
    if (parent != kNoNode) nodes_[parent].children.push_back(id);
    return id;
  }

  std::string Text(const std::string& utf8) { return NodeText(converter_, utf8, report_->replaced); }

  // Entries under parent by their levels: a deeper entry is a child of the
  // one before it however deep it is; a shallower one goes back up. An
  // entry without a name is called "Без названия".
  std::size_t AddEntries(std::size_t parent, const std::vector<Entry>& entries) {
    std::vector<std::pair<int, std::size_t>> open;
    for (const Entry& e : entries) {
      while (!open.empty() && (open.back().first >= e.level || open.size() >= kMaxDepth))
        open.pop_back();
      const std::size_t under = open.empty() ? parent : open.back().second;
      const std::size_t id = AddNode(under, Text(e.name), Resolve(e));
      open.emplace_back(e.level, id);
    }
    return entries.size();
  }

  // Keywords as index lines: a sub-keyword's text is its parents' and its
  // own joined by ", " (as compiled keyword indexes spell them); one line
  // per page; a keyword without a page of its own names its first
  // sub-keyword's, and a See Also one its target's pages.
  void AddKeywords(const std::vector<Entry>& entries, std::size_t bookIndex) {
    struct Open {
      int level;
      std::string name;       // UTF-8, joined
      std::size_t firstLine;  // into pendingKeywords_
      bool hasPage;
    };
    std::vector<Open> open;
    std::vector<std::pair<std::string, std::string>> seeAlso;  // text, target (UTF-8)
    // A keyword the file lists twice (for two groups of pages) is one
    // keyword, as in the compiled index.
    std::unordered_set<std::string> distinct;
    auto closeOne = [&] {
      const Open& o = open.back();
      if (!o.hasPage) {
        // Takes the first line added below it, if any.
        if (pendingKeywords_.size() > o.firstLine) {
          pendingKeywords_.push_back({Text(o.name), pendingKeywords_[o.firstLine].value, bookIndex});
        } else {
          ++report_->dropped;
        }
      }
      open.pop_back();
    };
    for (const Entry& e : entries) {
      while (!open.empty() && (open.back().level >= e.level || open.size() >= kMaxDepth)) closeOne();
      std::string name = e.name.empty() ? std::string("Без названия") : e.name;
      if (!open.empty()) name.insert(0, open.back().name + ", ");
      const std::size_t first = pendingKeywords_.size();
      std::string text = Text(name);
      distinct.insert(text);
      bool hasPage = false;
      for (const std::string& local : e.locals) {
        std::string value = Resolve(e, local);
        if (value.empty()) continue;
        pendingKeywords_.push_back({text, std::move(value), bookIndex});
        hasPage = true;
      }
      if (!hasPage && !e.seeAlso.empty()) {
        seeAlso.emplace_back(name, e.seeAlso);
        hasPage = true;  // resolved below
      }
      open.push_back({e.level, std::move(name), first, hasPage});
    }
    while (!open.empty()) closeOne();
    report_->keywords += distinct.size();
    if (seeAlso.empty()) return;
    std::unordered_map<std::string, std::vector<std::string>> pages;  // key -> values
    for (std::size_t i = 0; i < pendingKeywords_.size(); ++i)
      pages[collator_.SortKey(pendingKeywords_[i].text)].push_back(pendingKeywords_[i].value);
    for (const auto& [name, target] : seeAlso) {
      std::size_t ignored = 0;
      const auto it = pages.find(collator_.SortKey(NodeText(converter_, target, ignored)));
      if (it == pages.end()) {
        ++report_->dropped;
        continue;
      }
      const std::string text = Text(name);
      for (const std::string& value : it->second) pendingKeywords_.push_back({text, value, bookIndex});
    }
  }

  Block ImportBook(const std::string& path, ImportResult& result) {
    const std::size_t bookIndex = result.books.size();
    const Book& book = OpenBook(path);
    report_->book = book.name;
    const BookInfo& info = book.info;
    const std::string title = BookTitle(info, book.lcid, path);
    report_->title = title;

    std::string defaultValue;
    if (const std::string topic = info.DefaultTopic(); !topic.empty())
      defaultValue = Resolve({0, title, {BookStringToUtf8(topic, book.lcid)}, {}, &book, "/"});
    const std::size_t titleNode = AddNode(kNoNode, Text(title), defaultValue);
    if (options_.version.empty()) result.version.push_back(VersionLine(nodes_[titleNode].text, book.name));

    const std::string contents = FindSitemap(book, info.ContentsFile(), ".hhc");
    const std::string keywords = FindSitemap(book, info.IndexFile(), ".hhk");
    if (contents.empty() && keywords.empty() && !book.archive->Contains("/$WWKeywordLinks/BTree"))
      report_->warnings.push_back(book.name + ": no contents and no index; only its title is imported");
    if (!contents.empty()) {
      std::vector<Entry> entries;
      const std::string key = ChmCache::Key(path) + "::" + FoldChmName(contents);
      merging_.insert(key);
      ReadSitemap(book, contents, 0, 0, entries);
      merging_.erase(key);
      report_->topics += AddEntries(titleNode, entries);
    }
    std::vector<Entry> keywordEntries;
    if (options_.keywords && !keywords.empty()) ReadSitemap(book, keywords, 0, 0, keywordEntries);
    // No keyword file, or an empty one: the compiled index may still hold
    // the keywords the pages carry.
    if (options_.keywords && keywordEntries.empty()) {
      for (CompiledKeyword& k : ReadCompiledKeywords(*book.archive))
        keywordEntries.push_back({k.depth + 1, std::move(k.last), std::move(k.locals),
                                  std::move(k.seeAlso), &book, "/"});
    }
    AddKeywords(keywordEntries, bookIndex);
    std::vector<Entry>().swap(keywordEntries);  // their lines are pending now
    LiftTitleRepeat(titleNode);
    FillFromDescendants(titleNode);
    if (nodes_[titleNode].value.empty()) {
      // No default topic and nothing below: the book's first page.
      std::vector<std::string> names = book.archive->Names();
      std::sort(names.begin(), names.end());
      for (const std::string& n : names)
        if (IsHtmlPage(n)) {
          nodes_[titleNode].value = Value(book, n, {});
          break;
        }
    }
    // A node without a page would be an index line the viewer cannot show.
    if (nodes_[titleNode].value.empty())
      throw ChmError(ErrorKind::DamagedBook, CannotMessage("import", path, "no pages"), path);
    Prune(titleNode);
    MakeUnique(titleNode, bookIndex);
    SortChildren(titleNode);
    Block block;
    block.rootKey = nodes_[titleNode].key;
    Emit(titleNode, 0, block);
    StoreKeywords();
    return block;
  }

  // A first entry of the title's own text is the title again: its page
  // stands for the book when the book names no default topic, and its
  // children take its place.
  void LiftTitleRepeat(std::size_t titleNode) {
    auto& kids = nodes_[titleNode].children;
    if (kids.empty()) return;
    const std::size_t first = kids.front();
    if (collator_.Compare(nodes_[first].text, nodes_[titleNode].text) != 0) return;
    if (nodes_[titleNode].value.empty()) nodes_[titleNode].value = nodes_[first].value;
    std::vector<std::size_t> lifted = std::move(nodes_[first].children);
    kids.erase(kids.begin());
    kids.insert(kids.begin(), lifted.begin(), lifted.end());
  }

  // A folder shows its first descendant's page (document order).
  void FillFromDescendants(std::size_t id) {
    for (std::size_t child : nodes_[id].children) {
      FillFromDescendants(child);
      if (nodes_[id].value.empty()) nodes_[id].value = nodes_[child].value;
    }
  }

  // Removes nodes without a value (nothing below them has one either).
  void Prune(std::size_t id) {
    auto& kids = nodes_[id].children;
    std::vector<std::size_t> kept;
    for (std::size_t child : kids) {
      if (nodes_[child].value.empty()) {
        CountDropped(child);
        continue;
      }
      kept.push_back(child);
      Prune(child);
    }
    nodes_[id].children = std::move(kept);
  }

  void CountDropped(std::size_t id) {
    ++report_->dropped;
    for (std::size_t child : nodes_[id].children) CountDropped(child);
  }

  // Siblings in the lists' order; siblings of one text and one page are
  // one node holding the children of both.
  void SortChildren(std::size_t id) {
    auto& kids = nodes_[id].children;
    std::stable_sort(kids.begin(), kids.end(),
                     [&](std::size_t a, std::size_t b) { return nodes_[a].key < nodes_[b].key; });
    std::vector<std::size_t> kept;
    for (std::size_t child : kids) {
      if (!kept.empty() && nodes_[kept.back()].key == nodes_[child].key &&
          nodes_[kept.back()].value == nodes_[child].value) {
        auto& into = nodes_[kept.back()].children;
        into.insert(into.end(), nodes_[child].children.begin(), nodes_[child].children.end());
        continue;
      }
      kept.push_back(child);
    }
    nodes_[id].children = std::move(kept);
    for (std::size_t child : nodes_[id].children) SortChildren(child);
  }

  // A text is free for value when nothing holds it, or its holder shows
  // the same page.
  bool Free(const std::string& key, const std::string& value) const {
    const auto it = holders_.find(key);
    return it == holders_.end() || it->second.value == value;
  }

  // Depth-first, in the book's order: the first node of a text keeps it; a
  // later one with another page is renamed. Nodes showing a page of their
  // own go first; a folder that only borrows its first descendant's page
  // then shows the page of a node of its text, where there is one, rather
  // than be renamed.
  void MakeUnique(std::size_t titleNode, std::size_t bookIndex) {
    byValue_.clear();
    for (std::size_t id = 0; id < nodes_.size(); ++id)
      if (nodes_[id].ownPage) byValue_[nodes_[id].value].push_back(id);
    // A folder of a keyword's text shows that keyword's first page, as the
    // book's own index means the word.
    std::unordered_map<std::string, std::string> folderKeys;
    for (const Node& node : nodes_)
      if (!node.ownPage) folderKeys.emplace(collator_.SortKey(node.text), std::string());
    if (!folderKeys.empty()) {
      for (std::size_t i = 0; i < pendingKeywords_.size(); ++i) {
        const auto it = folderKeys.find(collator_.SortKey(pendingKeywords_[i].text));
        if (it != folderKeys.end() && it->second.empty()) it->second = pendingKeywords_[i].value;
      }
      for (Node& node : nodes_) {
        if (node.ownPage) continue;
        const auto it = folderKeys.find(collator_.SortKey(node.text));
        if (it != folderKeys.end() && !it->second.empty()) {
          node.value = it->second;
          node.ownPage = true;  // the book's own word for it
        }
      }
    }
    std::vector<std::size_t> ancestors;
    for (const bool ownPages : {true, false}) MakeUnique(titleNode, ancestors, bookIndex, ownPages);
    byValue_.clear();
  }

  void MakeUnique(std::size_t id, std::vector<std::size_t>& ancestors, std::size_t bookIndex,
                  bool ownPages) {
    if (nodes_[id].ownPage == ownPages) {
      std::string key = collator_.SortKey(nodes_[id].text);
      if (!ownPages) {
        // Only a page of that very text, in this book: two "Properties"
        // folders each show their own class's.
        if (const auto it = holders_.find(key);
            it != holders_.end() && it->second.ownPage && it->second.book == bookIndex)
          nodes_[id].value = it->second.value;
      }
      if (!Free(key, nodes_[id].value)) {
        ++report_->renamed;
        Rename(id, key);
        renamedByValue_.try_emplace(nodes_[id].value, nodes_[id].text);
      }
      const auto [holder, added] =
          holders_.try_emplace(key, Holder{nodes_[id].value, bookIndex, ancestors, ownPages});
      nodes_[id].sharesLine = !added && holder->second.book != kNoBook;
      nodes_[id].key = std::move(key);
    }
    ancestors.push_back(std::hash<std::string>{}(collator_.SortKey(nodes_[id].original)));
    const std::vector<std::size_t> children = nodes_[id].children;
    for (std::size_t child : children) MakeUnique(child, ancestors, bookIndex, ownPages);
    ancestors.pop_back();
  }

  // A new text for node id, whose key is taken by a node of another page:
  // the nearest ancestor the holder lacks, first of the node itself, then
  // of the other nodes showing its page; else a number. key becomes the
  // new text's.
  void Rename(std::size_t id, std::string& key) {
    const Holder& holder = holders_.at(key);
    const std::size_t ownHash = std::hash<std::string>{}(key);
    Node& node = nodes_[id];
    auto tryAncestors = [&](std::size_t from) {
      for (std::size_t a = nodes_[from].parent; a != kNoNode; a = nodes_[a].parent) {
        const std::size_t hash = std::hash<std::string>{}(collator_.SortKey(nodes_[a].original));
        if (hash == ownHash ||
            std::find(holder.ancestors.begin(), holder.ancestors.end(), hash) != holder.ancestors.end())
          continue;
        std::string candidate = Fit(node.text, " (" + nodes_[a].original + ")");
        std::string candidateKey = collator_.SortKey(candidate);
        if (Free(candidateKey, node.value)) {
          node.text = std::move(candidate);
          key = std::move(candidateKey);
          return true;
        }
      }
      return false;
    };
    if (tryAncestors(id)) return;
    if (const auto it = byValue_.find(node.value); it != byValue_.end())
      for (const std::size_t other : it->second)
        if (other != id && tryAncestors(other)) return;
    for (int n = 2;; ++n) {
      std::string candidate = Fit(node.text, " (" + std::to_string(n) + ")");
      std::string candidateKey = collator_.SortKey(candidate);
      if (Free(candidateKey, node.value)) {
        node.text = std::move(candidate);
        key = std::move(candidateKey);
        return;
      }
    }
  }

  // text with suffix, text cut so the whole stays a node text's length.
  static std::string Fit(std::string text, const std::string& suffix) {
    const std::size_t room = CatalogueText::kMaxLength > suffix.size()
                                 ? CatalogueText::kMaxLength - suffix.size()
                                 : 0;
    if (text.size() > room) text.resize(room);
    return text + suffix;
  }

  void Emit(std::size_t id, int depth, Block& block) {
    block.tree.push_back(std::string(static_cast<std::size_t>(depth), '\t') + nodes_[id].text);
    if (!nodes_[id].sharesLine) block.index.push_back(nodes_[id].text + '=' + nodes_[id].value);
    for (std::size_t child : nodes_[id].children) Emit(child, depth + 1, block);
  }

  // The book's keywords, each line once, kept as one text of the book's own
  // until the end: one exact block a book, so the blocks never grow by
  // copying (a single text for the batch held two copies while it grew).
  void StoreKeywords() {
    KeywordBlock block;
    std::size_t size = 0;
    for (const Keyword& k : pendingKeywords_) size += k.text.size() + 1 + k.value.size();
    // Keywords are kept by 32-bit offsets into their book's block.
    if (size > UINT32_MAX) throw tv::Error(tv::ErrorKind::TooLarge, "A book's keywords exceed 4 GiB");
    // Reserved in full, so the views into it stay valid while it fills.
    block.text.reserve(size);
    std::unordered_set<std::string_view> seen;
    seen.reserve(pendingKeywords_.size());
    for (const Keyword& k : pendingKeywords_) {
      const std::size_t at = block.text.size();
      block.text += k.text;
      block.text += '=';
      block.text += k.value;
      if (!seen.insert(std::string_view(block.text).substr(at)).second) {
        block.text.resize(at);
        continue;
      }
      block.keywords.push_back({static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(k.text.size()),
                                static_cast<std::uint32_t>(k.value.size()),
                                static_cast<std::uint32_t>(k.book)});
    }
    block.size = block.text.size();
    block.text = Pack(block.text);
    block.keywords.shrink_to_fit();
    if (!block.keywords.empty()) keywordBlocks_.push_back(std::move(block));
    pendingKeywords_.clear();
    pendingKeywords_.shrink_to_fit();
  }

  // Keywords last, once every node's text is known: a keyword of a node's
  // text and page adds nothing; of a node's text and another page it is
  // renamed, after its book's title when the node is in another book.
  void EmitKeywords(ImportResult& result) {
    for (KeywordBlock& block : keywordBlocks_) {
      EmitKeywords(block, result);
      // Each book's text goes as its lines come, so the two are not held
      // whole at once.
      block = {};
    }
    keywordBlocks_ = {};
  }

  void EmitKeywords(const KeywordBlock& block, ImportResult& result) {
    const std::string text = Unpack(block.text, block.size);
    for (const StoredKeyword& stored : block.keywords) {
      Keyword k{text.substr(stored.at, stored.textSize),
                text.substr(stored.at + stored.textSize + 1, stored.valueSize), stored.book};
      BookReport& report = result.books[k.book];
      std::string key = collator_.SortKey(k.text);
      bool renamed = false;
      if (const auto it = holders_.find(key); it != holders_.end()) {
        if (it->second.value == k.value) continue;
        std::string chosen;
        // The text a renamed node of this very page got ("TReplaceDialog
        // (ReplaceDlgUnit)"): the keyword is then that node's line.
        if (const auto named = renamedByValue_.find(k.value); named != renamedByValue_.end() &&
            collator_.Compare(std::string_view(named->second).substr(0, k.text.size()), k.text) == 0)
          chosen = named->second;
        if (chosen.empty() && it->second.book != k.book) {
          std::size_t ignored = 0;
          std::string candidate = Fit(k.text, " (" + NodeText(converter_, report.title, ignored) + ")");
          if (Free(collator_.SortKey(candidate), k.value)) chosen = std::move(candidate);
        }
        for (int n = 2; chosen.empty(); ++n) {
          std::string candidate = Fit(k.text, " (" + std::to_string(n) + ")");
          if (Free(collator_.SortKey(candidate), k.value)) chosen = std::move(candidate);
        }
        k.text = std::move(chosen);
        renamed = true;
        // The renamed node's own line already says it.
        const auto node = holders_.find(collator_.SortKey(k.text));
        if (node != holders_.end() && node->second.value == k.value && node->second.book != kNoBook)
          continue;
      }
      result.index.push_back(k.text + '=' + k.value);
      if (renamed) ++report.keywordsRenamed;
    }
  }

  const ImportOptions& options_;
  const Collator& collator_;
  CatalogueText converter_;
  std::map<std::string, std::unique_ptr<Book>> books_;  // of the book being read
  std::vector<Node> nodes_;                             // of the book being read
  std::vector<std::size_t> path_;                       // MakeUnique's ancestors
  std::unordered_map<std::string, Holder> holders_;     // by text key, every book
  // The nodes of the book being read that show a page of their own, by it.
  std::unordered_map<std::string, std::vector<std::size_t>> byValue_;
  // A renamed node's text by its page, every book.
  std::unordered_map<std::string, std::string> renamedByValue_;
  std::vector<Keyword> pendingKeywords_;  // of the book being read
  std::vector<KeywordBlock> keywordBlocks_;  // every book's read so far
  std::unordered_set<std::string> merging_;  // book::sitemap being read
  std::unordered_set<std::string> imported_;  // the books read, by their cache key
  BookReport* report_ = nullptr;
};

}  // namespace

std::string FailureReason(const std::string& path, const std::exception& error) {
  std::string message = error.what();
  // "Cannot open "PATH": REASON", "Cannot read "FILE" in "PATH": REASON".
  const std::string named = Quoted(path) + ": ";
  if (const std::size_t at = message.find(named); at != std::string::npos)
    return message.substr(at + named.size());
  if (dynamic_cast<const std::bad_alloc*>(&error)) return "out of memory";
  return message;
}

BookFailure Failure(const std::string& path, const std::exception& error) {
  BookFailure failure{path, FailureReason(path, error), error.what()};
  if (const auto* own = dynamic_cast<const Error*>(&error)) {
    failure.kind = own->kind();
    failure.systemError = own->systemError();
  }
  return failure;
}

ImportResult ImportBooks(const ImportOptions& options, const Collator& listCollator) {
  return Importer(options, listCollator).Run();
}

namespace {

// A pack kept in memory.
class StringSink final : public ByteSink {
 public:
  explicit StringSink(std::string& bytes) : bytes_(bytes) {}
  void Write(std::string_view bytes) override { bytes_ += bytes; }
  void Finish() override {}

 private:
  std::string& bytes_;
};

// Writes the pack, taking the index lines out of result as they go into
// the sorted list: at a batch's end they are its biggest part. To path, or
// with a sink, to it (path then names the pack in messages).
void WriteLines(ImportResult& result, const std::string& path, const Collator& listCollator,
                std::unique_ptr<ByteSink> sink = nullptr) {
  auto join = [](const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l + "\r\n";
    return text;
  };
  const std::string version = join(result.version);
  const std::string tree = join(result.tree);
  std::string indexText;
  {
    TextList index(listCollator);
    // The strings' pages go back as their lines move into the list's one
    // block (a batch's half a million of them would otherwise be held
    // beside the block, and then beside the sort keys).
    constexpr std::size_t kTrimEvery = 1 << 15;
    for (std::size_t i = 0; i < result.index.size(); ++i) {
      index.Add(result.index[i]);
      std::string().swap(result.index[i]);
      if ((i + 1) % kTrimEvery == 0) ::malloc_trim(0);
    }
    std::vector<std::string>().swap(result.index);
    ::malloc_trim(0);
    index.Sort();
    indexText = index.SaveText();
  }
  // What tvd check would reject is never written: a hostile book must not
  // leave a pack that then spoils the main catalogue it is merged into.
  if (const std::vector<CheckProblem> problems = CheckStreams(version, indexText, tree);
      !problems.empty()) {
    throw Error(ErrorKind::WriteFailed,
                CannotMessage("write", path,
                              "the pack would fail tvd check (" + std::to_string(problems.size()) +
                                  " problems, the first " + ProblemLine(problems.front()) + ")"),
                path);
  }
  CatalogueWriter writer = sink ? CatalogueWriter(std::move(sink), path) : CatalogueWriter(path);
  writer.WriteStream("Version", version);
  writer.WriteStream("Index", indexText);
  writer.WriteStream("Tree", tree);
  writer.Commit();
}

}  // namespace

void WritePack(const ImportResult& result, const std::string& path, const Collator& listCollator) {
  ImportResult lines;
  lines.version = result.version;
  lines.index = result.index;
  lines.tree = result.tree;
  WriteLines(lines, path, listCollator);
}

std::string PackBytes(const ImportResult& result, const std::string& name, const Collator& listCollator) {
  ImportResult lines;
  lines.version = result.version;
  lines.index = result.index;
  lines.tree = result.tree;
  std::string bytes;
  WriteLines(lines, name, listCollator, std::make_unique<StringSink>(bytes));
  return bytes;
}

void WritePackTakingLines(ImportResult& result, const std::string& path, const Collator& listCollator) {
  WriteLines(result, path, listCollator);
}

std::string BookNameFrom(const std::string& bookPath, const std::string& baseDir) {
  return RelativeName(bookPath, baseDir);
}

std::string BookVersionLine(const std::string& bookPath, const std::string& bookName) {
  const auto archive = ChmArchive::Open(bookPath);
  const BookInfo info = ReadBookInfo(*archive);
  const std::string title = BookTitle(info, archive->language(), bookPath);
  CatalogueText converter;
  std::size_t replaced = 0;
  return VersionLine(NodeText(converter, title, replaced), bookName);
}

std::string SummaryLine(const BookReport& r) {
  std::string line = r.book + ": " + std::to_string(r.topics) + " topics, " +
                     std::to_string(r.keywords) + " keywords, " + std::to_string(r.renamed) +
                     (r.keywordsRenamed == 0
                          ? std::string(" texts renamed, ")
                          : " texts and " + std::to_string(r.keywordsRenamed) + " keywords renamed, ") +
                     std::to_string(r.replaced) + " characters replaced, " +
                     std::to_string(r.missing) + " missing pages";
  if (r.dropped != 0) line += ", " + std::to_string(r.dropped) + " entries without a page left out";
  return line;
}

}  // namespace tv
