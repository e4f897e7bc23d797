#pragma once
// The «Указатель» tab: every name of the catalogue's Index once, in the
// list's order, under a box that jumps as you type to the first name that
// begins so. Enter or a double click opens the name's page; a name with
// several pages first asks which, in «Найденные разделы», each row named
// by its page's title. The list is drawn from the loaded index itself: a
// row's text is made only when the row is painted.
#include <QWidget>
#include <functional>
#include <memory>

class QLineEdit;
class QListView;

namespace tv {

class KeywordIndex;
class KeywordModel;
class TextList;

class IndexPanel final : public QWidget {
  Q_OBJECT
 public:
  // index must outlive the panel; folder is where its book names resolve.
  IndexPanel(const TextList& index, QString folder, QWidget* parent = nullptr);
  ~IndexPanel() override;

  QLineEdit* editKeyword = nullptr;
  QListView* listKeywords = nullptr;

  // The page to show: "ms-its:" and the chosen value.
  std::function<void(const QString& address)> onOpen;

  // The rows, made from the index at the first need (the index is loaded
  // after the panel exists; Reload forgets them when it is loaded anew).
  const KeywordIndex& Keywords();
  // Forgets the rows made, for an index loaded anew.
  void Reload();
  void OpenRow(int row);
  // Selects the row the box's text leads to.
  void JumpTo(const QString& text);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  // Asks which of several pages; an empty text when the user cancels.
  QString ChooseAddress(const QStringList& addresses);

  const TextList& index_;
  QString folder_;
  std::unique_ptr<KeywordIndex> keywords_;
  KeywordModel* model_ = nullptr;
};

}  // namespace tv
