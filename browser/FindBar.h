#pragma once
// Find in page: a bar under the page with the text box, «3 из 12» (or «Не
// найдено»), next and previous, and whether case counts. Enter and F3 go
// to the next match, Shift with them to the previous one; Esc closes the
// bar and clears the marks. Finding is the browser's own.
#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QToolButton;
class QWebEngineFindTextResult;
class QWebEngineView;

namespace tv {

class FindBar final : public QWidget {
  Q_OBJECT
 public:
  explicit FindBar(QWebEngineView& view, QWidget* parent = nullptr);

  QLineEdit* editText = nullptr;
  QLabel* labelCount = nullptr;
  QToolButton* btnPrevious = nullptr;
  QToolButton* btnNext = nullptr;
  QCheckBox* checkCase = nullptr;
  QToolButton* btnClose = nullptr;

  // Shows the bar with the box's text selected.
  void Open();
  // Hides it and clears the marks in the page.
  void Close();
  // The next or previous match of the box's text (nothing when it is empty).
  void Find(bool backward);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void Show(const QWebEngineFindTextResult& result);

  QWebEngineView& view_;
};

}  // namespace tv
