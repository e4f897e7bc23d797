#include "TopicPages.h"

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

QString PageTitle(const QString& folder, const QString& address) {
  const std::optional<OpenPage> page = Open(folder, address);
  if (!page) return {};
  try {
    const std::optional<std::string> bytes = page->book->Read(page->path);
    if (!bytes) return {};
    const std::string encoding = DetectHtmlEncoding(*bytes, page->book->language());
    return QString::fromStdString(ExtractPageText(*bytes, encoding).title);
  } catch (const std::exception&) {
    return {};
  }
}

bool PageExists(const QString& folder, const QString& address) {
  const std::optional<OpenPage> page = Open(folder, address);
  return page && page->book->Contains(page->path);
}

}  // namespace tv
