#pragma once
// The full-text search panel docked at the left of the main window: the
// query box, the results and a status line ("Найдено: N" with the time, or
// the indexing progress with a progress bar). The searching itself is the
// SearchSession's; this only shows it.
//
// Search as you type: from 3 characters, 150 ms after the last key, the last
// word counting as a prefix. Enter or a click on a result opens it through
// onOpen; Esc goes back to the query box, then closes the panel (onClose).
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "SearchSession.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QTimer;

namespace tv {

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
  QListWidget* listResults = nullptr;
  QLabel* labelStatus = nullptr;
  QLabel* labelSuggestion = nullptr;  // «Возможно, вы имели в виду: …», a link that runs it
  QProgressBar* barProgress = nullptr;

  // A result chosen; word: the first matched word, to highlight in the page.
  std::function<void(const SearchHit& hit, const QString& word)> onOpen;
  std::function<void()> onClose;

  const std::vector<SearchHit>& Hits() const noexcept { return hits_; }
  void OpenResult(int row);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void RunQuery();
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
  std::vector<SearchHit> hits_;
  QString failures_;  // pages that could not be indexed, for the status line
};

}  // namespace tv
