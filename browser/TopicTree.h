#pragma once
// The tree control of the main window: a QTreeView that keeps one node
// selected once one is (a click never deselects), underlines the node under
// the mouse, shows a node's text as a tool tip when it does not fit, and
// reports every left click in its area, on a node or not, and Enter.
#include <QTreeView>

namespace tv {

class TopicTree final : public QTreeView {
  Q_OBJECT
 public:
  explicit TopicTree(QWidget* parent = nullptr);

 signals:
  void Clicked();
  // Enter or Return on the current node.
  void EnterPressed();

 protected:
  QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                       const QEvent* event) const override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  bool leftPressed_ = false;
};

}  // namespace tv
