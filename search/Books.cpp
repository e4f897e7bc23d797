#include "Books.h"

#include <sys/stat.h>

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

std::string NodeNames::Key(std::string_view bookPath, std::string_view pagePath) {
  std::string key(bookPath);
  key += '\0';
  key += FoldChmName(pagePath);
  return key;
}

// NOLINTNEXTLINE(performance-unnecessary-value-param): moved into the map when the key is new
void NodeNames::Add(std::string_view bookPath, std::string_view pagePath, std::string name) {
  std::string folded = FoldedWords(name);
  if (!folded.empty()) {
    Page page{std::string(bookPath), FoldChmName(pagePath)};
    const auto [it, added] = byName_.try_emplace(std::move(folded), page);
    if (!added && (it->second.book != page.book || it->second.page != page.page)) it->second.book.clear();
  }
  names_.try_emplace(Key(bookPath, pagePath), std::move(name));
}

const NodeNames::Page* NodeNames::Only(std::string_view name) const {
  const auto it = byName_.find(FoldedWords(name));
  return it == byName_.end() || it->second.book.empty() ? nullptr : &it->second;
}

const std::string* NodeNames::Find(std::string_view bookPath, std::string_view pagePath) const {
  const auto it = names_.find(Key(bookPath, pagePath));
  return it == names_.end() ? nullptr : &it->second;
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
