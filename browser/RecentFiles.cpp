/*
 * Keeps the recent list and the open dialog's state in QSettings with no copy in memory: each call
 * opens the settings anew, and Add and Remove start from the list as Files() has tidied it.
 */
#include "RecentFiles.h"

#include <QSettings>

#include "VersionInfo.h"

namespace tv {
namespace {

QSettings Settings() { return QSettings(QStringLiteral(TORVANE_COMPANY), QStringLiteral(TORVANE_PRODUCT)); }

const QString kFiles = QStringLiteral("Recent/Files");
const QString kFolder = QStringLiteral("Recent/Folder");
const QString kFilter = QStringLiteral("Recent/Filter");

}  // namespace

// Empty entries and duplicates go before the cut, so they don't use up any of the ten places.
QStringList RecentFiles::Files() const {
  QStringList files = Settings().value(kFiles).toStringList();
  files.removeAll(QString());
  files.removeDuplicates();
  if (files.size() > kLimit) files.resize(kLimit);
  return files;
}

void RecentFiles::Add(const QString& path) {
  QStringList files = Files();
  files.removeAll(path);
  files.prepend(path);
  // Ten files plus a new one make eleven, so the last is cut.
  if (files.size() > kLimit) files.resize(kLimit);
  Settings().setValue(kFiles, files);
}

void RecentFiles::Remove(const QString& path) {
  QStringList files = Files();
  // A path that isn't listed causes no write.
  if (files.removeAll(path) == 0) return;
  QSettings settings = Settings();
  if (files.isEmpty())
    settings.remove(kFiles);
  else
    settings.setValue(kFiles, files);
}

QString RecentFiles::Folder() const { return Settings().value(kFolder).toString(); }
QString RecentFiles::Filter() const { return Settings().value(kFilter).toString(); }

void RecentFiles::SetDialog(const QString& folder, const QString& filter) {
  QSettings settings = Settings();
  settings.setValue(kFolder, folder);
  settings.setValue(kFilter, filter);
}

}  // namespace tv
