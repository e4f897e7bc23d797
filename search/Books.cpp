#include "Books.h"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <unordered_set>

#include "Ascii.h"
#include "BookInfo.h"
#include "BookName.h"
#include "ChmArchive.h"
#include "FileName.h"
#include "Collation.h"
#include "ItsAddress.h"
#include "PageEncoding.h"
#include "TextList.h"
#include "Tokenizer.h"
#include "ViewerCatalogue.h"

namespace tv {

// Read back: each line's fields point into the text, sorted by what they
// are looked up by.
struct NodeNames::Saved {
  struct Named {
    std::string_view book, page, name;  // page folded as Key folds it
  };
  struct Pointed {
    std::string_view folded, book, page;  // folded: the name as FoldedWords gives it
  };
  std::string text;
  std::vector<Named> byPage;     // by book, then page
  std::vector<Pointed> byName;  // by folded name; names of one page only
};

namespace {

constexpr char kNamedLine = 'N';    // N, book, folded page, name
constexpr char kPointedLine = 'O';  // O, folded name, book, folded page

bool Plain(std::string_view field) { return field.find_first_of("\t\n") == std::string_view::npos; }

}  // namespace

std::string NodeNames::Key(std::string_view bookPath, std::string_view pagePath) {
  std::string key(bookPath);
  key += '\0';
  key += FoldChmName(pagePath);
  return key;
}

void NodeNames::Thaw() {
  if (!saved_) return;
  const std::shared_ptr<const Saved> saved = std::move(saved_);
  saved_.reset();
  for (const Saved::Named& n : saved->byPage) {
    std::string key(n.book);
    key += '\0';
    key += n.page;
    names_.try_emplace(std::move(key), std::string(n.name));
  }
  for (const Saved::Pointed& p : saved->byName)
    byName_.try_emplace(std::string(p.folded), Page{std::string(p.book), std::string(p.page)});
}

// NOLINTNEXTLINE(performance-unnecessary-value-param): moved into the map when the key is new
void NodeNames::Add(std::string_view bookPath, std::string_view pagePath, std::string name) {
  Thaw();
  std::string folded = FoldedWords(name);
  if (!folded.empty()) {
    Page page{std::string(bookPath), FoldChmName(pagePath)};
    const auto [it, added] = byName_.try_emplace(std::move(folded), page);
    if (!added && (it->second.book != page.book || it->second.page != page.page)) it->second.book.clear();
  }
  names_.try_emplace(Key(bookPath, pagePath), std::move(name));
}

std::size_t NodeNames::size() const noexcept { return saved_ ? saved_->byPage.size() : names_.size(); }

std::optional<NodeNames::Page> NodeNames::Only(std::string_view name) const {
  const std::string folded = FoldedWords(name);
  if (saved_) {
    const auto& list = saved_->byName;
    const auto it = std::lower_bound(list.begin(), list.end(), std::string_view(folded),
                                     [](const Saved::Pointed& p, std::string_view f) { return p.folded < f; });
    if (it == list.end() || it->folded != folded) return std::nullopt;
    return Page{std::string(it->book), std::string(it->page)};
  }
  const auto it = byName_.find(folded);
  if (it == byName_.end() || it->second.book.empty()) return std::nullopt;
  return it->second;
}

std::optional<std::string_view> NodeNames::Find(std::string_view bookPath, std::string_view pagePath) const {
  if (saved_) {
    const std::string page = FoldChmName(pagePath);
    const auto& list = saved_->byPage;
    const auto wanted = std::make_pair(bookPath, std::string_view(page));
    const auto it = std::lower_bound(list.begin(), list.end(), wanted, [](const Saved::Named& n, const auto& w) {
      return std::make_pair(n.book, n.page) < w;
    });
    if (it == list.end() || it->book != bookPath || it->page != page) return std::nullopt;
    return it->name;
  }
  const auto it = names_.find(Key(bookPath, pagePath));
  if (it == names_.end()) return std::nullopt;
  return std::string_view(it->second);
}

std::string NodeNames::ToText() const {
  if (saved_) return saved_->text;
  std::vector<std::pair<std::string_view, std::string_view>> named;  // key, name
  for (const auto& [key, name] : names_)
    if (Plain(key) && Plain(name)) named.emplace_back(key, name);
  std::sort(named.begin(), named.end());  // the key's NUL sorts the book before its page
  std::vector<std::pair<std::string_view, const Page*>> pointed;
  for (const auto& [folded, page] : byName_)
    if (!page.book.empty() && Plain(folded) && Plain(page.book) && Plain(page.page)) pointed.emplace_back(folded, &page);
  std::sort(pointed.begin(), pointed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string text;
  for (const auto& [key, name] : named) {
    const std::size_t zero = key.find('\0');
    text += kNamedLine;
    text += '\t';
    text += key.substr(0, zero);
    text += '\t';
    text += key.substr(zero + 1);
    text += '\t';
    text += name;
    text += '\n';
  }
  for (const auto& [folded, page] : pointed) {
    text += kPointedLine;
    text += '\t';
    text += folded;
    text += '\t';
    text += page->book;
    text += '\t';
    text += page->page;
    text += '\n';
  }
  return text;
}

NodeNames NodeNames::FromText(std::string text) {
  auto saved = std::make_shared<Saved>();
  saved->text = std::move(text);
  const std::string_view all(saved->text);
  for (std::size_t at = 0; at < all.size();) {
    std::size_t end = all.find('\n', at);
    if (end == std::string_view::npos) end = all.size();
    const std::string_view line = all.substr(at, end - at);
    at = end + 1;
    std::string_view f[4];
    std::size_t count = 0, from = 0;
    for (; count < 4; ++count) {
      const std::size_t tab = line.find('\t', from);
      f[count] = line.substr(from, tab == std::string_view::npos ? std::string_view::npos : tab - from);
      if (tab == std::string_view::npos) break;
      from = tab + 1;
    }
    if (count != 3 || f[0].size() != 1) continue;
    if (f[0][0] == kNamedLine) saved->byPage.push_back({f[1], f[2], f[3]});
    if (f[0][0] == kPointedLine) saved->byName.push_back({f[1], f[2], f[3]});
  }
  // Sorted as written; sorted again should the text come from elsewhere.
  const auto byPage = [](const Saved::Named& a, const Saved::Named& b) {
    return std::make_pair(a.book, a.page) < std::make_pair(b.book, b.page);
  };
  const auto byName = [](const Saved::Pointed& a, const Saved::Pointed& b) { return a.folded < b.folded; };
  if (!std::is_sorted(saved->byPage.begin(), saved->byPage.end(), byPage))
    std::stable_sort(saved->byPage.begin(), saved->byPage.end(), byPage);
  if (!std::is_sorted(saved->byName.begin(), saved->byName.end(), byName))
    std::stable_sort(saved->byName.begin(), saved->byName.end(), byName);
  NodeNames names;
  names.saved_ = std::move(saved);
  return names;
}

std::optional<IndexValue> ParseIndexValue(std::string_view value) {
  auto parts = ParseIndexValueAddress(value);
  if (!parts || parts->book.empty() || parts->path == "/") return std::nullopt;
  return IndexValue{std::move(parts->book), std::move(parts->path)};
}

CatalogueBooks BooksOfIndex(const TextList& index, const std::string& folder) {
  CatalogueBooks result;
  std::unordered_map<std::string, std::string> pathByFile;  // FILE text -> key ("" when missing)
  std::unordered_set<std::string> known;
  for (const std::string_view line : index.Lines()) {
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string value = Cp1251ToUtf8(line.substr(eq + 1));
    const auto parsed = ParseIndexValue(value);
    if (!parsed) continue;
    auto it = pathByFile.find(parsed->file);
    if (it == pathByFile.end()) {
      const std::string found = FindBookFile(parsed->file, folder);
      std::string key = found.empty() ? std::string() : ChmCache::Key(found);
      struct stat st {};
      if (!key.empty() && (::stat(key.c_str(), &st) != 0 || !S_ISREG(st.st_mode))) key.clear();
      if (!key.empty() && known.insert(key).second) {
        BookFile book;
        book.name = parsed->file;
        book.path = key;
        book.size = static_cast<std::int64_t>(st.st_size);
        book.mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        result.books.push_back(std::move(book));
      }
      if (key.empty()) result.missing.push_back(parsed->file);
      it = pathByFile.emplace(parsed->file, std::move(key)).first;
    }
    if (it->second.empty()) continue;
    result.nodes.Add(it->second, parsed->page, Cp1251ToUtf8(line.substr(0, eq)));
  }
  return result;
}

std::string CatalogueStamp(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return std::to_string(st.st_size) + ':' + std::to_string(st.st_mtim.tv_sec) + '.' + std::to_string(st.st_mtim.tv_nsec);
}

bool Unchanged(const BookFile& book) {
  struct stat st {};
  return ::stat(book.path.c_str(), &st) == 0 && st.st_size == book.size &&
         static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec == book.mtime;
}

namespace {

// One archive per reader slot: libmspack decompresses one file at a time
// per archive.
class ChmBook final : public BookReader {
 public:
  // The other readers' archives are opened by their own threads when first
  // read: each reads the whole directory, which is time the first one has
  // already spent.
  ChmBook(const BookFile& book, unsigned readers) : path_(book.path), archives_(readers) {
    archives_.front() = ChmArchive::Open(book.path);
    const BookInfo info = ReadBookInfo(*archives_.front());
    title_ = BookStringToUtf8(info.title, archives_.front()->language());
  }

  std::vector<std::string> Pages() const override {
    std::vector<std::string> pages;
    for (std::string& name : archives_.front()->Names())
      if (IsHtmlPage(name)) pages.push_back(std::move(name));
    return pages;
  }

  std::optional<std::string> Read(const std::string& page, unsigned reader) const override {
    std::shared_ptr<ChmArchive>& archive = archives_[reader % archives_.size()];
    if (!archive) archive = ChmArchive::Open(path_);
    return archive->Read(page);
  }

  std::string Title() const override { return title_; }
  std::uint32_t Language() const override { return archives_.front()->language(); }

 private:
  std::string path_;
  mutable std::vector<std::shared_ptr<ChmArchive>> archives_;  // by reader; each touched by its thread only
  std::string title_;
};

}  // namespace

std::unique_ptr<BookReader> ChmBookOpener::Open(const BookFile& book, unsigned readers) const {
  return std::make_unique<ChmBook>(book, std::max(readers, 1u));
}

}  // namespace tv
