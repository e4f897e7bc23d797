#include "BookImport.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <unordered_set>

#include "Ascii.h"
#include "BookInfo.h"
#include "BookName.h"
#include "Catalogue.h"
#include "CatalogueText.h"
#include "ChmArchive.h"
#include "FileName.h"
#include "Collation.h"
#include "ItsAddress.h"
#include "PageEncoding.h"
#include "Sitemap.h"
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
// the file's stem.
std::string BookTitle(const BookInfo& info, std::uint32_t lcid, const std::string& bookPath) {
  std::string title = info.title;
  if (title.empty() && info.window) title = info.window->caption;
  title = std::string(TrimHtmlSpace(BookStringToUtf8(title, lcid)));
  if (title.empty()) title = FileStem(bookPath);
  return title;
}

std::string RelativeName(const std::string& bookPath, const std::string& baseDir) {
  std::error_code ec;
  const fs::path book = fs::weakly_canonical(fs::absolute(bookPath), ec);
  const fs::path base = fs::weakly_canonical(fs::absolute(baseDir), ec);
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
  std::string local;
  bool seeAlso = false;
  const Book* book = nullptr;
  std::string folder;  // of the sitemap file, "/sub/" or "/"
};

struct Node {
  std::string text;   // Windows-1251
  std::string value;  // the index value; empty: none
  std::string key;    // sort key of text
  std::vector<std::size_t> children;
};

class Importer final {
 public:
  Importer(const ImportOptions& options, const Collator& collator)
      : options_(options), collator_(collator) {
    nodes_.emplace_back();  // the invisible root
    if (options.taken) {
      for (const std::string_view line : options.taken->Lines()) {
        const std::size_t eq = line.find('=');
        if (eq != std::string::npos) taken_.insert(collator_.SortKey(line.substr(0, eq)));
      }
    }
  }

  ImportResult Run() {
    ImportResult result;
    result.books.reserve(options_.books.size());
    for (const std::string& path : options_.books) {
      result.books.emplace_back();
      report_ = &result.books.back();
      ImportBook(path, result);
    }
    for (std::size_t i = 0; i < titles_.size(); ++i) {
      report_ = &result.books[i];
      Prune(titles_[i]);
    }
    // Names are made unique in document order: books as given, each book's
    // contents before its keywords, so a topic keeps its text and a
    // keyword of the same text is the one renamed.
    for (std::size_t i = 0; i < titles_.size(); ++i) {
      report_ = &result.books[i];
      MakeUnique(titles_[i], kNoNode);
    }
    SortChildren(0);
    Emit(0, -1, result);
    if (!options_.version.empty()) result.version.push_back(options_.version);
    return result;
  }

 private:
  static constexpr std::size_t kNoNode = static_cast<std::size_t>(-1);

  const Book& OpenBook(const std::string& path) {
    const std::string key = ChmCache::Key(path);
    auto it = books_.find(key);
    if (it != books_.end()) return *it->second;
    auto book = std::make_unique<Book>();
    book->archive = ChmArchive::Open(path);
    book->name = RelativeName(path, options_.baseDir);
    book->folder = fs::path(key).parent_path();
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
      out.push_back({baseLevel + e.level, std::move(e.name), std::move(e.local), e.seeAlso, &book,
                     folder});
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
  // when the book sits beside this one.
  void MergeIn(const Book& book, const std::string& merge, int level, int depth,
               std::vector<Entry>& out) {
    const auto address = ParseItsAddress(TrimHtmlSpace(merge), ItsScheme::Optional);
    const std::string beside = address ? BookBeside(book, address->book) : std::string();
    if (depth >= kMaxMergeDepth || beside.empty() || address->path == "/") {
      report_->warnings.push_back(book.name + ": merged book \"" + merge + "\" is not beside it");
      return;
    }
    const Book& other = OpenBook(beside);
    // A book that merges itself, directly or round a ring, is read once.
    const std::string key = ChmCache::Key(beside) + "::" + FoldChmName(address->path);
    if (!merging_.insert(key).second) {
      report_->warnings.push_back(book.name + ": \"" + merge + "\" merges itself; left out");
      return;
    }
    ReadSitemap(other, address->path, level, depth + 1, out);
    merging_.erase(key);
  }

  // The index value for a Local, or empty (external or missing; missing
  // ones are reported).
  std::string Resolve(const Entry& e) {
    const std::string local(TrimHtmlSpace(e.local));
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
    nodes_.push_back({std::move(text), std::move(value), {}, {}});
    const std::size_t id = nodes_.size() - 1;
    nodes_[parent].children.push_back(id);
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

  void ImportBook(const std::string& path, ImportResult& result) {
    const Book& book = OpenBook(path);
    report_->book = book.name;
    const BookInfo& info = book.info;
    const std::string title = BookTitle(info, book.lcid, path);
    report_->title = title;

    std::string defaultValue;
    if (const std::string topic = info.DefaultTopic(); !topic.empty())
      defaultValue = Resolve({0, title, BookStringToUtf8(topic, book.lcid), false, &book, "/"});
    const std::size_t titleNode = AddNode(0, Text(title), defaultValue);
    titles_.push_back(titleNode);
    if (options_.version.empty()) result.version.push_back(VersionLine(nodes_[titleNode].text, book.name));

    const std::string contents = FindSitemap(book, info.ContentsFile(), ".hhc");
    const std::string keywords = FindSitemap(book, info.IndexFile(), ".hhk");
    if (contents.empty() && keywords.empty())
      report_->warnings.push_back(book.name + ": no contents and no index; only its title is imported");
    if (!contents.empty()) {
      std::vector<Entry> entries;
      const std::string key = ChmCache::Key(path) + "::" + FoldChmName(contents);
      merging_.insert(key);
      ReadSitemap(book, contents, 0, 0, entries);
      merging_.erase(key);
      report_->topics += AddEntries(titleNode, entries);
    }
    if (!keywords.empty()) {
      std::vector<Entry> entries;
      ReadSitemap(book, keywords, 0, 0, entries);
      if (!entries.empty()) {
        const std::size_t indexNode = AddNode(titleNode, Text("Предметный указатель"), {});
        report_->keywords += AddEntries(indexNode, entries);
      }
    }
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

  void SortChildren(std::size_t id) {
    auto& kids = nodes_[id].children;
    for (std::size_t child : kids)
      if (nodes_[child].key.empty()) nodes_[child].key = collator_.SortKey(nodes_[child].text);
    std::stable_sort(kids.begin(), kids.end(),
                     [&](std::size_t a, std::size_t b) { return nodes_[a].key < nodes_[b].key; });
    for (std::size_t child : kids) SortChildren(child);
  }

  // Depth-first: the first of equal texts keeps it; a later one gets its
  // parent's text in parentheses, then a number.
  void MakeUnique(std::size_t id, std::size_t parent) {
    Node& node = nodes_[id];
    std::string key = collator_.SortKey(node.text);
    if (taken_.contains(key)) {
      ++report_->renamed;
      const std::string base =
          parent == kNoNode ? node.text : Fit(node.text, " (" + nodes_[parent].text + ")");
      std::string candidate = base;
      key = collator_.SortKey(candidate);
      for (int n = 2; taken_.contains(key); ++n) {
        candidate = Fit(base, " (" + std::to_string(n) + ")");
        key = collator_.SortKey(candidate);
      }
      node.text = std::move(candidate);
    }
    node.key = key;
    taken_.insert(std::move(key));
    for (std::size_t child : nodes_[id].children) MakeUnique(child, id);
  }

  // text with suffix, text cut so the whole stays a node text's length.
  static std::string Fit(std::string text, const std::string& suffix) {
    const std::size_t room = CatalogueText::kMaxLength > suffix.size()
                                 ? CatalogueText::kMaxLength - suffix.size()
                                 : 0;
    if (text.size() > room) text.resize(room);
    return text + suffix;
  }

  void Emit(std::size_t id, int depth, ImportResult& result) {
    if (id != 0) {
      result.tree.push_back(std::string(static_cast<std::size_t>(depth), '\t') + nodes_[id].text);
      result.index.push_back(nodes_[id].text + '=' + nodes_[id].value);
    }
    for (std::size_t child : nodes_[id].children) Emit(child, depth + 1, result);
  }

  const ImportOptions& options_;
  const Collator& collator_;
  CatalogueText converter_;
  std::map<std::string, std::unique_ptr<Book>> books_;
  std::vector<Node> nodes_;
  std::vector<std::size_t> titles_;  // per book, in the order given
  std::unordered_set<std::string> taken_;
  std::unordered_set<std::string> merging_;  // book::sitemap being read
  BookReport* report_ = nullptr;
};

}  // namespace

ImportResult ImportBooks(const ImportOptions& options, const Collator& listCollator) {
  return Importer(options, listCollator).Run();
}

void WritePack(const ImportResult& result, const std::string& path, const Collator& listCollator) {
  auto join = [](const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l + "\r\n";
    return text;
  };
  TextList index(listCollator);
  for (const std::string& line : result.index) index.Add(line);
  index.Sort();
  CatalogueWriter writer(path);
  writer.WriteStream("Version", join(result.version));
  writer.WriteStream("Index", index);
  writer.WriteStream("Tree", join(result.tree));
  writer.Commit();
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
                     " texts renamed, " + std::to_string(r.replaced) + " characters replaced, " +
                     std::to_string(r.missing) + " missing pages";
  if (r.dropped != 0) line += ", " + std::to_string(r.dropped) + " entries without a page left out";
  return line;
}

}  // namespace tv
