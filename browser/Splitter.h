#pragma once
// The body of the main window: the tree on the left, a 3-pixel splitter
// handle, the topic view filling the rest. The tree keeps the width it was
// given (0: collapsed) whatever the window's size; the view takes what is
// left.
//
// Dragging the handle shows a hatched line and applies the width on release;
// while dragging, tree and view each keep at least 30 pixels, and releasing
// with the tree at 30 or less collapses it to zero, from where it can be
// dragged out again. Esc cancels the drag.
#include <QWidget>

namespace tv {

class SplitPane;

class SplitterHandle final : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 3;
  static constexpr int kMinimum = 30;

  explicit SplitterHandle(SplitPane& pane);
  bool Dragging() const noexcept { return dragging_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  int Proposed(const QMouseEvent& event) const;
  void EndDrag();

  SplitPane& pane_;
  QWidget* line_ = nullptr;  // the hatched line, a child of the pane
  bool dragging_ = false;
  int pressX_ = 0;           // global x of the press
  int startWidth_ = 0;
  int lineWidth_ = 0;        // the tree width the line stands for
};

class SplitPane final : public QWidget {
  Q_OBJECT
 public:
  // left and right are reparented to the pane.
  SplitPane(QWidget* left, QWidget* right, QWidget* parent = nullptr);

  SplitterHandle* handle() const noexcept { return handle_; }
  int LeftWidth() const noexcept { return leftWidth_; }
  void SetLeftWidth(int width);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Arrange();

  QWidget* left_ = nullptr;
  QWidget* right_ = nullptr;
  SplitterHandle* handle_ = nullptr;
  int leftWidth_ = 0;
};

}  // namespace tv
