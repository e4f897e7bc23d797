#pragma once
// The full-text search panel in the «Поиск» tab of the main window: the
// query box, the results and a status line ("Найдено: N" with the time, N
// the total matched, "около N" when the engine estimates it; or
// the indexing progress with a progress bar). The searching itself is the
// SearchSession's; this only shows it.
//
// Search as you type: from 3 characters, 150 ms after the last key, the last
// word counting as a prefix. Enter or a click on a result opens it through
// onOpen; Esc goes back to the query box, then closes the panel (onClose).
// The first 50 results show; «Показать ещё» asks for 50 more. Rows are
// drawn by a delegate from the hits themselves.
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "SearchSession.h"

class QLabel;
class QLineEdit;
class QListView;
class QProgressBar;
class QPushButton;
class QTimer;

namespace tv {

class SearchResultModel;
class TextList;

class SearchPanel final : public QWidget {
  Q_OBJECT
 public:
  // index: the catalogue's Index lines (they must outlive the panel);
  // catalogue: the catalogue file, whose path keys the index and whose
  // folder the book names are relative to.
  SearchPanel(const TextList& index, const QString& catalogue, QWidget* parent = nullptr);
  ~SearchPanel() override;

  // Starts indexing in the background (once); the main window calls it when
  // it is first shown. update false: search the index as it is (the
  // catalogue could not be loaded).
  void StartIndexing(bool update = true);
  bool Indexing() const;
  // Stops indexing and searching (the window closing); an unfinished book
  // is indexed again at the next start.
  void Stop();

  QLineEdit* editSearch = nullptr;
  QListView* listResults = nullptr;
  QPushButton* btnMore = nullptr;  // «Показать ещё»
  QLabel* labelStatus = nullptr;
  QLabel* labelSuggestion = nullptr;  // «Возможно, вы имели в виду: …», a link that runs it
  QProgressBar* barProgress = nullptr;

  // A result chosen; word: the first matched word, to highlight in the page.
  std::function<void(const SearchHit& hit, const QString& word)> onOpen;
  std::function<void()> onClose;

  // A result row's rich text (title, book and topic, snippet in bold).
  static constexpr int kHtmlRole = Qt::UserRole + 1;
  static constexpr std::size_t kPage = 50;

  const std::vector<SearchHit>& Hits() const noexcept { return hits_; }
  void OpenResult(int row);
  // Asks for the next 50 results of the same query.
  void ShowMore();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void RunQuery();
  void Ask(std::size_t limit);
  void ShowResults(const SearchResults& results);
  void ShowProgress(const IndexProgress& progress);
  void Indexed(const UpdateSummary& summary);
  void IndexingFailed(const QString& message);
  QString MemoryNote() const;

  const TextList& index_;
  QString catalogue_;
  std::unique_ptr<SearchSession> session_;
  QTimer* debounce_ = nullptr;
  std::uint64_t ticket_ = 0;
  std::size_t wanted_ = kPage;  // results the list shows at most
  std::vector<SearchHit> hits_;
  SearchResultModel* model_ = nullptr;
  QString failures_;  // pages and books that could not be indexed, for the status line
};

}  // namespace tv
