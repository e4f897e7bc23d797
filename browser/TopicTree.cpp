#include "TopicTree.h"

#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyledItemDelegate>
#include <QToolTip>

namespace tv {
namespace {

// Hot tracking: the node under the mouse is drawn underlined in the
// highlight colour, unless it is the selected one.
class HotTrackDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    if ((option->state & QStyle::State_MouseOver) && !(option->state & QStyle::State_Selected)) {
      option->font.setUnderline(true);
      option->palette.setColor(QPalette::Text, option->palette.color(QPalette::Highlight));
    }
  }
};

}  // namespace

TopicTree::TopicTree(QWidget* parent) : QTreeView(parent) {
  setHeaderHidden(true);
  setUniformRowHeights(true);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setDragDropMode(QAbstractItemView::NoDragDrop);
  setDragEnabled(false);
  setAcceptDrops(false);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setIndentation(19);
  setRootIsDecorated(true);
  setItemsExpandable(true);
  setAnimated(false);
  setMouseTracking(true);
  viewport()->setAttribute(Qt::WA_Hover);
  setItemDelegate(new HotTrackDelegate(this));
  setFocusPolicy(Qt::StrongFocus);
}

QItemSelectionModel::SelectionFlags TopicTree::selectionCommand(const QModelIndex& index,
                                                                const QEvent* event) const {
  if (!index.isValid() || (event && event->type() == QEvent::MouseButtonRelease))
    return QItemSelectionModel::NoUpdate;
  return QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows;
}

void TopicTree::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && currentIndex().isValid()) {
    emit EnterPressed();
    return;
  }
  QTreeView::keyPressEvent(event);
}

void TopicTree::mousePressEvent(QMouseEvent* event) {
  leftPressed_ = event->button() == Qt::LeftButton;
  QTreeView::mousePressEvent(event);
}

void TopicTree::mouseReleaseEvent(QMouseEvent* event) {
  const bool click = leftPressed_ && event->button() == Qt::LeftButton &&
                     viewport()->rect().contains(event->position().toPoint());
  if (event->button() == Qt::LeftButton) leftPressed_ = false;
  QTreeView::mouseReleaseEvent(event);
  if (click) emit Clicked();
}

bool TopicTree::viewportEvent(QEvent* event) {
  if (event->type() != QEvent::ToolTip) return QTreeView::viewportEvent(event);
  const auto* help = static_cast<QHelpEvent*>(event);
  const QModelIndex index = indexAt(help->pos());
  if (!index.isValid()) {
    QToolTip::hideText();
    event->ignore();
    return true;
  }
  // The item's rectangle ends at the viewport's edge; the text needs its
  // size hint's width from the rectangle's start.
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  const QRect shown = visualRect(index).intersected(viewport()->rect());
  option.rect = visualRect(index);
  const int needed = itemDelegateForIndex(index)->sizeHint(option, index).width();
  if (needed > shown.width()) {
    QToolTip::showText(help->globalPos(), index.data(Qt::DisplayRole).toString(), viewport(),
                       shown);
  } else {
    QToolTip::hideText();
    event->ignore();
  }
  return true;
}

}  // namespace tv
