/*
 * Keeps one catalogue's bookmarks in a list the user can open, rename, delete and reorder. The
 * panel owns the Bookmarks and the model reads them without a copy, so edits and drops that reach
 * the model are handed back to RenameRow and MoveRow. Changes that add, remove or move a row run
 * between the model's begin and end calls, which keeps the view in step. Each change then saves
 * the whole list.
 */
#include "BookmarksPanel.h"

#include <QAbstractListModel>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QListView>
#include <QMimeData>
#include <QSaveFile>
#include <QTextDocument>
#include <QVBoxLayout>

#include "ErrorBox.h"
#include "TopicPages.h"

namespace tv {
namespace {

constexpr char kRowsMime[] = "application/x-torvane-bookmark-row";

// A relative XDG_DATA_HOME is ignored just as an unset one is, so the place of the bookmarks does
// not depend on the working directory.
QString DataRoot() {
  const QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
  return QDir::isAbsolutePath(xdg) ? xdg : QDir::homePath() + QStringLiteral("/.local/share");
}

}  // namespace

class BookmarkModel final : public QAbstractListModel {
 public:
  explicit BookmarkModel(BookmarksPanel& panel) : QAbstractListModel(&panel), panel_(panel) {}

  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(panel_.bookmarks_.Size());
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid()) return {};
    const Bookmark& b = panel_.bookmarks_.Items()[static_cast<std::size_t>(index.row())];
    switch (role) {
      case Qt::DisplayRole:
      case Qt::EditRole:
        return QString::fromStdString(b.title);
      case Qt::ToolTipRole:  // plain, however much the address looks like markup
        return Qt::convertFromPlainText(QString::fromStdString(b.address), Qt::WhiteSpaceNoWrap);
      default:
        return {};
    }
  }
  Qt::ItemFlags flags(const QModelIndex& index) const override {
    // Only the space outside the items takes drops, so a drag lands between rows or after the last
    // one, not on a bookmark.
    if (!index.isValid()) return Qt::ItemIsDropEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsDragEnabled;
  }
  bool setData(const QModelIndex& index, const QVariant& value, int role) override {
    if (!index.isValid() || role != Qt::EditRole || value.toString().trimmed().isEmpty()) return false;
    panel_.RenameRow(index.row(), value.toString().trimmed());
    return true;
  }
  Qt::DropActions supportedDropActions() const override { return Qt::MoveAction; }
  QStringList mimeTypes() const override { return {QLatin1String(kRowsMime)}; }
  QMimeData* mimeData(const QModelIndexList& indexes) const override {
    if (indexes.isEmpty()) return nullptr;
    auto* data = new QMimeData;
    // Only the row number travels, as decimal text that dropMimeData reads back, so it holds only
    // while the order stays unchanged.
    data->setData(QLatin1String(kRowsMime), QByteArray::number(indexes.front().row()));
    return data;
  }
  bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int, const QModelIndex& parent) override {
    if (action != Qt::MoveAction || !data->hasFormat(QLatin1String(kRowsMime))) return false;
    bool ok = false;
    const int from = data->data(QLatin1String(kRowsMime)).toInt(&ok);
    if (!ok) return false;
    // row is -1 when the drop is not between two rows. It then goes before the item under it, or
    // to the end when there is none: with 4 bookmarks, a drop on empty space gives before = 4.
    const int before = row >= 0 ? row : (parent.isValid() ? parent.row() : rowCount());
    panel_.MoveRow(from, before);
    // The move is done; false keeps the view from removing the dragged row.
    return false;
  }

  // The row changes, for the panel.
  void BeginInsert(int row) { beginInsertRows({}, row, row); }
  void EndInsert() { endInsertRows(); }
  void BeginRemove(int row) { beginRemoveRows({}, row, row); }
  void EndRemove() { endRemoveRows(); }
  // before counts in the order ahead of the move. Qt refuses from and from + 1 here, so MoveRow
  // filters them out first.
  void BeginMove(int from, int before) { beginMoveRows({}, from, from, {}, before); }
  void EndMove() { endMoveRows(); }
  void Changed(int row) { emit dataChanged(index(row), index(row)); }

 private:
  BookmarksPanel& panel_;
};

BookmarksPanel::BookmarksPanel(const QString& catalogue, QWidget* parent)
    : QWidget(parent),
      path_(QString::fromStdString(BookmarksPath(DataRoot().toStdString(),
                                                 QFileInfo(catalogue).absoluteFilePath().toStdString()))),
      folder_(QFileInfo(catalogue).absolutePath()) {
  QFile file(path_);
  if (file.open(QIODevice::ReadOnly)) bookmarks_ = Bookmarks::Parse(file.readAll().toStdString());

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(2, 2, 2, 2);
  listBookmarks = new QListView(this);
  listBookmarks->setObjectName(QStringLiteral("listBookmarks"));
  listBookmarks->setAccessibleName(QStringLiteral("Закладки"));
  // Editing starts with the edit key alone, which leaves the double click free to open the
  // bookmark.
  listBookmarks->setEditTriggers(QAbstractItemView::EditKeyPressed);
  listBookmarks->setSelectionMode(QAbstractItemView::SingleSelection);
  listBookmarks->setDragDropMode(QAbstractItemView::InternalMove);
  listBookmarks->setDefaultDropAction(Qt::MoveAction);
  listBookmarks->setDropIndicatorShown(true);
  model_ = new BookmarkModel(*this);
  listBookmarks->setModel(model_);
  column->addWidget(listBookmarks);
  setFocusProxy(listBookmarks);
  connect(listBookmarks, &QListView::doubleClicked, this, [this](const QModelIndex& at) { OpenRow(at.row()); });
  // Keys go to the list, which has the focus, so eventFilter has to catch them there.
  listBookmarks->installEventFilter(this);
}

BookmarksPanel::~BookmarksPanel() = default;

void BookmarksPanel::Save() {
  Guarded([this] {
    QDir().mkpath(QFileInfo(path_).absolutePath());
    QSaveFile file(path_);
    const std::string text = bookmarks_.Format();
    // QSaveFile replaces the old file only in commit, so a failed open or a short write leaves the
    // earlier bookmarks on disk; the list in memory keeps the change.
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()) ||
        !file.commit()) {
      ShowErrorBox(QStringLiteral("Не удалось сохранить закладки в \"%1\": %2").arg(path_, file.errorString()));
    }
  });
}

void BookmarksPanel::Add(const QString& title, const QString& address) {
  const int row = static_cast<int>(bookmarks_.Size());
  model_->BeginInsert(row);
  bookmarks_.Add({(title.isEmpty() ? address : title).toStdString(), address.toStdString()});
  model_->EndInsert();
  listBookmarks->setCurrentIndex(model_->index(row));
  Save();
}

void BookmarksPanel::OpenRow(int row) {
  // The row is -1 when the list has no current item.
  if (row < 0 || static_cast<std::size_t>(row) >= bookmarks_.Size()) return;
  const Bookmark& b = bookmarks_.Items()[static_cast<std::size_t>(row)];
  const QString address = QString::fromStdString(b.address);
  if (address.startsWith(QLatin1String("ms-its:"), Qt::CaseInsensitive) && !PageExists(folder_, address)) {
    ShowInformation(QStringLiteral("Страницы закладки «%1» больше нет: %2")
                        .arg(QString::fromStdString(b.title), address));
    return;
  }
  if (onOpen) onOpen(address);
}

void BookmarksPanel::RemoveRow(int row) {
  if (row < 0 || static_cast<std::size_t>(row) >= bookmarks_.Size()) return;
  model_->BeginRemove(row);
  bookmarks_.Remove(static_cast<std::size_t>(row));
  model_->EndRemove();
  Save();
}

void BookmarksPanel::RenameRow(int row, const QString& title) {
  if (row < 0 || static_cast<std::size_t>(row) >= bookmarks_.Size()) return;
  bookmarks_.Rename(static_cast<std::size_t>(row), title.toStdString());
  model_->Changed(row);
  Save();
}

void BookmarksPanel::MoveRow(int from, int before) {
  const int n = static_cast<int>(bookmarks_.Size());
  // before may equal n, meaning after the last row. Putting a row before itself or before its next
  // neighbour changes nothing, so there is no save either.
  if (from < 0 || from >= n || before < 0 || before > n || before == from || before == from + 1) return;
  model_->BeginMove(from, before);
  bookmarks_.Move(static_cast<std::size_t>(from), static_cast<std::size_t>(before));
  model_->EndMove();
  // Taking the row out shifts the later places down by one: moving row 0 before 3 leaves it at 2,
  // while moving row 3 before 1 leaves it at 1.
  listBookmarks->setCurrentIndex(model_->index(before > from ? before - 1 : before));
  Save();
}

bool BookmarksPanel::eventFilter(QObject* watched, QEvent* event) {
  if (watched == listBookmarks && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    const int row = listBookmarks->currentIndex().row();
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      OpenRow(row);
      return true;
    }
    if (key->key() == Qt::Key_Delete) {
      RemoveRow(row);
      return true;
    }
    if (key->modifiers() & Qt::ControlModifier) {
      if (key->key() == Qt::Key_Up && row > 0) {
        MoveRow(row, row - 1);
        return true;
      }
      if (key->key() == Qt::Key_Down && row >= 0) {
        // Going before row + 1 would leave the row where it is, so one step down is row + 2: row 0
        // goes before row 2 and ends at 1. On the last row this exceeds the count and MoveRow
        // ignores it.
        MoveRow(row, row + 2);
        return true;
      }
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace tv
