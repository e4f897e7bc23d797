#pragma once
// The files opened last through Файл → Открыть, newest first, at most ten,
// kept in the program's settings ("Recent/Files"), and where the open dialog
// was left ("Recent/Folder", "Recent/Filter").
#include <QString>
#include <QStringList>

namespace tv {

class RecentFiles final {
 public:
  static constexpr int kLimit = 10;

  QStringList Files() const;
  // To the front; a path already there moves up, the oldest past ten drop.
  void Add(const QString& path);
  void Remove(const QString& path);

  QString Folder() const;
  QString Filter() const;
  void SetDialog(const QString& folder, const QString& filter);
};

}  // namespace tv
