#include "BookAccess.h"

#include <QDir>
#include <QFileInfo>

#include "ChmArchive.h"
#include "ItsAddress.h"

namespace tv {
namespace {

// Book names in links are written for Windows: a backslash separates
// folders on every system.
QString BookPath(const QString& name) {
  QString path = name;
  path.replace(QLatin1Char('\\'), QLatin1Char('/'));
  return path;
}

QString Canonical(const QString& path) { return QString::fromStdString(ChmCache::Key(BookPath(path).toStdString())); }

bool InFolder(const QString& path, const QString& folder) {
  return !folder.isEmpty() && QFileInfo(path).path() == folder;
}

// The file name as written, decoded, or matched without regard to case in
// its folder; empty when none exists.
QString Existing(const QString& path) {
  if (QFileInfo::exists(path)) return path;
  const QString decoded = BookPath(QString::fromStdString(DecodePercent(path.toStdString())));
  if (decoded != path && QFileInfo::exists(decoded)) return decoded;
  for (const QString& candidate : {path, decoded}) {
    const QFileInfo info(candidate);
    const QDir dir = info.dir();
    if (!dir.exists()) continue;
    const QStringList same = dir.entryList({info.fileName()}, QDir::Files | QDir::Hidden | QDir::CaseSensitive);
    if (!same.isEmpty()) return dir.filePath(same.front());
    for (const QString& entry : dir.entryList(QDir::Files | QDir::Hidden)) {
      if (entry.compare(info.fileName(), Qt::CaseInsensitive) == 0) return dir.filePath(entry);
    }
  }
  return {};
}

}  // namespace

BookAccess::BookAccess(const QString& folder, std::function<std::vector<QString>()> indexBooks)
    : folder_(Canonical(folder)), indexBooks_(std::move(indexBooks)) {}

QString BookAccess::Resolve(const QString& name, const QString& linkingBook) {
  const QString path = BookPath(name);
  if (QFileInfo(path).isRelative() && !linkingBook.isEmpty()) {
    // A book names other books relative to its own folder, as other CHM
    // viewers read them; the working directory is the fallback.
    const QString beside = QFileInfo(linkingBook).dir().filePath(path);
    if (const QString found = Existing(beside); !found.isEmpty()) return Canonical(found);
    if (const QString found = Existing(path); !found.isEmpty()) return Canonical(found);
    return Canonical(beside);
  }
  if (const QString found = Existing(path); !found.isEmpty()) return Canonical(found);
  return Canonical(path);
}

bool BookAccess::MayReach(const QString& name, const QString& target, const QString& linkingBook) const {
  if (!linkingBook.isEmpty() && target == linkingBook) return true;
  if (InFolder(target, folder_)) return true;
  if (QFileInfo(BookPath(name)).isRelative() && !linkingBook.isEmpty() &&
      InFolder(target, QFileInfo(linkingBook).path()))
    return true;
  return NamedBooks().contains(target);
}

const QSet<QString>& BookAccess::NamedBooks() const {
  if (!named_) {
    named_.emplace();
    if (indexBooks_) {
      for (const QString& name : indexBooks_()) named_->insert(Resolve(name, {}));
    }
  }
  return *named_;
}

}  // namespace tv
