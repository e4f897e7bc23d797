/*
 * Turns typing into queries on a SearchSession and shows what comes back. A text change restarts
 * the debounce timer, whose timeout runs RunQuery; Ask sends the request and keeps its ticket, and
 * ShowResults accepts only the answer with that ticket, copies the hits and resets the model. The
 * session's callbacks are queued to the panel's thread and don't touch its state directly.
 * StartIndexing has to create the session before a query can run. A ticket_ of 0 means no query is
 * live, which leaves the status line to the indexing messages.
 */
#include "SearchPanel.h"

#include <QAbstractListModel>
#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTextDocument>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdint>

#include "Books.h"
#include "Query.h"
#include "SearchIndex.h"

namespace tv {
namespace {

constexpr int kMinimumCharacters = 3;
constexpr int kDebounceMs = 150;
// Around matched words in snippets: characters no page text holds.
constexpr char kOpen[] = "\x01";
constexpr char kClose[] = "\x02";

QString Html(const std::string& utf8) { return QString::fromStdString(utf8).toHtmlEscaped(); }

// The snippet as rich text, matched words in bold.
QString SnippetHtml(const std::string& snippet) {
  // Escaped before the markers are replaced, or the bold tags would be escaped too; the control
  // characters pass through escaping unchanged.
  QString html = Html(snippet);
  html.replace(QLatin1String(kOpen), QStringLiteral("<b>"));
  html.replace(QLatin1String(kClose), QStringLiteral("</b>"));
  return html;
}

// Gives the text between the first pair of markers: with them at bytes 4 and 9 it takes the 4
// bytes from 5. Empty when there is no pair, and OpenResult then falls back on the query.
QString FirstMatchedWord(const std::string& snippet) {
  const std::size_t open = snippet.find(kOpen);
  const std::size_t close = snippet.find(kClose, open == std::string::npos ? 0 : open);
  if (open == std::string::npos || close == std::string::npos) return {};
  return QString::fromStdString(snippet.substr(open + 1, close - open - 1));
}

QString RowHtml(const SearchHit& hit) {
  QString where = Html(hit.bookTitle);
  // The topic is left out when it only repeats the page's title.
  if (!hit.node.empty() && hit.node != hit.title) where += QStringLiteral(" — ") + Html(hit.node);
  // One arg() call with all three texts fills them in a single pass, so a %2 inside a title or
  // snippet stays plain text.
  return QStringLiteral("<b>%1</b><br><span style=\"color:#606060\">%2</span><br>%3")
      .arg(Html(hit.title), where, SnippetHtml(hit.snippet));
}

// A row's rich text laid out at the row's width.
class ResultDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem item = option;
    initStyleOption(&item, index);
    // initStyleOption has put the page's title here; with it cleared, the style draws the row's
    // background and selection, and the document goes on top.
    item.text.clear();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &item, painter, widget);
    QTextDocument document;
    Lay(document, option, index);
    QAbstractTextDocumentLayout::PaintContext context;
    const bool selected = option.state & QStyle::State_Selected;
    context.palette.setColor(QPalette::Text, option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
    painter->save();
    painter->translate(option.rect.topLeft() + QPoint(kMargin, kMargin));
    painter->setClipRect(QRect(QPoint(0, 0), option.rect.size()));
    document.documentLayout()->draw(painter, context);
    painter->restore();
  }

  // Lays the row out just as paint does, so the height reserved is the height drawn, plus 3 pixels
  // above and below.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QTextDocument document;
    Lay(document, option, index);
    return QSize(option.rect.width(), static_cast<int>(document.size().height()) + 2 * kMargin);
  }

 private:
  static constexpr int kMargin = 3;
  static void Lay(QTextDocument& document, const QStyleOptionViewItem& option, const QModelIndex& index) {
    document.setDefaultFont(option.font);
    document.setDocumentMargin(0);
    document.setHtml(index.data(SearchPanel::kHtmlRole).toString());
    // Without a width from the view, the widget's own is used, or 300 when there is no widget: 300
    // - 6 - 2 leaves 292 for the text, and 50 is the least.
    const int width = option.rect.width() > 0 ? option.rect.width() : (option.widget ? option.widget->width() : 300);
    document.setTextWidth(std::max(50, width - 2 * kMargin - 2));
  }
};

}  // namespace

// The hits as rows; the text exists only while a row is drawn or read.
class SearchResultModel final : public QAbstractListModel {
 public:
  SearchResultModel(const std::vector<SearchHit>& hits, QObject* parent) : QAbstractListModel(parent), hits_(hits) {}

  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(hits_.size());
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || static_cast<std::size_t>(index.row()) >= hits_.size()) return {};
    const SearchHit& hit = hits_[static_cast<std::size_t>(index.row())];
    switch (role) {
      case Qt::DisplayRole:
      case Qt::AccessibleTextRole:
        return QString::fromStdString(hit.title);
      case Qt::ToolTipRole:
        // A tool tip is read as rich text when it looks like markup: a
        // page's name would be.
        return Qt::convertFromPlainText(QString::fromStdString(hit.address), Qt::WhiteSpaceNoWrap);
      case SearchPanel::kHtmlRole:
        return RowHtml(hit);
      default:
        return {};
    }
  }
  // The hits changed under the model.
  void Reset() {
    // To be called after hits_ has changed. The whole list is replaced, so this is a reset and not
    // a series of row changes; it also clears the view's current row.
    beginResetModel();
    endResetModel();
  }

 private:
  // The panel's own vector, not a copy: it must outlive the model's use of it, and each change to
  // it needs a Reset().
  const std::vector<SearchHit>& hits_;
};

// Builds the widgets and their connections; there is no session yet, so a query typed now waits
// for StartIndexing. The catalogue path is made absolute here, so a later change of working
// directory doesn't alter the path that keys the index.
SearchPanel::SearchPanel(const TextList& index, const QString& catalogue, QWidget* parent)
    : QWidget(parent), index_(index), catalogue_(QFileInfo(catalogue).absoluteFilePath()) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(4, 4, 4, 4);
  editSearch = new QLineEdit(this);
  editSearch->setObjectName(QStringLiteral("editSearch"));
  editSearch->setClearButtonEnabled(true);
  editSearch->setPlaceholderText(QStringLiteral("Слова, \"фраза\", начало*, -исключить, или OR"));
  editSearch->setAccessibleName(QStringLiteral("Поиск по тексту"));
  listResults = new QListView(this);
  listResults->setObjectName(QStringLiteral("listResults"));
  listResults->setAccessibleName(QStringLiteral("Найденные страницы"));
  listResults->setWordWrap(true);
  // Rows differ in height with their snippets, so each is measured; Adjust lays them out again
  // when the width changes.
  listResults->setUniformItemSizes(false);
  listResults->setResizeMode(QListView::Adjust);
  listResults->setEditTriggers(QAbstractItemView::NoEditTriggers);
  listResults->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  model_ = new SearchResultModel(hits_, this);
  listResults->setModel(model_);
  listResults->setItemDelegate(new ResultDelegate(listResults));
  btnMore = new QPushButton(QStringLiteral("Показать ещё"), this);
  btnMore->setObjectName(QStringLiteral("btnMore"));
  btnMore->setAccessibleName(QStringLiteral("Показать ещё результаты"));
  btnMore->setAutoDefault(false);
  btnMore->hide();
  labelStatus = new QLabel(this);
  labelStatus->setObjectName(QStringLiteral("labelStatus"));
  labelStatus->setWordWrap(true);
  labelSuggestion = new QLabel(this);
  labelSuggestion->setObjectName(QStringLiteral("labelSuggestion"));
  labelSuggestion->setTextFormat(Qt::RichText);
  labelSuggestion->setWordWrap(true);
  labelSuggestion->hide();
  connect(labelSuggestion, &QLabel::linkActivated, this, [this](const QString& text) {
    editSearch->setText(text);
    // setText starts the timer through textChanged; stopping it makes the query run once, and at
    // once.
    debounce_->stop();
    RunQuery();
  });
  labelStatus->setTextFormat(Qt::PlainText);  // it may quote the index's messages
  barProgress = new QProgressBar(this);
  barProgress->setObjectName(QStringLiteral("barProgress"));
  barProgress->setTextVisible(false);
  barProgress->setMaximumHeight(10);
  barProgress->hide();
  column->addWidget(editSearch);
  column->addWidget(labelSuggestion);
  column->addWidget(listResults, 1);
  column->addWidget(btnMore);
  column->addWidget(labelStatus);
  column->addWidget(barProgress);

  debounce_ = new QTimer(this);
  debounce_->setSingleShot(true);
  debounce_->setInterval(kDebounceMs);
  connect(debounce_, &QTimer::timeout, this, [this] { RunQuery(); });
  // Each change restarts the 150 ms, so a query goes out only after a pause in typing.
  connect(editSearch, &QLineEdit::textChanged, this, [this] { debounce_->start(); });
  connect(listResults, &QListView::clicked, this, [this](const QModelIndex& at) { OpenResult(at.row()); });
  connect(btnMore, &QPushButton::clicked, this, [this] { ShowMore(); });
  editSearch->installEventFilter(this);
  listResults->installEventFilter(this);
  // Focus given to the panel, as Sidebar::Open gives it to its page, lands in the query box.
  setFocusProxy(editSearch);
}

SearchPanel::~SearchPanel() = default;

// Does nothing while a session exists; after Stop, another call makes a new one.
void SearchPanel::StartIndexing(bool update) {
  if (session_) return;
  SearchSession::Callbacks callbacks;
  QPointer<SearchPanel> self(this);
  // The session calls back on its own threads; the work is done here.
  callbacks.progress = [self](const IndexProgress& p) {
    // The report is captured by value, since the queued call runs after the session's callback may
    // have returned.
    QMetaObject::invokeMethod(self, [self, p] { if (self) self->ShowProgress(p); }, Qt::QueuedConnection);
  };
  callbacks.indexed = [self](const UpdateSummary& s) {
    QMetaObject::invokeMethod(self, [self, s] { if (self) self->Indexed(s); }, Qt::QueuedConnection);
  };
  callbacks.results = [self](const SearchResults& r) {
    QMetaObject::invokeMethod(self, [self, r] { if (self) self->ShowResults(r); }, Qt::QueuedConnection);
  };
  callbacks.failed = [self](const std::string& message) {
    const QString text = QString::fromStdString(message);
    QMetaObject::invokeMethod(self, [self, text] { if (self) self->IndexingFailed(text); }, Qt::QueuedConnection);
  };
  const std::string path = catalogue_.toStdString();
  session_ = std::make_unique<SearchSession>(index_, QFileInfo(catalogue_).absolutePath().toStdString(),
                                             LocateIndex(path, DefaultCacheRoot()),
                                             std::make_shared<ChmBookOpener>(), callbacks);
  labelStatus->setText(QStringLiteral("Индексирование…"));
  // A range of 0 to 0 shows a busy bar until ShowProgress knows the number of books.
  barProgress->setRange(0, 0);
  barProgress->show();
  session_->StartIndexing(update);
  // Text typed earlier found no session in RunQuery, so its query is sent now.
  if (editSearch->text().trimmed().size() >= kMinimumCharacters) RunQuery();
}

bool SearchPanel::Indexing() const { return session_ && session_->indexing(); }

// Destroying the session makes Indexing() false, so ShowProgress ignores reports still queued, and
// ShowMore and RunQuery send nothing more.
void SearchPanel::Stop() {
  session_.reset();
  barProgress->hide();
}

QString SearchPanel::MemoryNote() const {
  return session_ && session_->inMemory() ? QStringLiteral(" (индекс в памяти)") : QString();
}

// Starts the current text again from the first page. When the text is too short or there is no
// session, the list is emptied instead, and ticket_ 0 makes ShowResults drop an answer still on
// its way.
void SearchPanel::RunQuery() {
  const QString text = editSearch->text();
  wanted_ = kPage;
  if (text.trimmed().size() < kMinimumCharacters || !session_) {
    if (session_) session_->CancelQuery();
    ticket_ = 0;
    hits_.clear();
    model_->Reset();
    btnMore->hide();
    labelSuggestion->hide();
    // While indexing goes on, the line belongs to ShowProgress.
    if (!Indexing()) labelStatus->clear();
    return;
  }
  Ask(wanted_);
}

// Asks again for the whole list with a larger limit, 50 then 100 then 150; ShowResults replaces
// all the rows, not just the new ones.
void SearchPanel::ShowMore() {
  if (!session_ || ticket_ == 0) return;
  wanted_ += kPage;
  Ask(wanted_);
}

void SearchPanel::Ask(std::size_t limit) {
  SearchRequest request;
  request.text = editSearch->text().toStdString();
  // One more than shown tells whether there are more.
  request.limit = limit + 1;
  request.lastWordPrefix = true;
  // The markers that SnippetHtml and FirstMatchedWord look for; all three places must agree.
  request.open = kOpen;
  request.close = kClose;
  // The new ticket replaces the old one, which makes answers to earlier queries stale.
  ticket_ = session_->Query(std::move(request));
}

void SearchPanel::ShowResults(const SearchResults& results) {
  // An answer to an earlier query, overtaken while it was queued.
  if (results.ticket != ticket_) return;
  if (!results.error.empty()) {
    // The engine's words stay out of the window; tvd prints them.
    labelStatus->setText(QStringLiteral("Этот запрос не удалось выполнить. Измените его и попробуйте снова."));
    labelSuggestion->hide();
    return;
  }
  if (results.suggestion.empty()) {
    labelSuggestion->hide();
  } else {
    const QString better = QString::fromStdString(results.suggestion);
    labelSuggestion->setText(QStringLiteral("Возможно, вы имели в виду: <a href=\"%1\">%2</a>")
                                 .arg(better.toHtmlEscaped(), better.toHtmlEscaped()));
    labelSuggestion->show();
  }
  // More of the same query keeps the row the user was on.
  const int keep = wanted_ > kPage && listResults->currentIndex().isValid() ? listResults->currentIndex().row() : 0;
  hits_ = results.hits;
  // With 50 wanted, 51 were asked for: a 51st hit shows the button and is then cut off.
  const bool more = hits_.size() > wanted_;
  if (more) hits_.resize(wanted_);
  model_->Reset();
  // The new list may be shorter than the old, so the kept row is held to the last one.
  if (!hits_.empty()) listResults->setCurrentIndex(model_->index(std::min(keep, static_cast<int>(hits_.size()) - 1)));
  btnMore->setVisible(more);
  // One decimal below 10 ms, none from there on: 3.24 shows as 3.2 and 41.7 as 42.
  const QString time = QString::number(results.milliseconds, 'f', results.milliseconds < 10 ? 1 : 0);
  // The engine's total; never fewer than the rows shown (or one more, when more wait).
  const std::uint64_t total = std::max<std::uint64_t>(results.total.matches, hits_.size() + (more ? 1 : 0));
  // An estimate of 40 beside 50 rows with more waiting has been raised to 51 by now.
  const QString count = results.total.exact ? QString::number(total) : QStringLiteral("около %1").arg(total);
  labelStatus->setText(QStringLiteral("Найдено: %1 (%2 мс)").arg(count, time) + MemoryNote() + failures_);
}

void SearchPanel::ShowProgress(const IndexProgress& p) {
  // A report still queued when indexing ended would bring the bar back.
  if (!Indexing()) return;
  if (p.booksTotal == 0) return;
  // Each book counts 1000 steps whatever its length: with 1 of 4 books done and 50 of 200 pages
  // read, the bar stands at 1000 + 250 = 1250 of 4000.
  const int total = static_cast<int>(p.booksTotal) * 1000;
  const int done = static_cast<int>(p.booksDone) * 1000 +
                   (p.pagesTotal ? static_cast<int>(p.pagesDone * 1000 / p.pagesTotal) : 0);
  barProgress->setRange(0, total);
  barProgress->setValue(std::min(done, total));
  barProgress->show();
  // A live query keeps its own result on the line, and only the bar moves.
  if (ticket_ == 0) {
    labelStatus->setText(QStringLiteral("Индексирование: книга %1 из %2, страница %3 из %4")
                             .arg(std::min(p.booksDone + 1, p.booksTotal))
                             .arg(p.booksTotal)
                             .arg(p.pagesDone)
                             .arg(p.pagesTotal) +
                         MemoryNote());
  }
}

// The session stays, so queries can still be sent; the message itself goes into the tool tip.
void SearchPanel::IndexingFailed(const QString& message) {
  barProgress->hide();
  labelStatus->setText(QStringLiteral("Индексирование не удалось; поиск идёт по уже готовым книгам."));
  labelStatus->setToolTip(message);
}

void SearchPanel::Indexed(const UpdateSummary& summary) {
  barProgress->hide();
  std::size_t failed = 0;
  QStringList books;
  for (const PageFailures& f : summary.pageFailures) {
    failed += f.count;
    books << QString::fromStdString(f.book);
  }
  // Built afresh for each summary: entries of 3 and 2 pages give 5, with both books named. It is
  // set before the query below is repeated, because ShowResults appends it to the status line.
  failures_ = failed == 0 ? QString()
                          : QStringLiteral("; не проиндексировано страниц: %1 (%2)").arg(failed).arg(books.join(QStringLiteral(", ")));
  if (summary.booksFailed > 0) failures_ += QStringLiteral("; не прочитано книг: %1").arg(summary.booksFailed);
  if (!summary.cacheProblem.empty()) labelStatus->setToolTip(QString::fromStdString(summary.cacheProblem));
  // The answer to the repeated query will write the status line, so the totals are shown only when
  // no query is live.
  if (ticket_ != 0) {
    RunQuery();  // the books indexed since may hold more
    return;
  }
  labelStatus->setText(QStringLiteral("Книг: %1, страниц: %2").arg(summary.totals.books).arg(summary.totals.pages) +
                       MemoryNote() + failures_);
}

// Turns away -1, the row of an invalid index, so eventFilter can pass the current row without
// checking that there is one.
void SearchPanel::OpenResult(int row) {
  if (row < 0 || row >= static_cast<int>(hits_.size())) return;
  const SearchHit& hit = hits_[static_cast<std::size_t>(row)];
  QString word = FirstMatchedWord(hit.snippet);
  // Matched in the title only: the first word of the query.
  if (word.isEmpty()) word = QString::fromStdString(FirstQueryWord(editSearch->text().toStdString()));
  if (onOpen) onOpen(hit, word);
}

// Sees the keys of the query box and the list before they do. Returning true keeps a key from the
// widget; what isn't handled here, such as ordinary typing, goes on to it.
bool SearchPanel::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
  const auto* key = static_cast<QKeyEvent*>(event);
  const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
  if (watched == editSearch) {
    if (enter) {
      if (debounce_->isActive()) {
        debounce_->stop();
        RunQuery();
      }
      OpenResult(listResults->currentIndex().row());
      return true;
    }
    // With no hits the key is left to the query box, so the focus doesn't move to an empty list.
    if (key->key() == Qt::Key_Down && !hits_.empty()) {
      listResults->setFocus();
      return true;
    }
    if (key->key() == Qt::Key_Escape) {
      if (onClose) onClose();
      return true;
    }
  } else if (watched == listResults) {
    if (enter) {
      OpenResult(listResults->currentIndex().row());
      return true;
    }
    if (key->key() == Qt::Key_Escape) {
      editSearch->setFocus();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace tv
