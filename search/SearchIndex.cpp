#include "SearchIndex.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/syscall.h>
#endif

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>

#include "HtmlSax.h"
#include "FileName.h"
#include "ItsAddress.h"
#include "PageEncoding.h"
#include "PagePacker.h"
#include "PageText.h"
#include "Query.h"
#include "Sqlite.h"
#include "Tokenizer.h"
#include "Parallel.h"

namespace tv {
namespace fs = std::filesystem;

namespace {

// Bumped whenever the schema or the tokenizer's output changes: an index of
// another version is rebuilt.
constexpr int kFormatVersion = 7;
constexpr char kFileName[] = "index.db";

std::string HexKey(std::string_view text) {
  std::uint64_t h = 1469598103934665603ULL;  // FNV-1a
  for (const char c : text) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ULL;
  }
  static const char kDigits[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i, h >>= 4) out[static_cast<std::size_t>(i)] = kDigits[h & 15];
  return out;
}

bool Writable(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec || !fs::is_directory(folder, ec)) return false;
  const std::string probe = (folder / ".probe").string();
  const int fd = ::open(probe.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
}

IndexLocation MemoryLocation(const std::string& key) {
  IndexLocation location;
  location.inMemory = true;
  location.uri = "file:/torvane-search-" + key + "?vfs=memdb";
  return location;
}

void LowerPriority() {
#ifdef __linux__
  // A thread's nice value is its own on Linux.
  setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 19);
#endif
}

// Page bodies are kept packed (PagePacker): the text is there for snippets
// only, and stored plain it would make the index larger than the text.
// Each book's dictionary is trained on samples spread over its pages.
constexpr std::size_t kDictionaryBytes = 112 * 1024;
constexpr std::size_t kSamplePages = 1000;

// The unpackers of one connection, one per book, each made from the book's
// dictionary when its first page is read. A book's dictionary never
// changes (book ids are not reused), so it is read once; only a rollback
// may take a book back and let its id come again, and it forgets them all.
class BookUnpackers final {
 public:
  explicit BookUnpackers(sqlite3* db) : db_(db) {}

  // nullptr when the book has no row.
  PageUnpacker* For(std::int64_t book) {
    if (const auto it = byBook_.find(book); it != byBook_.end()) return it->second.get();
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db_, "SELECT dict FROM book WHERE id=?1", -1, &raw, nullptr) != SQLITE_OK) return nullptr;
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(raw, sqlite3_finalize);
    sqlite3_bind_int64(raw, 1, book);
    if (sqlite3_step(raw) != SQLITE_ROW) return nullptr;
    const auto* data = static_cast<const char*>(sqlite3_column_blob(raw, 0));
    const std::string_view dictionary(data ? data : "", static_cast<std::size_t>(sqlite3_column_bytes(raw, 0)));
    // A catalogue's books, not all at once: searches go back and forth
    // between a few, an update reads one at a time.
    if (byBook_.size() >= kKept) byBook_.clear();
    return byBook_.emplace(book, std::make_unique<PageUnpacker>(dictionary)).first->second.get();
  }
  void Forget() { byBook_.clear(); }

 private:
  static constexpr std::size_t kKept = 32;
  sqlite3* db_;
  std::unordered_map<std::int64_t, std::unique_ptr<PageUnpacker>> byBook_;
};

// unpack(BLOB, BOOK): the text PagePacker stored for a page of the book.
void UnpackFunction(sqlite3_context* context, int, sqlite3_value** argv) {
  auto* unpackers = static_cast<BookUnpackers*>(sqlite3_user_data(context));
  const auto* data = static_cast<const char*>(sqlite3_value_blob(argv[0]));
  const std::string_view packed(data ? data : "", static_cast<std::size_t>(sqlite3_value_bytes(argv[0])));
  std::optional<std::string> text;
  try {
    if (PageUnpacker* unpacker = unpackers->For(sqlite3_value_int64(argv[1]))) text = unpacker->Unpack(packed);
  } catch (const std::exception&) {
  }
  if (!text) {
    sqlite3_result_error(context, "damaged page text", -1);
    sqlite3_result_error_code(context, SQLITE_CORRUPT);
    return;
  }
  sqlite3_result_text64(context, text->data(), text->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

struct ExtractedPage {
  std::string path;
  PageText text;
  std::string packed;  // the body, packed
};

// Pages handed from the extracting threads to the writer; bounded, so the
// extraction never runs far ahead of the writer.
class PageQueue final {
 public:
  explicit PageQueue(std::size_t producers) : producers_(producers) {}

  // False when the consumer gave up.
  bool Push(ExtractedPage page) {
    std::unique_lock lock(mutex_);
    notFull_.wait(lock, [&] { return cancelled_ || items_.size() < kCapacity; });
    if (cancelled_) return false;
    items_.push_back(std::move(page));
    notEmpty_.notify_one();
    return true;
  }
  void ProducerDone() {
    std::lock_guard lock(mutex_);
    --producers_;
    notEmpty_.notify_all();
  }
  // nullopt once every producer is done and the queue is empty.
  std::optional<ExtractedPage> Pop() {
    std::unique_lock lock(mutex_);
    notEmpty_.wait(lock, [&] { return !items_.empty() || producers_ == 0 || cancelled_; });
    if (items_.empty() || cancelled_) return std::nullopt;
    ExtractedPage page = std::move(items_.front());
    items_.pop_front();
    notFull_.notify_one();
    return page;
  }
  void Cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    notFull_.notify_all();
    notEmpty_.notify_all();
  }
  bool Cancelled() {
    std::lock_guard lock(mutex_);
    return cancelled_;
  }

 private:
  static constexpr std::size_t kCapacity = 256;
  std::mutex mutex_;
  std::condition_variable notFull_;
  std::condition_variable notEmpty_;
  std::deque<ExtractedPage> items_;
  std::size_t producers_;
  bool cancelled_ = false;
};

struct Stopped {};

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
  const std::string key = HexKey(absolute.string());
  const fs::path folder = fs::path(cacheRoot) / "Quillfen" / "Torvane" / "search" / key;
  if (!Writable(folder)) return MemoryLocation(key);
  IndexLocation location;
  location.folder = folder.string();
  location.uri = (folder / kFileName).string();
  return location;
}

struct SearchIndex::Impl {
  IndexLocation location;
  std::unique_ptr<sql::Db> db;
  bool rebuilt = false;

  void RemoveFiles() const {
    if (location.inMemory) return;
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(location.uri + suffix, ec);
  }

  void Connect() {
    db = std::make_unique<sql::Db>(location.uri, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                                                     SQLITE_OPEN_NOMUTEX);
    sqlite3_busy_timeout(db->get(), 10000);
    RegisterTokenizer(db->get());
    auto* unpackers = new BookUnpackers(db->get());
    // SQLite owns it from here, and deletes it even when this fails.
    if (sqlite3_create_function_v2(db->get(), "unpack", 2, SQLITE_UTF8 | SQLITE_INNOCUOUS, unpackers,
                                   UnpackFunction, nullptr, nullptr,
                                   [](void* p) { delete static_cast<BookUnpackers*>(p); }) != SQLITE_OK)
      db->Fail(sqlite3_errcode(db->get()));
    sqlite3_rollback_hook(
        db->get(), [](void* p) { static_cast<BookUnpackers*>(p)->Forget(); }, unpackers);
    db->Exec("PRAGMA page_size=16384");
    if (Empty()) {
      // Merging segments frees pages; they are given back after an update.
      // It only takes on a file not yet written, the journal mode included,
      // and on a full one it would wait for the writer.
      db->Exec("PRAGMA auto_vacuum=INCREMENTAL");
    }
    if (!location.inMemory) {
      db->Exec("PRAGMA journal_mode=WAL");
      db->Exec("PRAGMA journal_size_limit=8388608");
    }
    db->Exec("PRAGMA synchronous=NORMAL");
    db->Exec("PRAGMA cache_size=-32768");
    db->Exec("PRAGMA temp_store=MEMORY");
  }

  bool Empty() const {
    sql::Statement s(*db, "PRAGMA page_count");
    return s.Step() && s.Int(0) == 0;
  }

  int Version() const {
    sql::Statement s(*db, "PRAGMA user_version");
    return s.Step() ? static_cast<int>(s.Int(0)) : 0;
  }

  bool HasTables() const {
    sql::Statement s(*db, "SELECT count(*) FROM sqlite_schema");
    return s.Step() && s.Int(0) > 0;
  }

  bool Healthy(bool verify) const {
    sql::Statement tables(*db,
                          "SELECT count(*) FROM sqlite_schema WHERE name IN ('book','page','text')");
    if (!tables.Step() || tables.Int(0) != 3) return false;
    sql::Statement probe(*db, "SELECT count(*) FROM book");
    probe.Step();
    if (!verify) return true;
    sql::Statement check(*db, "PRAGMA quick_check");
    return check.Step() && check.Text(0) == "ok";
  }

  void CreateSchema() {
    sql::Transaction t(*db);
    db->Exec(
        "CREATE TABLE book(id INTEGER PRIMARY KEY AUTOINCREMENT, path TEXT NOT NULL UNIQUE, name TEXT NOT NULL,"
        " title TEXT NOT NULL, size INTEGER NOT NULL, mtime INTEGER NOT NULL,"
        " pages INTEGER NOT NULL, bytes INTEGER NOT NULL, dict BLOB NOT NULL);"
        "CREATE TABLE page(id INTEGER PRIMARY KEY, book INTEGER NOT NULL, path TEXT NOT NULL,"
        " title TEXT NOT NULL, body BLOB NOT NULL);"
        "CREATE INDEX page_book ON page(book);"
        "CREATE VIEW page_text AS SELECT id, book, unpack(body, book) AS body, title FROM page;"
        "CREATE VIRTUAL TABLE text USING fts5(body, title, tokenize='torvane',"
        " content='page_text', content_rowid='id');"
        "INSERT INTO text(text, rank) VALUES('rank', 'bm25(1.0, 3.0)');");
    db->Exec(("PRAGMA user_version=" + std::to_string(kFormatVersion)).c_str());
    t.Commit();
  }

  // Opens the index, starting afresh when it is damaged or of another
  // version. Returns false when the file cannot be opened at all.
  bool TryOpen(Open mode) {
    if (mode == Open::Rebuild) {
      RemoveFiles();
      rebuilt = true;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
      try {
        Connect();
        const int version = Version();
        if (version == kFormatVersion && Healthy(mode == Open::Verify)) return true;
        if (version == 0 && !HasTables()) {
          CreateSchema();
          return true;
        }
      } catch (const sql::SqliteError& e) {
        const int primary = e.code() & 0xFF;
        // A file that cannot be written: the caller goes to memory.
        if (primary == SQLITE_CANTOPEN || primary == SQLITE_READONLY || primary == SQLITE_PERM) return false;
        // Busy, full disk, no memory: a real failure, not damage.
        if (!e.Damaged() && primary != SQLITE_ERROR && primary != SQLITE_IOERR) throw;
      }
      db.reset();
      RemoveFiles();
      rebuilt = true;
    }
    return false;
  }

  std::int64_t DeleteBook(std::int64_t id) {
    // An index over outside text is told what the row held, word for word.
    sql::Statement text(*db,
                        "INSERT INTO text(text, rowid, body, title)"
                        " SELECT 'delete', id, body, title FROM page_text WHERE book=?1");
    text.Bind(1, id).Run();
    sql::Statement pages(*db, "DELETE FROM page WHERE book=?1");
    pages.Bind(1, id).Run();
    sql::Statement book(*db, "DELETE FROM book WHERE id=?1");
    book.Bind(1, id).Run();
    return sqlite3_changes64(db->get());
  }

  IndexTotals Totals() const {
    sql::Statement s(*db, "SELECT count(*), coalesce(sum(pages),0), coalesce(sum(bytes),0) FROM book");
    IndexTotals t;
    if (s.Step()) {
      t.books = s.Int(0);
      t.pages = s.Int(1);
      t.textBytes = s.Int(2);
    }
    return t;
  }

  // Indexes one book in one transaction; returns the pages written.
  std::size_t IndexBook(const BookFile& book, const BookReader& reader, const NodeNames& nodes,
                        unsigned extractors, const UpdateOptions& options, IndexProgress& progress);
};

SearchIndex::SearchIndex(const IndexLocation& location, Open mode) : impl_(std::make_unique<Impl>()) {
  impl_->location = location;
  if (impl_->TryOpen(mode)) return;
  // The cache would not take the file: search from memory for this run.
  impl_->db.reset();
  const std::string key = HexKey(location.uri);
  impl_->location = MemoryLocation(key);
  if (!impl_->TryOpen(Open::Quick)) throw std::runtime_error("cannot open the search index");
}

SearchIndex::~SearchIndex() = default;

const IndexLocation& SearchIndex::location() const noexcept { return impl_->location; }
bool SearchIndex::rebuilt() const noexcept { return impl_->rebuilt; }
void SearchIndex::Interrupt() noexcept { sqlite3_interrupt(impl_->db->get()); }
IndexTotals SearchIndex::Totals() const { return impl_->Totals(); }

std::size_t SearchIndex::Impl::IndexBook(const BookFile& book, const BookReader& reader,
                                         const NodeNames& nodes, unsigned extractors,
                                         const UpdateOptions& options, IndexProgress& progress) {
  const std::vector<std::string> pages = reader.Pages();
  const std::uint32_t lcid = reader.Language();
  std::string bookTitle = reader.Title();
  if (bookTitle.empty()) bookTitle = FileStem(book.name);
  progress.pagesDone = 0;
  progress.pagesTotal = pages.size();

  sql::Transaction transaction(*db);
  std::optional<std::int64_t> oldId;
  {
    sql::Statement old(*db, "SELECT id, size, mtime FROM book WHERE path=?1");
    old.Bind(1, book.path);
    if (old.Step()) {
      // Another indexer (a second viewer, tvd) may have written it meanwhile.
      if (old.Int(1) == book.size && old.Int(2) == book.mtime) return 0;
      oldId = old.Int(0);
    }
  }
  if (oldId) DeleteBook(*oldId);

  auto extractPage = [&](std::size_t k, unsigned slot) -> std::optional<ExtractedPage> {
    std::optional<std::string> html = reader.Read(pages[k], slot);
    if (!html) return std::nullopt;
    ExtractedPage page{pages[k], ExtractPageText(*html, DetectHtmlEncoding(*html, lcid)), {}};
    if (page.text.title.empty()) {
      // The file name would rank the page for words it does not hold: a
      // page with neither a title nor a node is shown by its name instead.
      if (const std::string* node = nodes.Find(book.path, pages[k])) page.text.title = *node;
    }
    return page;
  };
  // Sample i is page i * pages.size() / count. The pages read for the
  // dictionary are kept for their turn below, so none is read twice (a book
  // of up to kSamplePages pages would be read whole twice).
  const std::size_t count = std::min(pages.size(), kSamplePages);
  std::vector<std::optional<ExtractedPage>> sampled(count);
  std::string dictionary;
  {
    std::vector<std::string> samples(count);
    // On the extracting threads, as the pages themselves: each reads a run
    // of samples in the book's order.
    ParallelFor(count, extractors, [&](std::size_t begin, std::size_t end, unsigned slot) {
      if (options.lowPriority) LowerPriority();
      SilenceXmlErrors();
      for (std::size_t i = begin; i < end && !options.stop.stop_requested(); ++i) {
        try {
          sampled[i] = extractPage(i * pages.size() / count, slot);
          if (sampled[i]) samples[i] = sampled[i]->text.body;
        } catch (const std::exception&) {
          // Left out, as in the extraction below.
        }
      }
    });
    if (options.stop.stop_requested()) throw Stopped{};
    dictionary = TrainPageDictionary(samples, kDictionaryBytes);
  }
  // Page k as sampled, taken out; nullopt when it was not sampled or could
  // not be read then. Pages grow at least as fast as samples, so only the
  // sample ceil(k * count / pages) can be page k.
  auto takeSampled = [&](std::size_t k) -> std::optional<ExtractedPage> {
    const std::size_t i = (k * count + pages.size() - 1) / pages.size();
    if (i >= count || i * pages.size() / count != k) return std::nullopt;
    return std::exchange(sampled[i], std::nullopt);
  };

  sql::Statement addBook(*db,
                         "INSERT INTO book(path, name, title, size, mtime, pages, bytes, dict)"
                         " VALUES(?1, ?2, ?3, ?4, ?5, 0, 0, ?6)");
  addBook.Bind(1, book.path).Bind(2, book.name).Bind(3, bookTitle).Bind(4, book.size).Bind(5, book.mtime);
  addBook.BindBlob(6, dictionary);
  addBook.Run();
  const std::int64_t bookId = sqlite3_last_insert_rowid(db->get());

  PageQueue queue(extractors);
  std::atomic<std::size_t> next{0};
  std::size_t written = 0;
  std::int64_t bytes = 0;
  {
    std::vector<std::jthread> workers;
    auto extract = [&](unsigned slot) {
      if (options.lowPriority) LowerPriority();
      SilenceXmlErrors();
      PagePacker packer(dictionary);
      for (;;) {
        const std::size_t k = next.fetch_add(1);
        if (k >= pages.size() || options.stop.stop_requested() || queue.Cancelled()) break;
        try {
          std::optional<ExtractedPage> page = takeSampled(k);
          if (!page) page = extractPage(k, slot);
          if (!page) continue;
          page->packed = packer.Pack(page->text.body);
          if (!queue.Push(std::move(*page))) break;
        } catch (const std::exception&) {
          // A page that cannot be decompressed is left out; the rest goes on.
        }
      }
      queue.ProducerDone();
    };
    for (unsigned w = 0; w < extractors; ++w) workers.emplace_back(extract, w);

    try {
      sql::Statement addPage(*db, "INSERT INTO page(book, path, title, body) VALUES(?1, ?2, ?3, ?4)");
      sql::Statement addText(*db, "INSERT INTO text(rowid, body, title) VALUES(?1, ?2, ?3)");
      auto lastReport = std::chrono::steady_clock::now();
      while (std::optional<ExtractedPage> page = queue.Pop()) {
        if (options.stop.stop_requested()) throw Stopped{};
        addPage.Bind(1, bookId).Bind(2, page->path).Bind(3, page->text.title).BindBlob(4, page->packed).Run();
        const std::int64_t rowid = sqlite3_last_insert_rowid(db->get());
        addText.Bind(1, rowid).Bind(2, page->text.body).Bind(3, page->text.title).Run();
        bytes += static_cast<std::int64_t>(page->text.title.size() + page->text.body.size());
        ++written;
        progress.pagesDone = written;
        const auto now = std::chrono::steady_clock::now();
        if (options.progress && now - lastReport > std::chrono::milliseconds(100)) {
          lastReport = now;
          options.progress(progress);
        }
      }
    } catch (...) {
      queue.Cancel();
      throw;
    }
  }
  if (options.stop.stop_requested()) throw Stopped{};
  sql::Statement finish(*db, "UPDATE book SET pages=?2, bytes=?3 WHERE id=?1");
  finish.Bind(1, bookId).Bind(2, static_cast<std::int64_t>(written)).Bind(3, bytes).Run();
  transaction.Commit();
  return written;
}

UpdateSummary SearchIndex::Update(const CatalogueBooks& catalogue, const BookOpener& opener,
                                  const UpdateOptions& options) {
  const auto started = std::chrono::steady_clock::now();
  if (options.lowPriority) LowerPriority();
  UpdateSummary summary;
  std::unordered_map<std::string, const BookFile*> wanted;
  for (const BookFile& b : catalogue.books) wanted.emplace(b.path, &b);

  std::vector<const BookFile*> todo;
  std::vector<std::int64_t> drop;
  {
    std::unordered_map<std::string, std::pair<std::int64_t, std::int64_t>> have;
    sql::Statement s(*impl_->db, "SELECT id, path, size, mtime FROM book");
    while (s.Step()) {
      const std::string path = s.Text(1);
      const auto it = wanted.find(path);
      if (it == wanted.end()) {
        drop.push_back(s.Int(0));
      } else {
        have.emplace(path, std::make_pair(s.Int(2), s.Int(3)));
      }
    }
    for (const BookFile& b : catalogue.books) {
      const auto it = have.find(b.path);
      if (it == have.end() || it->second != std::make_pair(b.size, b.mtime)) todo.push_back(&b);
    }
  }

  const unsigned threads = ThreadsOr(options.threads);
  const unsigned extractors = std::max(1u, threads > 1 ? threads - 1 : 1u);
  IndexProgress progress;
  progress.booksTotal = todo.size();
  try {
    for (const std::int64_t id : drop) {
      if (options.stop.stop_requested()) throw Stopped{};
      sql::Transaction t(*impl_->db);
      impl_->DeleteBook(id);
      t.Commit();
      ++summary.booksDropped;
    }
    for (const BookFile* book : todo) {
      if (options.stop.stop_requested()) throw Stopped{};
      std::unique_ptr<BookReader> reader;
      try {
        reader = opener.Open(*book, extractors);
      } catch (const std::exception&) {
        ++summary.booksFailed;
        // What the index held of it is stale now.
        sql::Transaction t(*impl_->db);
        sql::Statement old(*impl_->db, "SELECT id FROM book WHERE path=?1");
        old.Bind(1, book->path);
        if (old.Step()) {
          const std::int64_t id = old.Int(0);
          old.Reset();
          impl_->DeleteBook(id);
        }
        t.Commit();
        ++progress.booksDone;
        continue;
      }
      summary.pagesIndexed += impl_->IndexBook(*book, *reader, catalogue.nodes, extractors, options, progress);
      ++summary.booksIndexed;
      ++progress.booksDone;
      if (options.progress) options.progress(progress);
    }
  } catch (const Stopped&) {
    summary.stopped = true;
  } catch (const sql::SqliteError& e) {
    if (!e.Interrupted()) throw;
    summary.stopped = true;
  }
  if (!summary.stopped) {
    // All segments into one: queries read one, and the entries of deleted
    // pages go (merged piecemeal, a re-indexed book left the index as large
    // as its text). It rewrites the whole index, on this background thread.
    if (summary.booksIndexed > 0 || summary.booksDropped > 0) {
      try {
        impl_->db->Exec("INSERT INTO text(text) VALUES('optimize')");
        impl_->db->Exec("PRAGMA incremental_vacuum");
      } catch (const sql::SqliteError& e) {
        if (!e.Interrupted()) throw;
        summary.stopped = true;
      }
    }
  }
  if (options.progress) options.progress(progress);
  if (!impl_->location.inMemory && !summary.stopped) {
    // The write-ahead log grew with the books; give the space back.
    sqlite3_wal_checkpoint_v2(impl_->db->get(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  }
  summary.totals = impl_->Totals();
  summary.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return summary;
}

std::vector<SearchHit> SearchIndex::Search(const SearchRequest& request, const NodeNames* nodes) const {
  std::vector<SearchHit> hits;
  QueryOptions q;
  q.lastWordPrefix = request.lastWordPrefix;
  const std::string expression = TranslateQuery(request.text, q);
  if (expression.empty() || request.limit == 0) return hits;
  std::string sql =
      "SELECT hit.r, hit.title, hit.snip, page.path, book.name, book.path, book.title FROM"
      " (SELECT rowid, ";
  sql += request.ranked ? "rank" : "0";
  sql +=
      " AS r, title, snippet(text, 0, ?2, ?3, '…', ?4) AS snip FROM text WHERE text MATCH ?1";
  if (request.ranked) sql += " ORDER BY rank";
  sql += " LIMIT ?5) AS hit JOIN page ON page.id = hit.rowid JOIN book ON book.id = page.book";
  if (request.ranked) sql += " ORDER BY hit.r";
  sql::Statement s(*impl_->db, sql);
  s.Bind(1, expression).Bind(2, request.open).Bind(3, request.close);
  s.Bind(4, static_cast<std::int64_t>(std::clamp<std::size_t>(request.snippetWords, 1, 64)));
  s.Bind(5, static_cast<std::int64_t>(request.limit));
  double best = 0;
  while (s.Step()) {
    SearchHit hit;
    const double rank = s.Real(0);
    if (hits.empty()) best = rank;
    if (request.ranked) {
      hit.score = best < 0 ? std::clamp(static_cast<int>(std::lround(100.0 * rank / best)), 1, 100) : 100;
    }
    hit.title = s.Text(1);
    hit.snippet = s.Text(2);
    hit.page = s.Text(3);
    if (hit.title.empty()) hit.title = FileStem(hit.page);
    hit.book = s.Text(4);
    hit.bookPath = s.Text(5);
    hit.bookTitle = s.Text(6);
    // Escaped as the view parses it: a page may be named "50% #1.htm".
    hit.address = FormatItsAddress(ItsParts{hit.book, hit.page, {}, false});
    if (nodes)
      if (const std::string* node = nodes->Find(hit.bookPath, hit.page)) hit.node = *node;
    hits.push_back(std::move(hit));
  }
  return hits;
}

bool Interrupted(const std::exception& error) noexcept {
  const auto* e = dynamic_cast<const sql::SqliteError*>(&error);
  return e && e->Interrupted();
}

}  // namespace tv
