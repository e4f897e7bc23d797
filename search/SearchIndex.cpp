#include "SearchIndex.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/syscall.h>
#endif
#include <xapian.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "Ascii.h"
#include "ChmArchive.h"
#include "Error.h"
#include "FileName.h"
#include "Hash.h"
#include "HtmlSax.h"
#include "ItsAddress.h"
#include "PageEncoding.h"
#include "PagePacker.h"
#include "PageText.h"
#include "Parallel.h"
#include "Query.h"
#include "Snippet.h"
#include "Tokenizer.h"
#include "Utf8.h"

namespace tv {
namespace fs = std::filesystem;

namespace {

// Bumped whenever the terms, the document data or the metadata change: a
// database of another version is never read, and is left to the process
// that made it.
constexpr int kFormatVersion = 3;
constexpr char kBooksList[] = "books.list";

// Term prefixes (Xapian's convention: capitals). A word as written has none.
constexpr char kStem = 'Z';   // the stem (or the word when it has none); positions for CJK characters only
constexpr char kTitle = 'T';  // the page's whole title, folded
constexpr char kPage = 'P';   // the page's path, folded as CHM names fold

// Terms Xapian takes are at most 245 bytes; longer words are data.
constexpr std::size_t kMaxTermBytes = 200;
// Matches counted one by one before the total becomes an estimate.
constexpr unsigned kCountExactUpTo = 1000;
// The title's words count this many times the body's.
constexpr unsigned kTitleWeight = 3;
// Words the spelling suggestions may offer.
constexpr std::size_t kSpellingMin = 3, kSpellingMax = 30;
constexpr std::size_t kSpellingPerCommit = 1000;
// How long a query's phrase check may look for its first hit among the
// candidates (pages holding the phrase's words, maybe apart) before it
// gives up; once one is found, the match's own bound holds.
constexpr int kFirstPhraseHitMs = 500;
// A book of more pages is built in several parts side by side, and kept so.
constexpr std::size_t kPagesPerPart = 2500;
// Pages a part's worker takes at a time, and writes before committing.
constexpr std::size_t kPagesPerTake = 64;
constexpr std::size_t kPagesPerCommit = 500;
constexpr std::size_t kDictionaryBytes = 112 * 1024;
constexpr std::size_t kSamplePages = 1000;
// Failed pages named per book in summaries.
constexpr std::size_t kNamedFailures = 5;

std::string BookKey(const BookFile& book) {
  return HexFnv1a(book.path + '\0' + std::to_string(book.size) + '\0' + std::to_string(book.mtime));
}

std::string BookFileName(const std::string& key) { return key + ".v" + std::to_string(kFormatVersion) + ".glass"; }

// A further part of a large book: KEY.vN-BUILD.K.glass, named by its first
// part's "parts" metadata. BUILD is PID-THREAD-COUNT, PID the process that
// built it.
std::string PartFileName(const std::string& key, const std::string& build, std::size_t part) {
  return key + ".v" + std::to_string(kFormatVersion) + "-" + build + "." + std::to_string(part) + ".glass";
}

bool IsPartFileName(const std::string& name, std::string* key, long* pid) {
  const std::string mark = ".v" + std::to_string(kFormatVersion) + "-";
  const std::size_t at = name.find(mark);
  if (at == std::string::npos || name.size() < 6 || name.compare(name.size() - 6, 6, ".glass") != 0) return false;
  *key = name.substr(0, at);
  *pid = std::strtol(name.c_str() + at + mark.size(), nullptr, 10);
  return true;
}

bool ProcessGone(long pid) { return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

bool Writable(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec || !fs::is_directory(folder, ec)) return false;
  const std::string probe = (folder / (".probe-" + std::to_string(::getpid()))).string();
  const int fd = ::open(probe.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
}

void LowerPriority() {
#ifdef __linux__
  // A thread's nice value is its own on Linux.
  setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 19);
#endif
}

// Document data: path, title, packed body, each but the last after its
// length (4 bytes, little-endian).
void PutField(std::string& out, std::string_view field) {
  const auto n = static_cast<std::uint32_t>(field.size());
  for (int i = 0; i < 4; ++i) out += static_cast<char>((n >> (8 * i)) & 0xFF);
  out.append(field);
}

std::optional<std::string_view> TakeField(std::string_view& in) {
  if (in.size() < 4) return std::nullopt;
  std::uint32_t n = 0;
  for (int i = 0; i < 4; ++i) n |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[static_cast<std::size_t>(i)])) << (8 * i);
  in.remove_prefix(4);
  if (in.size() < n) return std::nullopt;
  const std::string_view field = in.substr(0, n);
  in.remove_prefix(n);
  return field;
}

struct Stopped {};

// The blocks of a page's body, as views into it.
std::vector<std::string_view> Blocks(const PageText& text) {
  std::vector<std::string_view> out;
  const std::string_view body(text.body);
  std::size_t start = 0;
  for (const std::size_t end : text.blockEnds) {
    if (end > start) out.push_back(body.substr(start, end - start));
    start = end + 1;
  }
  if (start < body.size()) out.push_back(body.substr(start));
  return out;
}

// Blocks found on most sampled pages of a book: navigation bars, footers.
// Their words count for nothing in ranking and they stay out of snippets.
using Boilerplate = std::unordered_set<std::string>;

Boilerplate FindBoilerplate(const std::vector<std::string>& samples, const std::vector<std::vector<std::size_t>>& ends) {
  std::unordered_map<std::string, std::size_t> seen;
  std::size_t pages = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (samples[i].empty()) continue;
    ++pages;
    PageText text;
    text.body = samples[i];
    text.blockEnds = ends[i];
    std::unordered_set<std::string_view> once;
    for (const std::string_view block : Blocks(text))
      if (once.insert(block).second) ++seen[std::string(block)];
  }
  Boilerplate out;
  // Ten pages at least: in a small book every page may share a heading.
  if (pages < 10) return out;
  for (auto& [block, count] : seen)
    if (count * 2 > pages) out.insert(block);
  return out;
}

// The body without its boilerplate blocks, and those blocks apart.
std::pair<std::string, std::string> SplitBoilerplate(const PageText& text, const Boilerplate& boilerplate) {
  if (boilerplate.empty()) return {text.body, {}};
  std::string content, repeated;
  for (const std::string_view block : Blocks(text)) {
    std::string& to = boilerplate.count(std::string(block)) ? repeated : content;
    if (!to.empty()) to += ' ';
    to.append(block);
  }
  return {std::move(content), std::move(repeated)};
}

// Merging a book's parts, given up between tables once a stop is asked.
class StoppableCompactor final : public Xapian::Compactor {
 public:
  explicit StoppableCompactor(std::stop_token stop) : stop_(std::move(stop)) {}
  void set_status(const std::string&, const std::string&) override {
    if (stop_.stop_requested()) throw Stopped{};
  }

 private:
  std::stop_token stop_;
};

// A write the cache folder refused (full, read-only, gone).
struct CacheRefused {
  std::string reason;
};

std::string Reason(const Xapian::Error& e) {
  const char* system = e.get_error_string();
  if (system && *system) return system;
  return e.get_type();
}

// The terms of one page.
class PageTerms final {
 public:
  explicit PageTerms(WordTokenizer& tokenizer) : tokenizer_(tokenizer) {}

  void Add(Xapian::Document& doc, std::string_view text, unsigned weight,
           std::unordered_map<std::string, unsigned>* spelling) {
    doc_ = &doc;
    weight_ = weight;
    spelling_ = spelling;
    tokenizer_.Tokenize(text, TokenMode::Document, OnToken, this);
    Flush();
    position_ += 10;  // no phrase across the title and the body
  }

 private:
  static int OnToken(void* context, int colocated, const char* token, int length, int, int) {
    auto& self = *static_cast<PageTerms*>(context);
    const std::string_view t(token, static_cast<std::size_t>(length));
    if (colocated) {
      self.stem_.assign(t);
      return 0;
    }
    self.Flush();
    self.word_.assign(t);
    return 0;
  }

  void Flush() {
    if (word_.empty()) return;
    if (word_.size() <= kMaxTermBytes) {
      ++position_;
      doc_->add_term(word_, weight_);
      const bool cjk = IsCjkCharacter(word_);
      std::string z(1, kStem);
      z += stem_.empty() ? word_ : stem_;
      // A word that is its own stem has no stem term: its word term has the
      // same pages, and a query takes either for the stem.
      if (stem_.empty() && !cjk) z.clear();
      // Positions were most of the index: a phrase is checked against the
      // stored text of the pages holding its words instead. CJK characters
      // keep theirs: their words are phrases of characters, and common
      // characters are on most pages of such a book. Repeated blocks (weight
      // 0) keep none: a phrase inside a navigation bar finds nothing worth
      // showing.
      if (weight_ > 0 && cjk) {
        doc_->add_posting(z, position_, weight_);
      } else if (!z.empty()) {
        doc_->add_term(z, weight_);
      }
      if (spelling_ && word_.size() >= kSpellingMin && word_.size() <= kSpellingMax &&
          std::none_of(word_.begin(), word_.end(), [](char c) { return c >= '0' && c <= '9'; }))
        ++(*spelling_)[word_];
    }
    word_.clear();
    stem_.clear();
  }

  WordTokenizer& tokenizer_;
  Xapian::Document* doc_ = nullptr;
  std::unordered_map<std::string, unsigned>* spelling_ = nullptr;
  unsigned weight_ = 1;
  Xapian::termpos position_ = 0;
  std::string word_, stem_;
};

// One book's database as the index searches it.
struct Shelf {
  BookFile file;
  std::string key;
  std::string title;
  std::vector<std::string> files;           // its parts' databases, the first naming the others; none in memory
  std::vector<Xapian::Database> memory;     // the parts, in memory
  std::int64_t pages = 0;
  std::int64_t bytes = 0;
  std::size_t failedCount = 0;
  std::vector<std::string> failed;          // the first few
};

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return out;
}

std::int64_t ToInt(const std::string& text) {
  try {
    return text.empty() ? 0 : std::stoll(text);
  } catch (const std::exception&) {
    return 0;
  }
}

// Reads a book's facts from its database's metadata; false when the
// database cannot be read.
bool ReadShelf(const Xapian::Database& db, Shelf& shelf, const fs::path& folder) {
  if (ToInt(db.get_metadata("version")) != kFormatVersion) return false;
  for (const std::string& part : SplitLines(db.get_metadata("parts"))) shelf.files.push_back((folder / part).string());
  shelf.title = db.get_metadata("title");
  shelf.pages = ToInt(db.get_metadata("pages"));
  shelf.bytes = ToInt(db.get_metadata("bytes"));
  shelf.failedCount = static_cast<std::size_t>(ToInt(db.get_metadata("failed-count")));
  shelf.failed = SplitLines(db.get_metadata("failed"));
  return true;
}

}  // namespace

std::string DefaultCacheRoot() {
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg == '/') return xdg;
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.cache";
  return (fs::temp_directory_path() / "torvane-cache").string();
}

IndexLocation LocateIndex(const std::string& catalogue, const std::string& cacheRoot) {
  std::error_code ec;
  fs::path absolute = fs::weakly_canonical(fs::absolute(catalogue, ec), ec);
  if (absolute.empty()) absolute = fs::absolute(catalogue);
  const fs::path root = fs::path(cacheRoot) / "Quillfen" / "Torvane" / "search";
  const fs::path folder = root / HexFnv1a(absolute.string());
  const fs::path books = root / "books";
  IndexLocation location;
  if (!Writable(folder) || !Writable(books)) {
    location.inMemory = true;
    return location;
  }
  location.folder = folder.string();
  location.books = books.string();
  return location;
}

struct SearchIndex::Impl {
  mutable std::mutex mutex;  // guards what follows, and every Xapian handle shared between threads
  IndexLocation location;
  std::vector<std::shared_ptr<Shelf>> shelves;
  std::uint64_t generation = 1;
  bool rebuildAll = false;
  bool rebuilt = false;
  CatalogueBooks known;  // the books of the last update, with their names

  // The searching thread's own.
  mutable std::uint64_t openGeneration = 0;
  mutable std::optional<Xapian::Database> combined;
  mutable std::vector<std::shared_ptr<Shelf>> openShelves;  // by sub-database
  mutable std::vector<std::size_t> subShelf;                 // sub-database -> openShelves index
  mutable std::vector<std::size_t> shelfFirst;               // sub-database -> its book's first part
  mutable std::vector<Xapian::Database> subDbs;
  // Each book's unpacker (at its first part's sub-database), made from its
  // dictionary when first needed and kept while the databases stay open.
  mutable std::vector<std::unique_ptr<PageUnpacker>> unpackers;
  mutable std::atomic<bool> interrupt{false};
  mutable std::atomic<bool> sawDamage{false};

  std::string ListPath() const { return (fs::path(location.folder) / kBooksList).string(); }

  // The list beside the index: the catalogue's books and their nodes' names
  // (NodeNames::ToText), read back as written.
  static std::string ListHeader() { return "torvane-search " + std::to_string(kFormatVersion) + " list 2"; }

  void SaveList(const CatalogueBooks& books) const {
    if (location.inMemory) return;
    std::string text = ListHeader() + '\n';
    if (!books.stamp.empty()) text += "C\t" + books.stamp + '\n';
    for (const BookFile& b : books.books)
      text += "B\t" + b.name + '\t' + b.path + '\t' + std::to_string(b.size) + '\t' + std::to_string(b.mtime) + '\n';
    text += books.nodes.ToText();
    const std::string tmp = ListPath() + ".tmp-" + std::to_string(::getpid());
    {
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      out << text;
      if (!out.flush()) {
        std::error_code ec;
        fs::remove(tmp, ec);
        return;
      }
    }
    std::error_code ec;
    fs::rename(tmp, ListPath(), ec);
    if (ec) fs::remove(tmp, ec);
  }

  CatalogueBooks LoadList() const {
    CatalogueBooks books;
    if (location.inMemory) return books;
    std::ifstream in(ListPath(), std::ios::binary | std::ios::ate);
    const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
    if (size <= 0) return books;
    std::string text(static_cast<std::size_t>(size), '\0');
    in.seekg(0);
    if (!in.read(text.data(), size)) return books;
    const std::string header = ListHeader() + '\n';
    if (text.compare(0, header.size(), header) != 0) return books;
    // The stamp and the books, then the names to the end.
    std::size_t at = header.size();
    while (at < text.size() && (text[at] == 'C' || text[at] == 'B') && at + 1 < text.size() && text[at + 1] == '\t') {
      std::size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      std::vector<std::string> f;
      for (std::size_t from = at;;) {
        const std::size_t tab = text.find('\t', from);
        if (tab == std::string::npos || tab > end) {
          f.push_back(text.substr(from, end - from));
          break;
        }
        f.push_back(text.substr(from, tab - from));
        from = tab + 1;
      }
      if (f[0] == "C" && f.size() == 2) {
        books.stamp = f[1];
      } else if (f[0] == "B" && f.size() == 5) {
        books.books.push_back(BookFile{f[1], f[2], ToInt(f[3]), ToInt(f[4])});
      }
      at = end + 1;
    }
    text.erase(0, std::min(at, text.size()));
    books.nodes = NodeNames::FromText(std::move(text));
    return books;
  }

  // The shelf of a book whose database is there and readable; with
  // allParts, each of its parts opened too (an update's check, where a
  // search opens them as it needs them).
  std::shared_ptr<Shelf> Existing(const BookFile& book, bool allParts = false) const {
    if (location.inMemory) return nullptr;
    auto shelf = std::make_shared<Shelf>();
    shelf->file = book;
    shelf->key = BookKey(book);
    shelf->files.push_back((fs::path(location.books) / BookFileName(shelf->key)).string());
    try {
      const Xapian::Database db(shelf->files.front());
      if (!ReadShelf(db, *shelf, location.books)) return nullptr;
      if (allParts)
        for (std::size_t part = 1; part < shelf->files.size(); ++part) Xapian::Database{shelf->files[part]};
    } catch (const Xapian::Error&) {
      return nullptr;
    }
    return shelf;
  }

  void Publish(std::vector<std::shared_ptr<Shelf>> next) {
    std::lock_guard lock(mutex);
    shelves = std::move(next);
    ++generation;
  }

  void PublishOne(const std::shared_ptr<Shelf>& shelf) {
    std::lock_guard lock(mutex);
    for (auto& s : shelves)
      if (s->file.path == shelf->file.path) {
        s = shelf;
        ++generation;
        return;
      }
    shelves.push_back(shelf);
    ++generation;
  }

  // Reopens the combined database when the books changed; under the mutex,
  // as Xapian's handles count their references without atomics.
  void Refresh() {
    std::lock_guard lock(mutex);
    if (combined && openGeneration == generation) return;
    combined.reset();
    subDbs.clear();
    subShelf.clear();
    unpackers.clear();
    shelfFirst.clear();
    openShelves = shelves;
    std::vector<std::string> unusable;  // books whose parts cannot be opened
    Xapian::Database all;
    for (std::size_t i = 0; i < openShelves.size(); ++i) {
      std::vector<Xapian::Database> parts;
      // A book rebuilt meanwhile (by another process) names other parts:
      // its first part is read again once.
      for (int attempt = 0; attempt < 2 && parts.empty(); ++attempt) {
        const Shelf& s = *openShelves[i];
        try {
          if (!s.files.empty()) {
            for (const std::string& file : s.files) parts.emplace_back(file);
          } else {
            parts = s.memory;
          }
        } catch (const Xapian::Error&) {
          parts.clear();
          std::shared_ptr<Shelf> again = attempt == 0 && !s.files.empty() ? Existing(s.file) : nullptr;
          if (again && again->files != s.files) {
            openShelves[i] = std::move(again);
          } else {
            // Gone or damaged: built again at the next update.
            sawDamage = true;
            unusable.push_back(s.file.path);
            break;
          }
        }
      }
      const std::size_t first = subDbs.size();
      for (const Xapian::Database& part : parts) {
        all.add_database(part);
        subDbs.push_back(part);
        subShelf.push_back(i);
        shelfFirst.push_back(first);
      }
    }
    if (!unusable.empty()) {
      std::erase_if(shelves, [&](const std::shared_ptr<Shelf>& s) {
        return std::find(unusable.begin(), unusable.end(), s->file.path) != unusable.end();
      });
      ++generation;
    }
    combined = std::move(all);
    unpackers.resize(subDbs.size());
    openGeneration = generation;
  }

  // Drops the books whose databases fail Xapian's check, after a read met
  // damage.
  void DropDamaged() {
    std::lock_guard lock(mutex);
    std::vector<std::shared_ptr<Shelf>> kept;
    for (const auto& s : shelves) {
      bool bad = false;
      for (const std::string& file : s->files) {
        try {
          bad = bad || Xapian::Database::check(file, 0, nullptr) != 0;
        } catch (const Xapian::Error&) {
          bad = true;
        }
      }
      if (bad) {
        std::error_code ec;
        // Useless to any process: whoever reads it meets the same damage.
        for (const std::string& file : s->files) fs::remove(file, ec);
      } else {
        kept.push_back(s);
      }
    }
    shelves = std::move(kept);
    ++generation;
    combined.reset();
    sawDamage = true;
  }

  // Removes databases of books that no longer match them (changed or gone):
  // no catalogue can use those. Databases of another format version are
  // left to the program that made them.
  void CollectGarbage(const std::unordered_set<std::string>& live) const {
    if (location.inMemory) return;
    std::error_code ec;
    const std::string suffix = ".v" + std::to_string(kFormatVersion) + ".glass";
    std::vector<fs::path> partFiles;
    for (const auto& entry : fs::directory_iterator(location.books, ec)) {
      const std::string name = entry.path().filename().string();
      if (name.find(".tmp-") != std::string::npos) {
        // A build that was killed: its process is gone.
        const std::size_t at = name.rfind(".tmp-");
        if (ProcessGone(std::strtol(name.c_str() + at + 5, nullptr, 10))) fs::remove_all(entry.path(), ec);
        continue;
      }
      std::string partKey;
      long pid = 0;
      if (IsPartFileName(name, &partKey, &pid)) {
        partFiles.push_back(entry.path());
        continue;
      }
      if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        continue;
      const std::string key = name.substr(0, name.size() - suffix.size());
      if (live.count(key)) continue;
      std::string path;
      std::int64_t size = -1, mtime = -1;
      std::vector<std::string> parts;
      try {
        const Xapian::Database db(entry.path().string());
        path = db.get_metadata("path");
        size = ToInt(db.get_metadata("size"));
        mtime = ToInt(db.get_metadata("mtime"));
        parts = SplitLines(db.get_metadata("parts"));
      } catch (const Xapian::Error&) {
        continue;  // maybe being renamed in; a damaged one is found by its reader
      }
      if (!Unchanged(BookFile{{}, path, size, mtime})) {
        fs::remove(entry.path(), ec);
        for (const std::string& part : parts) fs::remove(fs::path(location.books) / part, ec);
      }
    }
    // A further part goes once no first part names it: its book went, or
    // was built again. One just renamed in by a build still running waits
    // for its first part (which comes within moments).
    std::unordered_map<std::string, std::unordered_set<std::string>> named;
    for (const fs::path& file : partFiles) {
      std::string key;
      long pid = 0;
      IsPartFileName(file.filename().string(), &key, &pid);
      auto [it, fresh] = named.try_emplace(key);
      if (fresh) {
        try {
          const Xapian::Database db((fs::path(location.books) / BookFileName(key)).string());
          for (const std::string& part : SplitLines(db.get_metadata("parts"))) it->second.insert(part);
        } catch (const Xapian::Error&) {
        }
      }
      if (it->second.count(file.filename().string())) continue;
      const auto age = fs::file_time_type::clock::now() - fs::last_write_time(file, ec);
      if (ProcessGone(pid) || (!ec && age > std::chrono::minutes(1))) fs::remove(file, ec);
    }
  }

  std::shared_ptr<Shelf> Build(const BookFile& book, const BookReader& reader, const NodeNames& nodes,
                               unsigned threads, const UpdateOptions& options, std::atomic<std::size_t>& pagesDone,
                               const std::function<void(std::size_t)>& report, bool inMemory) const;
};

SearchIndex::SearchIndex(const IndexLocation& location, Open mode) : impl_(std::make_unique<Impl>()) {
  impl_->location = location;
  impl_->rebuildAll = mode == Open::Rebuild;
  impl_->rebuilt = mode == Open::Rebuild;
  if (location.inMemory) return;
  impl_->known = impl_->LoadList();
  std::vector<std::shared_ptr<Shelf>> found;
  if (!impl_->rebuildAll)
    for (const BookFile& b : impl_->known.books)
      if (auto shelf = impl_->Existing(b)) found.push_back(std::move(shelf));
  impl_->Publish(std::move(found));
}

SearchIndex::~SearchIndex() = default;

IndexLocation SearchIndex::location() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->location;
}
bool SearchIndex::rebuilt() const noexcept { return impl_->rebuilt; }
void SearchIndex::Interrupt() noexcept { impl_->interrupt = true; }
bool SearchIndex::damaged() const noexcept { return impl_->sawDamage; }

IndexTotals SearchIndex::Totals() const {
  std::lock_guard lock(impl_->mutex);
  IndexTotals t;
  for (const auto& s : impl_->shelves) {
    ++t.books;
    t.pages += s->pages;
    t.textBytes += s->bytes;
  }
  return t;
}

CatalogueBooks SearchIndex::Books() const {
  std::lock_guard lock(impl_->mutex);
  CatalogueBooks copy;
  copy.books = impl_->known.books;
  copy.stamp = impl_->known.stamp;
  copy.nodes = impl_->known.nodes;
  return copy;
}

std::shared_ptr<Shelf> SearchIndex::Impl::Build(const BookFile& book, const BookReader& reader,
                                                const NodeNames& nodes, unsigned threads,
                                                const UpdateOptions& options,
                                                std::atomic<std::size_t>& pagesDone,
                                                const std::function<void(std::size_t)>& report,
                                                bool inMemory) const {
  const std::vector<std::string> pages = reader.Pages();
  const std::uint32_t lcid = reader.Language();
  auto shelf = std::make_shared<Shelf>();
  shelf->file = book;
  shelf->key = BookKey(book);
  shelf->title = reader.Title();
  if (shelf->title.empty()) shelf->title = FileStem(book.name);
  report(pages.size());

  struct Extracted {
    PageText text;
    bool ok = false;
  };
  auto extract = [&](std::size_t k, unsigned slot) {
    Extracted e;
    std::optional<std::string> html = reader.Read(pages[k], slot);
    if (!html) return e;
    e.text = ExtractPageText(*html, DetectHtmlEncoding(*html, lcid));
    if (e.text.title.empty()) {
      // The file name would rank the page for words it does not hold:
      // its node's name, else its first heading, and only then the name.
      if (const auto node = nodes.Find(book.path, pages[k])) {
        e.text.title = *node;
      } else if (!e.text.heading.empty()) {
        e.text.title = e.text.heading;
      }
    }
    e.ok = true;
    return e;
  };

  // The dictionary, from samples spread over the book, read side by side.
  // Sample i is page i * pages / count; the pages read for it are kept for
  // their turn, so none is read twice.
  const std::size_t count = std::min(pages.size(), kSamplePages);
  std::vector<std::optional<Extracted>> sampled(count);
  std::string dictionary;
  Boilerplate boilerplate;
  {
    std::vector<std::string> samples(count);
    std::vector<std::vector<std::size_t>> sampleEnds(count);
    ParallelFor(count, threads, [&](std::size_t begin, std::size_t end, unsigned slot) {
      if (options.lowPriority) LowerPriority();
      SilenceXmlErrors();
      for (std::size_t i = begin; i < end && !options.stop.stop_requested(); ++i) {
        try {
          sampled[i] = extract(i * pages.size() / count, slot);
          if (sampled[i]->ok) {
            samples[i] = sampled[i]->text.body;
            sampleEnds[i] = sampled[i]->text.blockEnds;
          }
        } catch (const std::exception&) {
          sampled[i] = Extracted{};  // counted when the page's turn comes
        }
      }
    });
    if (options.stop.stop_requested()) throw Stopped{};
    boilerplate = FindBoilerplate(samples, sampleEnds);
    for (std::size_t i = 0; i < count; ++i)
      if (!samples[i].empty()) samples[i] = SplitBoilerplate(sampled[i]->text, boilerplate).first;
    dictionary = TrainPageDictionary(samples, kDictionaryBytes);
  }
  // Pages grow at least as fast as samples, so only the sample
  // ceil(k * count / pages) can be page k.
  auto takeSampled = [&](std::size_t k) -> std::optional<Extracted> {
    const std::size_t i = (k * count + pages.size() - 1) / pages.size();
    if (i >= count || i * pages.size() / count != k) return std::nullopt;
    return std::exchange(sampled[i], std::nullopt);
  };

  const std::size_t parts =
      inMemory ? 1 : std::clamp<std::size_t>((pages.size() + kPagesPerPart - 1) / kPagesPerPart, 1, threads);
  const std::string tmp =
      inMemory ? std::string()
               : (fs::path(location.books) /
                  (shelf->key + ".tmp-" + std::to_string(::getpid()) + "-" +
                   std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id()) & 0xFFFFFF)))
                     .string();
  struct PartOut {
    std::optional<Xapian::WritableDatabase> db;
    std::size_t written = 0;
    std::int64_t bytes = 0;
    std::vector<std::string> failed;
    std::unordered_map<std::string, unsigned> spelling;  // word -> count, for the first part to keep
    bool open = false;  // its transaction
  };
  std::vector<PartOut> out(parts);
  if (!tmp.empty()) {
    std::error_code ec;
    fs::create_directories(tmp, ec);
    if (ec) throw CacheRefused{ec.message()};
  }
  auto cleanup = [&] {
    for (PartOut& p : out) {
      // Closing would write what was added: a stopped or failed build is
      // dropped instead.
      if (p.db && p.open) {
        try {
          p.db->cancel_transaction();
        } catch (const Xapian::Error&) {
        }
      }
      p.db.reset();
    }
    if (!tmp.empty()) {
      std::error_code ec;
      fs::remove_all(tmp, ec);
      fs::remove(tmp + ".glass", ec);
    }
  };
  try {
    ParallelFor(parts, parts, [&](std::size_t begin, std::size_t end, unsigned slot) {
      if (options.lowPriority) LowerPriority();
      SilenceXmlErrors();
      WordTokenizer tokenizer;
      PagePacker packer(dictionary);
      for (std::size_t part = begin; part < end; ++part) {
        PartOut& o = out[part];
        if (inMemory) {
          o.db.emplace(std::string(), Xapian::DB_BACKEND_INMEMORY);
        } else {
          o.db.emplace((fs::path(tmp) / std::to_string(part)).string(),
                       Xapian::DB_CREATE_OR_OVERWRITE | Xapian::DB_BACKEND_GLASS | Xapian::DB_NO_SYNC |
                           Xapian::DB_NO_TERMLIST);
          o.db->begin_transaction(false);
          o.open = true;
        }
        // Dropped here on a stop or a failure, beside the other parts: a
        // part's changes take a while to free.
        struct Drop {
          PartOut& o;
          ~Drop() {
            if (!o.db || !o.open) return;
            try {
              o.db->cancel_transaction();
            } catch (const Xapian::Error&) {
            }
            o.open = false;
            o.db.reset();
          }
        } drop{o};
        std::unordered_map<std::string, unsigned>& spelling = o.spelling;
        // Each part takes every parts-th run of a few pages: the parts end
        // at about the same time, and a page's part is the same whatever
        // the timing. A part's page lengths weigh its words (the length
        // norm), so parts drawn by whichever thread was free ranked the same
        // pages differently from one build to the next.
        for (std::size_t take = part;; take += parts) {
          const std::size_t from = take * kPagesPerTake;
          if (from >= pages.size()) break;
          const std::size_t to = std::min(pages.size(), from + kPagesPerTake);
          for (std::size_t k = from; k < to; ++k) {
            if (options.stop.stop_requested()) throw Stopped{};
            Extracted e;
            if (std::optional<Extracted> kept = takeSampled(k)) {
              e = std::move(*kept);
            } else {
              try {
                e = extract(k, slot);
              } catch (const std::exception&) {
                e.ok = false;
              }
            }
            if (!e.ok) {
              o.failed.push_back(pages[k]);
              continue;
            }
            const std::string title = e.text.title.empty() ? FileStem(pages[k]) : e.text.title;
            Xapian::Document doc;
            PageTerms terms(tokenizer);
            auto [content, repeated] = SplitBoilerplate(e.text, boilerplate);
            terms.Add(doc, e.text.title, kTitleWeight, nullptr);
            terms.Add(doc, content, 1, &spelling);
            terms.Add(doc, repeated, 0, &spelling);
            // A page that is all boilerplate still shows its text.
            if (content.empty()) content = std::move(repeated);
            const std::string folded = FoldedWords(title);
            if (!folded.empty() && folded.size() <= kMaxTermBytes) doc.add_boolean_term(kTitle + folded);
            const std::string pageKey = FoldChmName(pages[k]);
            if (pageKey.size() <= kMaxTermBytes) doc.add_boolean_term(kPage + pageKey);
            std::string data;
            PutField(data, pages[k]);
            PutField(data, title);
            data += packer.Pack(content);
            doc.set_data(data);
            o.db->add_document(doc);
            o.bytes += static_cast<std::int64_t>(e.text.title.size() + e.text.body.size());
            ++o.written;
            report(0);
            ++pagesDone;
            // Written in batches: a stop waits for one batch at most, and a
            // part's changes held in memory stay small.
            if (!inMemory && o.written % kPagesPerCommit == 0) {
              o.db->commit_transaction();
              o.db->commit();
              o.db->begin_transaction(false);
            }
          }
        }
        if (!inMemory) {
          o.db->commit_transaction();
          o.db->commit();
          o.open = false;
          // Closed here, beside the other parts: a part's close takes a
          // while. The first part takes the book's metadata later.
          o.db->close();
          o.db.reset();
        }
      }
    });
  } catch (const Stopped&) {
    cleanup();
    throw;
  } catch (const Xapian::DatabaseError& e) {
    cleanup();
    if (inMemory) throw;
    throw CacheRefused{Reason(e)};
  } catch (...) {
    cleanup();
    throw;
  }

  std::vector<std::string> failed;
  for (PartOut& o : out) {
    shelf->pages += static_cast<std::int64_t>(o.written);
    shelf->bytes += o.bytes;
    failed.insert(failed.end(), o.failed.begin(), o.failed.end());
  }
  shelf->failedCount = failed.size();
  shelf->failed.assign(failed.begin(), failed.begin() + static_cast<std::ptrdiff_t>(std::min(failed.size(), kNamedFailures)));
  std::string failedList;
  for (const std::string& f : shelf->failed) failedList += f + '\n';
  auto setMeta = [&](Xapian::WritableDatabase& db) {
    db.set_metadata("version", std::to_string(kFormatVersion));
    db.set_metadata("path", book.path);
    db.set_metadata("name", book.name);
    db.set_metadata("title", shelf->title);
    db.set_metadata("size", std::to_string(book.size));
    db.set_metadata("mtime", std::to_string(book.mtime));
    db.set_metadata("pages", std::to_string(shelf->pages));
    db.set_metadata("bytes", std::to_string(shelf->bytes));
    db.set_metadata("failed-count", std::to_string(shelf->failedCount));
    db.set_metadata("failed", failedList);
    db.set_metadata("dict", dictionary);
  };
  if (inMemory) {
    setMeta(*out[0].db);
    shelf->memory.push_back(*out[0].db);
    return shelf;
  }
  // Each part is compacted into a file of its own, side by side (a merge of
  // the parts into one file would take as long as writing them, on one
  // thread). The further parts are renamed in first, under names of this
  // build; then the first, which names them, over the book's previous
  // database: a search sees the old book or the new one, whole.
  static std::atomic<unsigned> builds{0};
  const std::string build = std::to_string(::getpid()) + "-" +
                            std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id()) & 0xFFFFFF) + "-" +
                            std::to_string(++builds);
  std::vector<std::string> names(parts);
  std::string partList;
  for (std::size_t part = 0; part < parts; ++part) {
    names[part] = part == 0 ? BookFileName(shelf->key) : PartFileName(shelf->key, build, part);
    if (part > 0) partList += names[part] + '\n';
  }
  std::vector<std::string> renamed;
  try {
    ParallelFor(parts, parts, [&](std::size_t begin, std::size_t end, unsigned) {
      if (options.lowPriority) LowerPriority();
      for (std::size_t part = begin; part < end; ++part) {
        if (options.stop.stop_requested()) throw Stopped{};
        const std::string from = (fs::path(tmp) / std::to_string(part)).string();
        if (part == 0) {
          // The book's facts, and its spelling data with each word's count
          // over the whole book: in the first part only, as each part's
          // fragments of the same words would make it half as large again.
          Xapian::WritableDatabase db(from, Xapian::DB_OPEN | Xapian::DB_BACKEND_GLASS | Xapian::DB_NO_SYNC |
                                                Xapian::DB_NO_TERMLIST);
          std::unordered_map<std::string, unsigned> spelling = std::move(out[0].spelling);
          for (std::size_t other = 1; other < parts; ++other)
            for (const auto& [word, n] : out[other].spelling) spelling[word] += n;
          // In batches, so that a stop waits for one batch at most; the
          // metadata last, as the part is thrown away without it.
          std::size_t added = 0;
          for (const auto& [word, n] : spelling) {
            if (options.stop.stop_requested()) throw Stopped{};
            db.add_spelling(word, n);
            if (++added % kSpellingPerCommit == 0) db.commit();
          }
          setMeta(db);
          db.set_metadata("parts", partList);
          db.commit();
        }
        // FULL, not FULLER: Xapian 1.4 writes a broken single file with FULLER.
        StoppableCompactor compactor(options.stop);
        Xapian::Database(from).compact(from + ".glass", Xapian::DBCOMPACT_SINGLE_FILE | Xapian::Compactor::FULL, 0,
                                       compactor);
      }
    });
    // The parts the previous database of this book named: gone once the
    // new one is in (a search that opened them keeps them open).
    std::vector<std::string> previous;
    try {
      const Xapian::Database old((fs::path(location.books) / names[0]).string());
      previous = SplitLines(old.get_metadata("parts"));
    } catch (const Xapian::Error&) {
    }
    for (std::size_t part = parts; part-- > 0;) {
      if (part == 0 && options.stop.stop_requested()) throw Stopped{};
      const std::string from = (fs::path(tmp) / (std::to_string(part) + ".glass")).string();
      const std::string to = (fs::path(location.books) / names[part]).string();
      if (::rename(from.c_str(), to.c_str()) != 0) throw CacheRefused{SystemErrorText(errno)};
      if (part > 0) renamed.push_back(to);
    }
    for (const std::string& name : names) shelf->files.push_back((fs::path(location.books) / name).string());
    std::error_code ec;
    for (const std::string& name : previous)
      if (std::find(names.begin(), names.end(), name) == names.end()) fs::remove(fs::path(location.books) / name, ec);
  } catch (...) {
    std::error_code ec;
    for (const std::string& file : renamed) fs::remove(file, ec);
    cleanup();
    try {
      throw;
    } catch (const Xapian::Error& e) {
      throw CacheRefused{Reason(e)};
    }
  }
  cleanup();
  return shelf;
}

UpdateSummary SearchIndex::Update(const CatalogueBooks& catalogue, const BookOpener& opener,
                                  const UpdateOptions& options) {
  const auto started = std::chrono::steady_clock::now();
  if (options.lowPriority) LowerPriority();
  UpdateSummary summary;

  // What is there already: the current shelves, else a database another
  // process built.
  std::vector<std::shared_ptr<Shelf>> ready;
  std::vector<const BookFile*> todo;
  {
    std::unordered_map<std::string, std::shared_ptr<Shelf>> have;
    {
      std::lock_guard lock(impl_->mutex);
      for (const auto& s : impl_->shelves) have.emplace(s->key, s);
    }
    for (const BookFile& b : catalogue.books) {
      const std::string key = BookKey(b);
      std::shared_ptr<Shelf> shelf;
      if (!impl_->rebuildAll) {
        if (const auto it = have.find(key); it != have.end()) {
          shelf = it->second;
        } else {
          shelf = impl_->Existing(b, true);
        }
      }
      if (shelf && options.retryFailed && shelf->failedCount > 0) shelf.reset();
      if (shelf) {
        ready.push_back(std::move(shelf));
      } else {
        todo.push_back(&b);
      }
    }
    std::size_t dropped = 0;
    std::unordered_set<std::string> wanted;
    for (const BookFile& b : catalogue.books) wanted.insert(b.path);
    for (const auto& [key, s] : have)
      if (!wanted.count(s->file.path)) ++dropped;
    summary.booksDropped = dropped;
  }
  // Searches go on over the books ready now; the others join as they are
  // built. The list goes first, so that a search after a kill finds what
  // was built before it.
  impl_->Publish(ready);
  if (!impl_->location.inMemory) impl_->SaveList(catalogue);
  impl_->rebuildAll = false;

  const unsigned threads = ThreadsOr(options.threads);
  std::mutex progressMutex;
  IndexProgress progress;
  progress.booksTotal = todo.size();
  auto lastReport = std::chrono::steady_clock::now();
  std::atomic<std::size_t> pagesDone{0};
  auto report = [&](std::size_t pagesTotal, bool force) {
    if (!options.progress) return;
    std::lock_guard lock(progressMutex);
    if (pagesTotal) progress.pagesTotal = pagesTotal;
    progress.pagesDone = pagesDone;
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - lastReport < std::chrono::milliseconds(100)) return;
    lastReport = now;
    options.progress(progress);
  };

  if (!todo.empty()) report(0, true);  // the books to build are news at once
  for (const std::string& name : catalogue.missing) {
    ++summary.booksFailed;
    summary.failedBooks.push_back("Cannot open \"" + name + "\": no such file");
  }

  // Books side by side, a worker each; a large book alone gets them all,
  // split in parts.
  const unsigned outer = static_cast<unsigned>(std::min<std::size_t>(threads, std::max<std::size_t>(todo.size(), 1)));
  const unsigned inner = std::max(1u, threads / std::max(outer, 1u));
  std::mutex summaryMutex;
  std::atomic<bool> stopped{false};
  try {
    ParallelFor(todo.size(), outer, [&](std::size_t begin, std::size_t end, unsigned) {
      if (options.lowPriority) LowerPriority();
      for (std::size_t i = begin; i < end; ++i) {
        if (options.stop.stop_requested() || stopped) throw Stopped{};
        BookFile book = *todo[i];
        std::shared_ptr<Shelf> shelf;
        std::string failure;
        // A book that changes while it is read is read again.
        for (int attempt = 0; attempt < 3 && !shelf && failure.empty(); ++attempt) {
          std::unique_ptr<BookReader> reader;
          try {
            reader = opener.Open(book, inner);
          } catch (const std::exception& e) {
            failure = e.what();
            break;
          }
          bool memory = false;
          {
            std::lock_guard lock(impl_->mutex);
            memory = impl_->location.inMemory;
          }
          // A book's start is told at once: its page count is news.
          auto bookReport = [&](std::size_t total) { report(total, total != 0); };
          try {
            shelf = impl_->Build(book, *reader, catalogue.nodes, inner, options, pagesDone, bookReport, memory);
          } catch (const CacheRefused& refused) {
            {
              std::lock_guard lock(impl_->mutex);
              if (!impl_->location.inMemory) {
                summary.cacheProblem = "Cannot write the search index in \"" + impl_->location.books +
                                       "\": " + refused.reason;
                impl_->location.inMemory = true;
              }
            }
            --attempt;  // again, in memory
            continue;
          }
          struct stat st {};
          if (::stat(book.path.c_str(), &st) == 0) {
            const std::int64_t mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
            if (st.st_size != book.size || mtime != book.mtime) {
              book.size = st.st_size;
              book.mtime = mtime;
              shelf.reset();
            }
          }
        }
        std::lock_guard lock(summaryMutex);
        if (!shelf) {
          ++summary.booksFailed;
          summary.failedBooks.push_back("Cannot open \"" + book.name +
                                        "\": " + (failure.empty() ? "it kept changing while it was read" : failure));
        } else {
          impl_->PublishOne(shelf);
          ++summary.booksIndexed;
          summary.pagesIndexed += static_cast<std::size_t>(shelf->pages);
          summary.pagesFailed += shelf->failedCount;
        }
        {
          std::lock_guard plock(progressMutex);
          ++progress.booksDone;
        }
        report(0, true);
      }
    });
  } catch (const Stopped&) {
    summary.stopped = true;
    stopped = true;
  }
  {
    std::lock_guard lock(impl_->mutex);
    std::unordered_set<std::string> named;
    for (const BookFile& b : catalogue.books) named.insert(b.path);
    // Drop books no longer named (a failed book's old database goes too).
    std::vector<std::shared_ptr<Shelf>> kept;
    std::unordered_set<std::string> failedNames;
    for (const auto& s : impl_->shelves)
      if (named.count(s->file.path)) kept.push_back(s);
    impl_->shelves = std::move(kept);
    ++impl_->generation;
    if (!summary.stopped) {
      impl_->known.books = catalogue.books;
      impl_->known.stamp = catalogue.stamp;
      impl_->known.nodes = catalogue.nodes;
    }
    for (const auto& s : impl_->shelves)
      if (s->failedCount > 0) summary.pageFailures.push_back(PageFailures{s->file.name, s->failedCount, s->failed});
  }
  if (!summary.stopped && !impl_->location.inMemory) {
    impl_->SaveList(catalogue);
    std::unordered_set<std::string> live;
    {
      std::lock_guard lock(impl_->mutex);
      for (const auto& s : impl_->shelves) live.insert(s->key);
    }
    impl_->CollectGarbage(live);
  }
  report(0, true);
  summary.totals = Totals();
  summary.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return summary;
}

namespace {

// A user's query as Xapian terms, with what the snippets mark.
// A phrase the index holds no positions for: its words' stems (or the
// words, when they have none), to be found in a row in the page's text.
using Phrase = std::vector<std::string>;

// What a page the query matched must also hold in its text: the query runs
// each such phrase as an AND of its words.
struct PhraseChecks {
  // One alternative of a required group: a phrase to find, or a word the
  // page's terms may hold instead (empty: taken as held).
  struct Alternative {
    Phrase phrase;
    std::string term;
  };
  std::vector<std::vector<Alternative>> groups;  // only the groups with a phrase
  std::vector<Phrase> excluded;
  bool empty() const noexcept { return groups.empty() && excluded.empty(); }
};

struct Translated {
  Xapian::Query query;
  SnippetWords words;
  PhraseChecks checks;
  bool plain = true;  // words only, all required: a name may equal it
};

struct Token {
  std::string word;
  std::string stem;  // empty when none
};

std::vector<Token> Tokens(WordTokenizer& tokenizer, const std::string& text) {
  std::vector<Token> out;
  tokenizer.Tokenize(
      text, TokenMode::Document,
      [](void* context, int colocated, const char* token, int length, int, int) {
        auto& o = *static_cast<std::vector<Token>*>(context);
        if (colocated && !o.empty()) {
          o.back().stem.assign(token, static_cast<std::size_t>(length));
        } else {
          o.push_back(Token{std::string(token, static_cast<std::size_t>(length)), {}});
        }
        return 0;
      },
      &out);
  for (auto it = out.begin(); it != out.end();)
    it = it->word.size() > kMaxTermBytes ? out.erase(it) : it + 1;
  return out;
}

constexpr Xapian::termcount kPrefixExpansion = 100;

// Ranked: the most frequent expansions. Unranked (the first hits while
// typing): the first ones in order, which needs no frequency of every word
// the prefix begins, in every book.
Xapian::Query Wildcard(const std::string& pattern, bool ranked) {
  return Xapian::Query(Xapian::Query::OP_WILDCARD, pattern, kPrefixExpansion,
                       ranked ? Xapian::Query::WILDCARD_LIMIT_MOST_FREQUENT : Xapian::Query::WILDCARD_LIMIT_FIRST);
}

// A word's own terms (its stem, its exact form) as one book's match weighs
// them; the plain term when no book is given.
class Leaves {
 public:
  virtual ~Leaves() = default;
  virtual Xapian::Query Leaf(const std::string& term) const { return Xapian::Query(term); }
  // Every form of a word (its stem's terms); its own form counts more.
  virtual Xapian::Query Word(const std::string& stem, const std::string& exact) const {
    return Xapian::Query(Xapian::Query::OP_AND_MAYBE, Stem(stem), Leaf(exact));
  }
  // A stem's pages: its term's, and the word's that is its own stem (it
  // has no stem term). CJK characters keep theirs.
  virtual Xapian::Query Stem(const std::string& stem) const {
    if (IsCjkCharacter(std::string_view(stem).substr(1))) return Leaf(stem);
    return Xapian::Query(Xapian::Query::OP_OR, Leaf(stem), Leaf(stem.substr(1)));
  }
};

Xapian::Query TermQuery(WordTokenizer& tokenizer, const QueryTerm& term, SnippetWords* words, bool ranked,
                        const Leaves& leaves, Phrase* unchecked = nullptr) {
  const std::vector<Token> tokens = Tokens(tokenizer, term.text);
  if (tokens.empty()) return Xapian::Query();
  auto z = [](const Token& t) { return std::string(1, kStem) + (t.stem.empty() ? t.word : t.stem); };
  if (words) {
    for (std::size_t k = 0; k < tokens.size(); ++k) {
      if (term.prefix && k + 1 == tokens.size()) {
        words->prefixes.push_back(tokens[k].word);
      } else {
        words->stems.insert(tokens[k].stem.empty() ? tokens[k].word : tokens[k].stem);
        words->exact.insert(tokens[k].word);
      }
      ++words->count;
    }
  }
  if (tokens.size() == 1) {
    if (term.prefix) return Wildcard(tokens[0].word, ranked);
    return leaves.Word(z(tokens[0]), tokens[0].word);
  }
  std::vector<Xapian::Query> parts;
  const std::size_t phraseEnd = term.prefix ? tokens.size() - 1 : tokens.size();
  // Unweighed by the book, as a phrase is: its CJK characters by their
  // positioned terms, other words by either of their stem's terms.
  const Leaves plainLeaves;
  for (std::size_t k = 0; k < phraseEnd; ++k) parts.push_back(plainLeaves.Stem(z(tokens[k])));
  // Only CJK characters have positions; any other phrase is its words
  // here, and the caller checks the pages' text for it.
  const bool positioned = std::all_of(tokens.begin(), tokens.begin() + static_cast<std::ptrdiff_t>(phraseEnd),
                                      [](const Token& t) { return IsCjkCharacter(t.word); });
  if (!positioned && parts.size() > 1 && unchecked)
    for (std::size_t k = 0; k < phraseEnd; ++k) unchecked->push_back(z(tokens[k]).substr(1));
  Xapian::Query phrase = parts.size() == 1 ? parts.front()
                         : positioned
                             ? Xapian::Query(Xapian::Query::OP_PHRASE, parts.begin(), parts.end(),
                                             static_cast<Xapian::termcount>(parts.size()))
                             : Xapian::Query(Xapian::Query::OP_AND, parts.begin(), parts.end());
  if (!term.prefix) return phrase;
  // Xapian takes no wildcard inside a phrase: the words before it as a
  // phrase, and the prefix anywhere on the page.
  return Xapian::Query(Xapian::Query::OP_AND, phrase, Wildcard(tokens.back().word, ranked));
}

Translated Translate(WordTokenizer& tokenizer, const QueryPlan& plan, bool ranked, const Leaves& leaves = Leaves()) {
  Translated t;
  std::vector<Xapian::Query> required;
  for (const auto& group : plan.groups) {
    std::vector<Xapian::Query> alternatives;
    std::vector<PhraseChecks::Alternative> checked;
    bool anyPhrase = false;
    for (const QueryTerm& term : group) {
      PhraseChecks::Alternative a;
      Xapian::Query q = TermQuery(tokenizer, term, &t.words, ranked, leaves, &a.phrase);
      if (q.empty()) continue;
      anyPhrase = anyPhrase || !a.phrase.empty();
      // A single word stands for itself in the alternatives' check.
      if (a.phrase.empty() && !term.prefix) {
        const std::vector<Token> tokens = Tokens(tokenizer, term.text);
        if (tokens.size() == 1) a.term = kStem + (tokens[0].stem.empty() ? tokens[0].word : tokens[0].stem);
      }
      checked.push_back(std::move(a));
      alternatives.push_back(std::move(q));
    }
    if (anyPhrase) t.checks.groups.push_back(std::move(checked));
    if (group.size() > 1) t.plain = false;
    if (alternatives.empty()) continue;
    required.push_back(alternatives.size() == 1 ? alternatives.front()
                                                : Xapian::Query(Xapian::Query::OP_OR, alternatives.begin(), alternatives.end()));
  }
  if (required.empty()) return t;
  t.query = Xapian::Query(Xapian::Query::OP_AND, required.begin(), required.end());
  std::vector<Xapian::Query> excluded;
  for (const QueryTerm& term : plan.excluded) {
    Phrase phrase;
    Xapian::Query q = TermQuery(tokenizer, QueryTerm{term.text, term.phrase, false}, nullptr, ranked, leaves, &phrase);
    // A phrase's words without it do not exclude a page: only its text can.
    if (!phrase.empty()) {
      t.checks.excluded.push_back(std::move(phrase));
      t.plain = false;
    } else if (!q.empty()) {
      excluded.push_back(std::move(q));
    }
  }
  if (!excluded.empty()) {
    t.plain = false;
    t.query = Xapian::Query(Xapian::Query::OP_AND_NOT, t.query,
                            Xapian::Query(Xapian::Query::OP_OR, excluded.begin(), excluded.end()));
  }
  return t;
}

// The terms Leaves::Leaf is asked for.
class Recorder final : public Leaves {
 public:
  Xapian::Query Leaf(const std::string& term) const override {
    if (std::find(terms.begin(), terms.end(), term) == terms.end()) terms.push_back(term);
    return Xapian::Query(term);
  }
  mutable std::vector<std::string> terms;
};

// BM25's rarity of a term (Xapian's formula, negative values lifted as it
// lifts them), from the number of pages and of pages holding it.
double Rarity(double pages, double holding) {
  double tw = (pages - holding + 0.5) / (holding + 0.5);
  if (tw < 2) tw = tw * 0.5 + 1;
  return std::log(tw);
}

// How often a term occurs in one book: pages holding it, and in all.
struct TermFreqs {
  double pages = 0;
  double occurrences = 0;
};

// One book's match of the words: each weighed by its rarity in the whole
// catalogue, as one match over every book would weigh it, so that the
// books' best pages compare.
class BookLeaves final : public Leaves {
 public:
  BookLeaves(const std::vector<std::string>& terms, std::vector<double> scales, const std::vector<TermFreqs>& freqs)
      : terms_(terms), scales_(std::move(scales)), freqs_(freqs) {}
  Xapian::Query Leaf(const std::string& term) const override {
    const double scale = Scale(term);
    if (scale == 1.0) return Xapian::Query(term);
    return Xapian::Query(Xapian::Query::OP_SCALE_WEIGHT, Xapian::Query(term), scale);
  }
  // Where the book holds the word in no other form, its own form's term
  // has the same pages and counts as its stem's, so it weighs the same on
  // every page: the stem's term alone, weighed twice, ranks as both do and
  // reads half the postings.
  Xapian::Query Word(const std::string& stem, const std::string& exact) const override {
    const std::size_t a = Index(stem), b = Index(exact), own = Index(stem.substr(1));
    // (Not when the word that is the stem itself is in the book: it has
    // no stem term.)
    if (a < freqs_.size() && b < freqs_.size() && freqs_[a].pages == freqs_[b].pages &&
        freqs_[a].occurrences == freqs_[b].occurrences &&
        (IsCjkCharacter(exact) || (stem.substr(1) != exact && own < freqs_.size() && freqs_[own].pages == 0)))
      return Xapian::Query(Xapian::Query::OP_SCALE_WEIGHT, Xapian::Query(stem), scales_[a] + scales_[b]);
    // The word is its own stem, and the book holds no other form of it.
    if (stem.substr(1) == exact && a < freqs_.size() && freqs_[a].pages == 0)
      return Xapian::Query(Xapian::Query::OP_SCALE_WEIGHT, Xapian::Query(exact), 2 * Scale(exact));
    return Leaves::Word(stem, exact);
  }
  // A term the book lacks adds nothing to the stem's pages.
  Xapian::Query Stem(const std::string& stem) const override {
    const std::size_t a = Index(stem), b = Index(stem.substr(1));
    if (a < freqs_.size() && freqs_[a].pages == 0) return Leaf(stem.substr(1));
    if (b < freqs_.size() && freqs_[b].pages == 0) return Leaf(stem);
    return Leaves::Stem(stem);
  }

 private:
  std::size_t Index(const std::string& term) const {
    return static_cast<std::size_t>(std::find(terms_.begin(), terms_.end(), term) - terms_.begin());
  }
  double Scale(const std::string& term) const {
    const std::size_t k = Index(term);
    return k < scales_.size() ? scales_[k] : 1.0;
  }

  const std::vector<std::string>& terms_;
  std::vector<double> scales_;
  const std::vector<TermFreqs>& freqs_;
};

// What one book's match found: its best pages (ids within the book), and
// the best of those titled as the query.
struct BookMatch {
  std::vector<std::pair<Xapian::docid, double>> best;
  std::vector<std::pair<Xapian::docid, double>> named;
  Xapian::doccount lower = 0, upper = 0, estimated = 0;
  double maxAttained = 0;
  // With phrases to check: the match, to be asked for more candidates.
  std::optional<Xapian::Enquire> enquire;
};

// Whether a candidate page holds the query's phrases, in its stored title
// or text, cut into words as the index cut them. The work is bounded by
// the query's time: past the deadline, or once the search is interrupted,
// no page is confirmed, even halfway through its text.
class PhraseDecider final : public Xapian::MatchDecider {
 public:
  PhraseDecider(const PhraseChecks& checks, const Xapian::Database& book, std::string_view dictionary,
                WordTokenizer& tokenizer, std::chrono::steady_clock::time_point deadline,
                const std::atomic<bool>& interrupt)
      : checks_(checks),
        book_(book),
        dictionary_(dictionary),
        tokenizer_(tokenizer),
        interrupt_(interrupt),
        deadline_(deadline) {
    auto add = [&](const Phrase& p) {
      for (const std::string& stem : p)
        if (std::find(stems_.begin(), stems_.end(), stem) == stems_.end()) stems_.push_back(stem);
    };
    for (const auto& group : checks_.groups)
      for (const auto& a : group) add(a.phrase);
    for (const Phrase& p : checks_.excluded) add(p);
    for (const std::string& stem : stems_) {
      const std::string lead(Lead(stem));
      if (std::find(leads_.begin(), leads_.end(), lead) == leads_.end()) leads_.push_back(lead);
      firstBytes_[static_cast<unsigned char>(stem[0])] = true;
    }
  }

  bool operator()(const Xapian::Document& doc) const override {
    if (interrupt_ || std::chrono::steady_clock::now() >= deadline_) return GiveUp();
    const std::string data = doc.get_data();
    std::string_view in(data);
    TakeField(in);
    const auto title = TakeField(in);
    if (!title) throw Xapian::DatabaseCorruptError("page data");
    if (!unpacker_) unpacker_ = std::make_unique<PageUnpacker>(dictionary_);
    const std::optional<std::string> body = unpacker_->Unpack(in);
    if (!body) throw Xapian::DatabaseCorruptError("page text");
    // Which phrases the title and the body hold (never one across them).
    std::vector<bool> found(Phrases(), false);
    if (!Scan(*title, found) || !Scan(*body, found)) return GiveUp();
    std::size_t k = 0;
    for (const auto& group : checks_.groups) {
      bool held = false;
      for (const auto& a : group) {
        if (!a.phrase.empty()) {
          held = held || found[k++];
        } else if (!held) {
          held = a.term.empty() || HoldsTerm(doc, a.term) || HoldsTerm(doc, a.term.substr(1));
        }
      }
      if (!held) return false;
    }
    for (; k < found.size(); ++k)
      if (found[k]) return false;
    return true;
  }

  // Pages left unconfirmed when the deadline came.
  bool gaveUp() const noexcept { return gaveUp_; }
  void SetDeadline(std::chrono::steady_clock::time_point deadline) noexcept { deadline_ = deadline; }

 private:
  // A word's first character, as its bytes.
  static std::string_view Lead(std::string_view word) {
    std::size_t end = 0;
    if (!word.empty()) NextUtf8(word, end);
    return word.substr(0, end);
  }

  bool GiveUp() const {
    gaveUp_ = true;
    return false;
  }

  std::size_t Phrases() const {
    std::size_t n = checks_.excluded.size();
    for (const auto& group : checks_.groups)
      for (const auto& a : group) n += a.phrase.empty() ? 0 : 1;
    return n;
  }

  const Phrase& PhraseAt(std::size_t k) const {
    for (const auto& group : checks_.groups)
      for (const auto& a : group) {
        if (a.phrase.empty()) continue;
        if (k == 0) return a.phrase;
        --k;
      }
    return checks_.excluded[k];
  }

  // From the term's postings: the index keeps no pages' term lists.
  bool HoldsTerm(const Xapian::Document& doc, const std::string& term) const {
    Xapian::PostingIterator it = book_.postlist_begin(term);
    it.skip_to(doc.get_docid());
    return it != book_.postlist_end(term) && *it == doc.get_docid();
  }

  struct Run {
    const PhraseDecider* self;
    std::vector<bool>* found;
    std::vector<int> recent;  // the last words' stems (ids into stems_, -1 for others), a ring
    std::size_t longest = 0;
    std::size_t words = 0;
    bool late = false;
    // The id k words back (0: the newest).
    int Back(std::size_t k) const { return recent[(words - 1 - k) % longest]; }
  };

  // Sets found[k] for the phrases text holds; false when the deadline came.
  bool Scan(std::string_view text, std::vector<bool>& found) const {
    Run run{this, &found, {}, 0, 0, false};
    for (std::size_t k = 0; k < found.size(); ++k) run.longest = std::max(run.longest, PhraseAt(k).size());
    run.recent.assign(run.longest, -1);
    const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!ascii) {
      tokenizer_.Tokenize(text, TokenMode::Prefix, OnWord, &run);
      return !run.late;
    }
    // ASCII text, most pages of most books: its words are the runs of
    // letters and digits (IsAsciiAlnum, as the tokenizer cuts them),
    // lower-cased, at a fraction of its cost (it classifies every character
    // through ICU).
    std::string word;
    for (std::size_t i = 0; i < text.size();) {
      if (!IsAsciiAlnum(text[i])) {
        ++i;
        continue;
      }
      const std::size_t start = i;
      while (i < text.size() && IsAsciiAlnum(text[i])) ++i;
      if (!firstBytes_[static_cast<unsigned char>(LowerAsciiChar(text[start]))]) {
        if (Take(run, {}, i - start)) break;  // no phrase's word
        continue;
      }
      word = LowerAscii(text.substr(start, i - start));
      if (Take(run, word, word.size())) break;
    }
    return !run.late;
  }

  static int OnWord(void* context, int, const char* token, int length, int, int) {
    Run& run = *static_cast<Run*>(context);
    const std::string_view word(token, static_cast<std::size_t>(length));
    const bool lead = run.self->firstBytes_[static_cast<unsigned char>(word[0])];
    return run.self->Take(run, lead ? word : std::string_view(), word.size()) ? 1 : 0;
  }

  // Takes the next word (empty: one no phrase holds) of `bytes`; true when
  // the scan may stop.
  bool Take(Run& run, std::string_view word, std::size_t bytes) const {
    const PhraseDecider& self = *this;
    if (bytes > kMaxTermBytes) return false;  // the index skipped it
    if (++run.words % 4096 == 0 && (self.interrupt_ || std::chrono::steady_clock::now() >= self.deadline_)) {
      run.late = true;
      return true;
    }
    int id = -1;
    if (!word.empty() && std::find(self.leads_.begin(), self.leads_.end(), Lead(word)) != self.leads_.end()) {
      // A book's words repeat from page to page: each is stemmed once.
      self.word_.assign(word);
      const auto known = self.seen_.find(self.word_);
      if (known != self.seen_.end()) {
        id = known->second;
      } else {
        const std::string_view own = self.tokenizer_.Stem(word);
        const std::string_view key = own.empty() ? word : own;
        const auto at = std::find(self.stems_.begin(), self.stems_.end(), key);
        if (at != self.stems_.end()) id = static_cast<int>(at - self.stems_.begin());
        if (self.seen_.size() < kSeenWords) self.seen_.emplace(self.word_, id);
      }
    }
    run.recent[(run.words - 1) % run.longest] = id;
    if (id < 0) return false;
    bool all = true;
    for (std::size_t k = 0; k < run.found->size(); ++k) {
      if ((*run.found)[k]) continue;
      const Phrase& p = self.PhraseAt(k);
      bool here = p.size() <= run.words;
      for (std::size_t j = 0; here && j < p.size(); ++j) {
        const int got = run.Back(p.size() - 1 - j);
        here = got >= 0 && self.stems_[static_cast<std::size_t>(got)] == p[j];
      }
      if (here) {
        (*run.found)[k] = true;
      } else {
        all = false;
      }
    }
    return all;  // every phrase found: the rest need not be read
  }

  const PhraseChecks& checks_;
  const Xapian::Database& book_;  // the one the match reads, on this thread
  std::string_view dictionary_;
  WordTokenizer& tokenizer_;
  const std::atomic<bool>& interrupt_;
  std::chrono::steady_clock::time_point deadline_;
  std::vector<std::string> stems_, leads_;
  std::array<bool, 256> firstBytes_{};  // the phrases' words' first bytes
  static constexpr std::size_t kSeenWords = 1 << 16;
  mutable std::unordered_map<std::string, int> seen_;  // a word's stem's id (-1: none of the phrases')
  mutable std::string word_;
  mutable std::unique_ptr<PageUnpacker> unpacker_;
  mutable bool gaveUp_ = false;
};

// The candidates of every book checked for the query's phrases, the best
// of the whole catalogue first (by weight, ties by id; unranked: by id),
// until the hits asked for are confirmed, or the deadline comes (firstHit
// while none is confirmed yet, so that a phrase few of many candidates
// hold is found in a catalogue of any size), or the search is
// interrupted; a book is
// asked for more candidates when its next could still come first. What
// is left in each book: its confirmed pages, and totals estimated from the
// share confirmed.
void ConfirmPhrases(std::vector<BookMatch>& found, const PhraseChecks& checks,
                    const std::vector<std::string>& dictionaries, const std::vector<std::size_t>& shelfFirst,
                    const std::vector<Xapian::Database>& subDbs, const SearchRequest& request,
                    std::chrono::steady_clock::time_point deadline,
                    std::chrono::steady_clock::time_point firstHit, const std::atomic<bool>& interrupt,
                    WordTokenizer& tokenizer) {
  const std::size_t books = found.size();
  struct Book {
    std::vector<std::pair<Xapian::docid, double>> queue;  // candidates not yet checked, best first
    std::size_t next = 0, fetched = 0, checked = 0, confirmed = 0;
    bool more = false;  // the match holds candidates past those fetched
    std::pair<Xapian::docid, double> last{0, 0};
    std::vector<std::pair<Xapian::docid, double>> kept;
    std::unique_ptr<PhraseDecider> decider;
  };
  std::vector<Book> state(books);
  // Global order: ids interleave the books as the merge below makes them.
  auto key = [&](std::size_t book, const std::pair<Xapian::docid, double>& c) {
    return std::make_pair(request.ranked ? -c.second : 0.0,
                          (c.first - 1) * static_cast<Xapian::docid>(books) + static_cast<Xapian::docid>(book) + 1);
  };
  const auto limit = static_cast<Xapian::doccount>(request.limit);
  for (std::size_t i = 0; i < books; ++i) {
    Book& b = state[i];
    b.queue = std::move(found[i].best);
    b.fetched = b.queue.size();
    b.more = found[i].lower > b.fetched || found[i].upper > b.fetched;
    if (!b.queue.empty()) b.last = b.queue.back();
    b.decider = std::make_unique<PhraseDecider>(checks, subDbs[i], dictionaries[shelfFirst[i]], tokenizer,
                                                std::max(deadline, firstHit), interrupt);
  }
  bool late = false;
  std::size_t confirmed = 0;
  while (confirmed < request.limit) {
    // The best unchecked candidate; a book whose fetched ones are all
    // checked is asked for more while its next could come before it.
    std::size_t pick = books;
    for (std::size_t i = 0; i < books; ++i)
      if (state[i].next < state[i].queue.size() &&
          (pick == books || key(i, state[i].queue[state[i].next]) < key(pick, state[pick].queue[state[pick].next])))
        pick = i;
    bool fetchedAny = false;
    for (std::size_t i = 0; i < books; ++i) {
      Book& b = state[i];
      if (b.next < b.queue.size() || !b.more) continue;
      if (pick != books && key(pick, state[pick].queue[state[pick].next]) < key(i, b.last)) continue;
      // The fetched four times over each time: a match asked again runs again.
      const auto fetched = static_cast<Xapian::doccount>(b.fetched);
      const Xapian::MSet mset = found[i].enquire->get_mset(fetched, std::max(limit, 3 * fetched));
      b.queue.clear();
      b.next = 0;
      for (auto it = mset.begin(); it != mset.end(); ++it) b.queue.emplace_back(*it, it.get_weight());
      b.fetched += b.queue.size();
      b.more = !b.queue.empty() && mset.get_matches_upper_bound() > b.fetched;
      if (!b.queue.empty()) b.last = b.queue.back();
      fetchedAny = true;
    }
    if (fetchedAny) continue;
    if (pick == books) break;
    if (interrupt || std::chrono::steady_clock::now() >= (confirmed > 0 ? deadline : std::max(deadline, firstHit))) {
      late = true;
      break;
    }
    Book& b = state[pick];
    const auto candidate = b.queue[b.next++];
    ++b.checked;
    if ((*b.decider)(subDbs[pick].get_document(candidate.first))) {
      b.kept.push_back(candidate);
      ++b.confirmed;
      if (++confirmed == 1)
        for (Book& other : state) other.decider->SetDeadline(deadline);
    }
    late = late || b.decider->gaveUp();
  }
  for (std::size_t i = 0; i < books; ++i) {
    Book& b = state[i];
    BookMatch& m = found[i];
    m.best = std::move(b.kept);
    // Titled pages are few: each checked.
    std::vector<std::pair<Xapian::docid, double>> named;
    for (const auto& c : m.named)
      if ((*b.decider)(subDbs[i].get_document(c.first))) named.push_back(c);
    m.named = std::move(named);
    const bool whole = !b.more && b.next == b.queue.size() && !late;
    if (whole) {
      m.lower = m.upper = m.estimated = static_cast<Xapian::doccount>(b.confirmed);
    } else {
      const double share = b.checked ? static_cast<double>(b.confirmed) / static_cast<double>(b.checked) : 1.0;
      m.estimated = std::max<Xapian::doccount>(static_cast<Xapian::doccount>(b.confirmed),
                                               static_cast<Xapian::doccount>(std::lround(m.estimated * share)));
      m.lower = static_cast<Xapian::doccount>(b.confirmed);
      m.upper = std::max<Xapian::doccount>(m.upper, m.lower + 1);
    }
    m.maxAttained = m.best.empty() ? 0 : m.best.front().second;
    for (const auto& c : m.named) m.maxAttained = std::max(m.maxAttained, c.second);
  }
}

}  // namespace

std::vector<SearchHit> SearchIndex::Search(const SearchRequest& request, const NodeNames* nodes,
                                          SearchCount* count) const {
  std::vector<SearchHit> hits;
  if (count) *count = SearchCount{};
  impl_->interrupt = false;
  QueryOptions q;
  q.lastWordPrefix = request.lastWordPrefix;
  const QueryPlan plan = ParseQuery(request.text, q);
  if (plan.empty() || request.limit == 0) return hits;
  thread_local WordTokenizer tokenizer;
  Translated t;
  Recorder recorder;
  try {
    t = Translate(tokenizer, plan, request.ranked, recorder);
  } catch (const Xapian::Error& e) {
    throw SearchError("this query cannot be run");
  }
  if (t.query.empty()) return hits;

  for (int attempt = 0; attempt < 2; ++attempt) {
    hits.clear();
    try {
      impl_->Refresh();
      const Xapian::Database& db = *impl_->combined;
      const std::size_t subCount = impl_->subDbs.size();
      if (subCount == 0) return hits;

      // Pages a name equal to the query points to come first: the title,
      // or the one page a contents entry or keyword names.
      std::vector<Xapian::docid> first;
      std::string titled;
      if (t.plain && request.ranked) {
        const std::string folded = FoldedWords(request.text);
        if (!folded.empty() && folded.size() <= kMaxTermBytes) {
          if (nodes) {
            if (const std::optional<NodeNames::Page> only = nodes->Only(request.text)) {
              for (std::size_t i = 0; i < subCount; ++i) {
                if (impl_->openShelves[impl_->subShelf[i]]->file.path != only->book) continue;
                const std::string term = kPage + only->page;
                for (auto p = impl_->subDbs[i].postlist_begin(term); p != impl_->subDbs[i].postlist_end(term); ++p)
                  first.push_back((*p - 1) * static_cast<Xapian::docid>(subCount) + static_cast<Xapian::docid>(i) + 1);
              }
            }
          }
          titled = kTitle + folded;  // matched with each book below
        }
      }

      // Each book is matched on its own, side by side: a match walks every
      // page holding a common word, so one match over all the books grows
      // with the catalogue. Rarity is the catalogue's, so the books' weights
      // compare; a book's length norm stays its own.
      std::vector<double> pagesIn(subCount);
      std::vector<std::vector<TermFreqs>> freqs(subCount, std::vector<TermFreqs>(recorder.terms.size()));
      std::vector<BookMatch> found(subCount);
      const auto limit = static_cast<Xapian::doccount>(request.limit);
      // Counting this many matches in a book makes its total exact for
      // most queries at little cost; past it the engine estimates. The
      // first hits found stand only until the ranked ones come: counting
      // them further would double their cost.
      const Xapian::doccount checkAtLeast = request.ranked ? std::max<Xapian::doccount>(kCountExactUpTo, limit) : limit;
      // A look-up each: cheaper here than starting threads for them.
      for (std::size_t i = 0; i < subCount; ++i) {
        pagesIn[i] = impl_->subDbs[i].get_doccount();
        for (std::size_t k = 0; k < recorder.terms.size(); ++k) {
          freqs[i][k].pages = impl_->subDbs[i].get_termfreq(recorder.terms[k]);
          if (freqs[i][k].pages > 0)
            freqs[i][k].occurrences = static_cast<double>(impl_->subDbs[i].get_collection_freq(recorder.terms[k]));
        }
      }
      double pagesAll = 0;
      std::vector<double> holdingAll(recorder.terms.size());
      for (std::size_t i = 0; i < subCount; ++i) {
        pagesAll += pagesIn[i];
        for (std::size_t k = 0; k < holdingAll.size(); ++k) holdingAll[k] += freqs[i][k].pages;
      }
      // The books' dictionaries, read here: a database is not read from
      // two threads at once, and a book's parts share its first one's.
      std::vector<std::string> dictionaries(subCount);
      if (!t.checks.empty())
        for (std::size_t i = 0; i < subCount; ++i)
          if (impl_->shelfFirst[i] == i) dictionaries[i] = impl_->subDbs[i].get_metadata("dict");
      // The phrases' checks stop with the match's own bound once a hit is
      // confirmed; until then they may go on to kFirstPhraseHitMs, or the
      // bound when it is longer (a new query interrupts them at once).
      const auto started = std::chrono::steady_clock::now();
      const auto deadline =
          started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        std::chrono::duration<double>(request.matchSeconds));
      const auto firstHit = started + std::chrono::milliseconds(kFirstPhraseHitMs);
      // Books are taken one at a time by whichever thread is free: a big
      // book does not hold up the ones after it.
      std::atomic<std::size_t> next{0};
      const unsigned threads = std::min<unsigned>(BatchThreads(), static_cast<unsigned>(subCount));
      ParallelFor(threads, threads, [&](std::size_t, std::size_t, unsigned) {
        WordTokenizer own;
        for (std::size_t i = next++; i < subCount && !impl_->interrupt; i = next++) {
          std::vector<double> scales(recorder.terms.size(), 1.0);
          for (std::size_t k = 0; k < scales.size(); ++k)
            if (freqs[i][k].pages > 0 && holdingAll[k] > 0)
              scales[k] = Rarity(pagesAll, holdingAll[k]) / Rarity(pagesIn[i], freqs[i][k].pages);
          // Built here: a query's handles count references without atomics.
          const BookLeaves leaves(recorder.terms, std::move(scales), freqs[i]);
          const Xapian::Database& book = impl_->subDbs[i];
          const Xapian::Query query = Translate(own, plan, request.ranked, leaves).query;
          BookMatch& m = found[i];
          const bool checked = !t.checks.empty();
          if (!titled.empty() && book.term_exists(titled)) {
            Xapian::Enquire named(book);
            named.set_query(Xapian::Query(Xapian::Query::OP_FILTER, query, Xapian::Query(titled)));
            const Xapian::MSet mset = named.get_mset(0, limit);
            for (auto it = mset.begin(); it != mset.end(); ++it) m.named.emplace_back(*it, it.get_weight());
          }
          Xapian::Enquire enquire(book);
          enquire.set_query(query);
          if (!request.ranked) {
            enquire.set_weighting_scheme(Xapian::BoolWeight());
            enquire.set_docid_order(Xapian::Enquire::ASCENDING);
          }
          // Bounded: past this, the match stops counting beyond the best.
          enquire.set_time_limit(request.matchSeconds);
          // With phrases to check, these are candidates, checked below in
          // the order of the whole catalogue: counting past them would read
          // the text of every match.
          const Xapian::MSet mset = enquire.get_mset(0, limit, checked ? limit : checkAtLeast);
          for (auto it = mset.begin(); it != mset.end(); ++it) m.best.emplace_back(*it, it.get_weight());
          m.lower = mset.get_matches_lower_bound();
          m.upper = mset.get_matches_upper_bound();
          m.estimated = mset.get_matches_estimated();
          m.maxAttained = mset.empty() ? 0 : mset.get_max_attained();
          if (checked) m.enquire.emplace(std::move(enquire));
        }
      });
      if (impl_->interrupt) return hits;
      if (!t.checks.empty())
        ConfirmPhrases(found, t.checks, dictionaries, impl_->shelfFirst, impl_->subDbs, request, deadline, firstHit,
                       impl_->interrupt, tokenizer);
      if (impl_->interrupt) return hits;
      // The books' best merged as one match would order them: by weight when
      // ranked, ties (and unranked hits) by id.
      std::vector<std::pair<Xapian::docid, double>> merged, named;
      std::uint64_t lower = 0, estimated = 0;
      bool exact = true;
      double best = 0;
      for (std::size_t i = 0; i < subCount; ++i) {
        const BookMatch& m = found[i];
        auto id = [&](Xapian::docid local) {
          return (local - 1) * static_cast<Xapian::docid>(subCount) + static_cast<Xapian::docid>(i) + 1;
        };
        for (const auto& [local, weight] : m.best) merged.emplace_back(id(local), weight);
        for (const auto& [local, weight] : m.named) named.emplace_back(id(local), weight);
        lower += m.lower;
        estimated += m.estimated;
        exact = exact && m.lower == m.upper;
        best = std::max(best, m.maxAttained);
      }
      auto byWeight = [&](const auto& a, const auto& b) {
        if (request.ranked && a.second != b.second) return a.second > b.second;
        return a.first < b.first;
      };
      std::sort(merged.begin(), merged.end(), byWeight);
      std::sort(named.begin(), named.end(), byWeight);
      for (std::size_t k = 0; k < named.size() && k < request.limit; ++k)
        if (std::find(first.begin(), first.end(), named[k].first) == first.end()) first.push_back(named[k].first);
      std::vector<std::pair<Xapian::docid, double>> order;
      order.reserve(first.size() + std::min<std::size_t>(merged.size(), request.limit));
      for (const Xapian::docid id : first) order.emplace_back(id, -1);
      for (auto it = merged.begin(); it != merged.end() && order.size() < request.limit + first.size(); ++it)
        if (std::find(first.begin(), first.end(), it->first) == first.end()) order.push_back(*it);
      if (order.size() > request.limit) order.resize(request.limit);
      if (count) {
        // A page a contents entry names may come first without matching.
        const auto shown = static_cast<Xapian::doccount>(order.size());
        count->exact = exact;
        count->matches = std::max<std::uint64_t>(exact ? lower : estimated, shown);
      }

      SnippetOptions snippet;
      snippet.open = request.open;
      snippet.close = request.close;
      snippet.words = std::clamp<std::size_t>(request.snippetWords, 1, 64);
      for (const auto& [id, weight] : order) {
        if (impl_->interrupt) break;
        const std::size_t sub = (id - 1) % subCount;
        const Shelf& shelf = *impl_->openShelves[impl_->subShelf[sub]];
        const Xapian::Document doc = db.get_document(id);
        const std::string data = doc.get_data();
        std::string_view in(data);
        const auto path = TakeField(in);
        const auto title = TakeField(in);
        if (!path || !title) throw Xapian::DatabaseCorruptError("page data");
        const std::size_t bookFirst = impl_->shelfFirst[sub];
        auto& unpacker = impl_->unpackers[bookFirst];
        if (!unpacker) unpacker = std::make_unique<PageUnpacker>(impl_->subDbs[bookFirst].get_metadata("dict"));
        const std::optional<std::string> body = unpacker->Unpack(in);
        if (!body) throw Xapian::DatabaseCorruptError("page text");
        SearchHit hit;
        if (request.ranked)
          hit.score = weight < 0 || best <= 0 ? 100 : std::clamp(static_cast<int>(std::lround(100.0 * weight / best)), 1, 100);
        hit.page = std::string(*path);
        hit.title = std::string(*title);
        hit.book = shelf.file.name;
        hit.bookPath = shelf.file.path;
        hit.bookTitle = shelf.title;
        hit.snippet = MakeSnippet(*body, t.words, snippet, tokenizer);
        // Escaped as the view parses it: a page may be named "50% #1.htm".
        hit.address = FormatItsAddress(ItsParts{hit.book, hit.page, {}, false});
        if (nodes)
          if (const auto node = nodes->Find(hit.bookPath, hit.page)) hit.node = *node;
        hits.push_back(std::move(hit));
      }
      return hits;
    } catch (const Xapian::DatabaseModifiedError&) {
      std::lock_guard lock(impl_->mutex);
      impl_->combined.reset();
    } catch (const Xapian::DatabaseError&) {
      // Damage: the books whose databases fail the check are dropped (and
      // built again at the next update); the rest is searched again.
      impl_->DropDamaged();
    } catch (const Xapian::Error& e) {
      throw SearchError("the index could not be read; it is rebuilt at the next update");
    }
  }
  throw SearchError("the index is damaged; it is rebuilt at the next update");
}

std::string SearchIndex::Suggest(const SearchRequest& request, std::size_t hitsFound) const {
  QueryOptions q;
  q.lastWordPrefix = false;
  const QueryPlan plan = ParseQuery(request.text, q);
  if (plan.empty()) return {};
  try {
    impl_->Refresh();
    const Xapian::Database& db = *impl_->combined;
    if (impl_->subDbs.empty()) return {};
    std::string text = request.text;
    bool changed = false;
    thread_local WordTokenizer tokenizer;
    for (const auto& group : plan.groups)
      for (const QueryTerm& term : group) {
        for (const Token& token : Tokens(tokenizer, term.text)) {
          if (db.get_termfreq(token.word) > 0 && hitsFound > 0) continue;
          const std::string better = db.get_spelling_suggestion(token.word, 2);
          if (better.empty() || better == token.word) continue;
          // Replaced where the user typed it, in any case.
          std::size_t at = 0;
          bool replaced = false;
          while (at < text.size() && !replaced) {
            const std::size_t space = text.find_first_of(" \t\"-*", at);
            const std::size_t end = space == std::string::npos ? text.size() : space;
            if (end > at && FoldedWords(text.substr(at, end - at)) == token.word) {
              text.replace(at, end - at, better);
              replaced = true;
            }
            at = end + 1;
          }
          changed |= replaced;
        }
      }
    if (!changed) return {};
    // Offered only when it finds far more.
    const Translated t = Translate(tokenizer, ParseQuery(text, q), false);
    if (t.query.empty()) return {};
    Xapian::Enquire enquire(db);
    enquire.set_query(t.query);
    enquire.set_weighting_scheme(Xapian::BoolWeight());
    const Xapian::MSet m = enquire.get_mset(0, 0, static_cast<Xapian::doccount>(hitsFound * 4 + 4));
    return m.get_matches_lower_bound() > hitsFound * 3 ? text : std::string();
  } catch (const Xapian::Error&) {
    return {};
  }
}

}  // namespace tv
