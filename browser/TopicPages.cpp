#include "TopicPages.h"

#include <map>
#include <memory>
#include <optional>

#include "BookName.h"
#include "ChmArchive.h"
#include "ItsAddress.h"
#include "PageEncoding.h"
#include "PageText.h"

namespace tv {
namespace {

struct OpenPage {
  std::shared_ptr<ChmArchive> book;
  std::string path;
};

std::optional<OpenPage> Open(const QString& folder, const QString& address) {
  const std::optional<ItsParts> parts = ParseItsAddress(address.toStdString());
  if (!parts) return std::nullopt;
  const std::string file = FindBookFile(parts->book, folder.toStdString());
  if (file.empty()) return std::nullopt;
  try {
    return OpenPage{ChmArchive::Open(file), parts->path};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

QStringList PageTitles(const QString& folder, const QStringList& addresses) {
  QStringList titles;
  std::map<std::string, std::shared_ptr<ChmArchive>> books;  // by file; null: cannot be opened
  for (const QString& address : addresses) {
    titles.append(QString());
    const std::optional<ItsParts> parts = ParseItsAddress(address.toStdString());
    if (!parts) continue;
    const std::string file = FindBookFile(parts->book, folder.toStdString());
    if (file.empty()) continue;
    auto [it, added] = books.try_emplace(file);
    try {
      if (added) it->second = ChmArchive::Open(file);
      if (!it->second) continue;
      const std::optional<std::string> bytes = it->second->Read(parts->path);
      if (!bytes) continue;
      const std::string encoding = DetectHtmlEncoding(*bytes, it->second->language());
      titles.back() = QString::fromStdString(ExtractPageText(*bytes, encoding).title);
    } catch (const std::exception&) {
      // A book or page that cannot be read has no title to show.
    }
  }
  return titles;
}

bool PageExists(const QString& folder, const QString& address) {
  const std::optional<OpenPage> page = Open(folder, address);
  return page && page->book->Contains(page->path);
}

}  // namespace tv
