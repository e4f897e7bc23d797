#include "Splitter.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <algorithm>

namespace tv {

SplitterHandle::SplitterHandle(SplitPane& pane) : QWidget(&pane), pane_(pane) {
  setCursor(Qt::SplitHCursor);
  setFocusPolicy(Qt::NoFocus);
  line_ = new QWidget(&pane);
  line_->setAttribute(Qt::WA_TransparentForMouseEvents);
  QPalette palette = line_->palette();
  palette.setBrush(QPalette::Window, QBrush(Qt::black, Qt::Dense4Pattern));
  line_->setPalette(palette);
  line_->setAutoFillBackground(true);
  line_->hide();
}

int SplitterHandle::Proposed(const QMouseEvent& event) const {
  const int wanted = startWidth_ + qRound(event.globalPosition().x()) - pressX_;
  const int widest = std::max(kMinimum, pane_.width() - kWidth - kMinimum);
  return std::clamp(wanted, kMinimum, widest);
}

void SplitterHandle::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || dragging_) return;
  dragging_ = true;
  pressX_ = qRound(event->globalPosition().x());
  startWidth_ = pane_.LeftWidth();
  lineWidth_ = startWidth_;
  line_->setGeometry(lineWidth_, 0, kWidth, pane_.height());
  line_->raise();
  line_->show();
  grabKeyboard();
}

void SplitterHandle::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_) return;
  lineWidth_ = Proposed(*event);
  line_->move(lineWidth_, 0);
}

void SplitterHandle::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !dragging_) return;
  lineWidth_ = Proposed(*event);
  EndDrag();
  pane_.SetLeftWidth(lineWidth_ <= kMinimum ? 0 : lineWidth_);
}

void SplitterHandle::keyPressEvent(QKeyEvent* event) {
  if (dragging_ && event->key() == Qt::Key_Escape) {
    EndDrag();
    return;
  }
  QWidget::keyPressEvent(event);
}

void SplitterHandle::EndDrag() {
  dragging_ = false;
  line_->hide();
  releaseKeyboard();
}

SplitPane::SplitPane(QWidget* left, QWidget* right, QWidget* parent)
    : QWidget(parent), left_(left), right_(right) {
  left_->setParent(this);
  right_->setParent(this);
  handle_ = new SplitterHandle(*this);
}

void SplitPane::SetLeftWidth(int width) {
  leftWidth_ = std::max(0, width);
  Arrange();
}

void SplitPane::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Arrange();
}

void SplitPane::Arrange() {
  const int h = height();
  left_->setGeometry(0, 0, leftWidth_, h);
  handle_->setGeometry(leftWidth_, 0, SplitterHandle::kWidth, h);
  const int rightX = leftWidth_ + SplitterHandle::kWidth;
  right_->setGeometry(rightX, 0, std::max(0, width() - rightX), h);
}

}  // namespace tv
