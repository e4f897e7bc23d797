#include "Books.h"

#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <unordered_set>

#include <unicode/ucnv.h>

#include "Ascii.h"
#include "BookInfo.h"
#include "ChmArchive.h"
#include "Collation.h"
#include "PageEncoding.h"
#include "TextList.h"

namespace tv {
namespace {

}  // namespace

std::string NodeNames::Key(std::string_view bookPath, std::string_view pagePath) {
  std::string key(bookPath);
  key += '\0';
  key += FoldChmName(pagePath);
  return key;
}

void NodeNames::Add(std::string_view bookPath, std::string_view pagePath, std::string name) {
  names_.try_emplace(Key(bookPath, pagePath), std::move(name));
}

const std::string* NodeNames::Find(std::string_view bookPath, std::string_view pagePath) const {
  const auto it = names_.find(Key(bookPath, pagePath));
  return it == names_.end() ? nullptr : &it->second;
}

std::optional<IndexValue> ParseIndexValue(std::string_view value) {
  for (const std::string_view scheme : {"ms-its:", "mk:@msitstore:", "its:"}) {
    if (StartsWithNoCase(value, scheme)) {
      value.remove_prefix(scheme.size());
      break;
    }
  }
  const std::size_t sep = value.find("::");
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  IndexValue out;
  out.file = std::string(value.substr(0, sep));
  std::string_view page = value.substr(sep + 2);
  const std::size_t cut = page.find_first_of("#?");
  if (cut != std::string_view::npos) page = page.substr(0, cut);
  if (page.empty() || page == "/") return std::nullopt;
  out.page = page.front() == '/' ? std::string(page) : "/" + std::string(page);
  return out;
}

CatalogueBooks BooksOfIndex(const TextList& index, const std::string& folder) {
  CatalogueBooks result;
  std::unordered_map<std::string, std::string> pathByFile;  // FILE text -> key ("" when missing)
  std::unordered_set<std::string> known;
  for (const std::string_view line : index.Lines()) {
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string value = Cp1251ToUtf8(std::string_view(line).substr(eq + 1));
    const auto parsed = ParseIndexValue(value);
    if (!parsed) continue;
    auto it = pathByFile.find(parsed->file);
    if (it == pathByFile.end()) {
      std::filesystem::path file(parsed->file);
      if (file.is_relative()) file = std::filesystem::path(folder) / file;
      std::string key = ChmCache::Key(file.string());
      struct stat st {};
      if (::stat(key.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) key.clear();
      if (!key.empty() && known.insert(key).second) {
        BookFile book;
        book.name = parsed->file;
        book.path = key;
        book.size = static_cast<std::int64_t>(st.st_size);
        book.mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        result.books.push_back(std::move(book));
      }
      it = pathByFile.emplace(parsed->file, std::move(key)).first;
    }
    if (it->second.empty()) continue;
    result.nodes.Add(it->second, parsed->page, Cp1251ToUtf8(std::string_view(line).substr(0, eq)));
  }
  return result;
}

bool IsHtmlPage(std::string_view name) {
  return EndsWithNoCase(name, ".htm") || EndsWithNoCase(name, ".html") ||
         EndsWithNoCase(name, ".xhtml") || EndsWithNoCase(name, ".shtml");
}

namespace {

// Text the book stores in its own code page, as UTF-8.
std::string BookTextToUtf8(std::string_view bytes, std::uint32_t lcid) {
  if (bytes.empty() || IsValidUtf8(bytes)) return std::string(bytes);
  UErrorCode status = U_ZERO_ERROR;
  std::string out(bytes.size() * 3 + 4, '\0');
  const int n = ucnv_convert("UTF-8", CodePageForLanguage(lcid), out.data(), static_cast<int>(out.size()),
                             bytes.data(), static_cast<int>(bytes.size()), &status);
  if (U_FAILURE(status)) return {};
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// One archive per reader slot: libmspack decompresses one file at a time
// per archive.
class ChmBook final : public BookReader {
 public:
  ChmBook(const BookFile& book, unsigned readers) {
    archives_.push_back(ChmArchive::Open(book.path));
    for (unsigned r = 1; r < readers; ++r) archives_.push_back(ChmArchive::Open(book.path));
    const BookInfo info = ReadBookInfo(*archives_.front());
    title_ = BookTextToUtf8(info.title, archives_.front()->language());
  }

  std::vector<std::string> Pages() const override {
    std::vector<std::string> pages;
    for (std::string& name : archives_.front()->Names())
      if (IsHtmlPage(name)) pages.push_back(std::move(name));
    return pages;
  }

  std::optional<std::string> Read(const std::string& page, unsigned reader) const override {
    return archives_[reader % archives_.size()]->Read(page);
  }

  std::string Title() const override { return title_; }
  std::uint32_t Language() const override { return archives_.front()->language(); }

 private:
  std::vector<std::shared_ptr<ChmArchive>> archives_;
  std::string title_;
};

}  // namespace

std::unique_ptr<BookReader> ChmBookOpener::Open(const BookFile& book, unsigned readers) const {
  return std::make_unique<ChmBook>(book, std::max(readers, 1u));
}

}  // namespace tv
