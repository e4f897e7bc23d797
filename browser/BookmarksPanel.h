#pragma once
// The «Закладки» tab: the user's bookmarks of this catalogue. Enter or a
// double click opens one, F2 renames it, Del deletes it, dragging or
// Ctrl+Up / Ctrl+Down moves it. Each change is written at once, atomically
// (a new file renamed over the old one), to the catalogue's file in the
// user's data folder. A bookmark whose page is gone says so when opened.
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

#include "Bookmarks.h"

class QListView;

namespace tv {

class BookmarkModel;

class BookmarksPanel final : public QWidget {
  Q_OBJECT
 public:
  // catalogue: the catalogue file, whose absolute path names the list and
  // whose folder the book names resolve against.
  explicit BookmarksPanel(const QString& catalogue, QWidget* parent = nullptr);
  ~BookmarksPanel() override;

  QListView* listBookmarks = nullptr;

  // The page to show.
  std::function<void(const QString& address)> onOpen;

  const Bookmarks& Items() const noexcept { return bookmarks_; }
  QString FilePath() const { return path_; }
  void Add(const QString& title, const QString& address);
  void OpenRow(int row);
  void RemoveRow(int row);
  void RenameRow(int row, const QString& title);
  void MoveRow(int from, int before);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  friend class BookmarkModel;
  void Save();

  QString path_;
  QString folder_;
  Bookmarks bookmarks_;
  BookmarkModel* model_ = nullptr;
};

}  // namespace tv
