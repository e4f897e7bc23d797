/*
 * Decides whether a page may load a book by comparing canonical path strings, trying the linking
 * book and the folders first and building the set of named books only when those tests fail.
 */
#include "BookAccess.h"

#include <QDir>
#include <QFileInfo>

#include "BookName.h"
#include "ChmArchive.h"

namespace tv {
namespace {

QString Canonical(const QString& path) {
  return QString::fromStdString(ChmCache::Key(QDir::fromNativeSeparators(path).toStdString()));
}

// Only the direct parent counts: for folder /a, /a/x.chm passes and /a/b/x.chm does not.
bool InFolder(const QString& path, const QString& folder) {
  return !folder.isEmpty() && QFileInfo(path).path() == folder;
}

}  // namespace

BookAccess::BookAccess(const QString& folder, std::function<std::vector<QString>()> indexBooks,
                       bool neighbours)
    : folder_(Canonical(folder)), indexBooks_(std::move(indexBooks)), neighbours_(neighbours) {}

QString BookAccess::Resolve(const QString& name, const QString& linkingBook) {
  return QString::fromStdString(ResolveBookName(name.toStdString(), {}, linkingBook.toStdString()));
}

bool BookAccess::MayReach(const QString& name, const QString& target, const QString& linkingBook) const {
  if (!linkingBook.isEmpty() && target == linkingBook) return true;
  if (InFolder(target, folder_)) return true;
  if (neighbours_ && IsRelativeBookName(name.toStdString()) && !linkingBook.isEmpty() &&
      InFolder(target, QFileInfo(linkingBook).path()))
    return true;
  return NamedBooks().contains(target);
}

const QSet<QString>& BookAccess::NamedBooks() const {
  if (!named_) {
    // Set before the callback is checked, so without a callback the set is empty but present, and
    // later calls reuse it.
    named_.emplace();
    if (indexBooks_) {
      for (const QString& name : indexBooks_()) named_->insert(Resolve(name, {}));
    }
  }
  return *named_;
}

}  // namespace tv
