// The full-text search panel in the real main window, over search.chm
// (compiled by chmcmd) and, for quitting while indexing, Debian's lcl.chm.
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QWebEngineFindTextResult>
#include <QWebEnginePage>

#include "ErrorBox.h"
#include "MainForm.h"
#include "SearchPanel.h"
#include "Sidebar.h"
#include "TopicTree.h"
#include "TopicView.h"
#include "RealBooks.h"
#include "support/TestMain.h"
#include "support/Waits.h"

using tvtest::MakeMainForm;
using tvtest::WorkFolder;
using tvtest::WriteCatalogue;

namespace {

QString SelectedText(const tv::TMainForm& form) {
  const QModelIndexList selected = form.TreeView->selectionModel()->selectedIndexes();
  return selected.isEmpty() ? QString() : selected.front().data().toString();
}

// Types text one key at a time, Cyrillic too (QTest::keyClicks takes ASCII).
void Type(QWidget* widget, const QString& text) {
  for (const QChar c : text)
    QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

void WriteSearchCatalogue() {
  WriteCatalogue("Main.tvd", {"v1"}, {"Процессоры=search.chm::/cp1251.htm", "Блок питания=search.chm::/notitle.htm"},
                 {"Книга", "\tПроцессоры", "\tБлок питания"});
}

// The answers the panel shows, one per query it runs: each clears the list
// first, as does a query too short to ask.
class Answers final {
 public:
  explicit Answers(const tv::SearchPanel& panel)
      : panel_(panel), cleared_(panel.listResults->model(), &QAbstractItemModel::modelReset) {}
  // Waits for the answer to what was typed since the last wait: the list
  // shown again, or a failure in the status line.
  bool Wait() {
    const bool came = tvtest::WaitUntil([&] {
      return !cleared_.isEmpty() || panel_.labelStatus->text().startsWith(QStringLiteral("Ошибка поиска"));
    });
    if (!came) qWarning("no answer; the status says \"%s\"", qPrintable(panel_.labelStatus->text()));
    cleared_.clear();
    return came;
  }

 private:
  const tv::SearchPanel& panel_;
  QSignalSpy cleared_;
};

// A shown window with the search panel open and the index built.
std::unique_ptr<tv::TMainForm> OpenSearch() {
  auto form = MakeMainForm();
  form->show();
  form->activateWindow();
  if (!QTest::qWaitForWindowActive(form.get())) return nullptr;
  QTest::keyClick(form.get(), Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
  if (form->SideBar->currentIndex() != tv::Sidebar::Search) return nullptr;
  // Until the panel has shown the end: an end that came later would ask
  // the query of the moment again, an answer no test asked for.
  if (!tvtest::WaitUntil([&] {
        return !form->Search->Indexing() && form->Search->labelStatus->text().startsWith(QStringLiteral("Книг: "));
      }))
    return nullptr;
  return form;
}

// search.chm and its catalogue in a working folder of their own, shown as
// OpenSearch shows them (form is null when that failed).
struct SearchWindow {
  WorkFolder folder;
  std::unique_ptr<tv::TMainForm> form;

  SearchWindow() {
    folder.CopyFixture("search.chm");
    WriteSearchCatalogue();
    form = OpenSearch();
  }
};

}  // namespace

class TestSearchPanel final : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { qputenv("XDG_CACHE_HOME", cache_.path().toLocal8Bit()); }
  void init() { tvtest::ClearSettings(); }

  void menuAndPanel() {
    WorkFolder folder;
    WriteSearchCatalogue();
    auto form = MakeMainForm();
    QCOMPARE(form->SearchMenu->title(), QStringLiteral("По&иск"));
    QCOMPARE(form->SearchText->text(), QStringLiteral("Поиск по тексту"));
    QCOMPARE(form->SearchText->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+F")));
    const QList<QAction*> bar = form->MainMenu->actions();
    QCOMPARE(bar.indexOf(form->SearchMenu->menuAction()), bar.indexOf(form->N1->menuAction()) + 1);
    QCOMPARE(bar.indexOf(form->About), bar.indexOf(form->SearchMenu->menuAction()) + 2);  // «Вид» between
    QCOMPARE(form->SideBar->currentIndex(), tv::Sidebar::Contents);
    QCOMPARE(form->SideBar->tabText(tv::Sidebar::Search), QStringLiteral("Поиск"));

    form->show();
    form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    QVERIFY(form->Search->isHidden());
    // The panel opens in its tab of the sidebar; the page keeps its width.
    const QRect page(form->Info->mapTo(form.get(), QPoint(0, 0)), form->Info->size());
    QTest::keyClick(form.get(), Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(form->SideBar->currentIndex(), tv::Sidebar::Search);
    QVERIFY(form->Search->isVisible());
    QVERIFY(tvtest::WaitUntil([&] { return form->Search->editSearch->hasFocus(); }));
    QCOMPARE(QRect(form->Info->mapTo(form.get(), QPoint(0, 0)), form->Info->size()), page);
  }

  void searchAsYouTypeAndOpen() {
    SearchWindow window;
    QVERIFY(window.form);
    auto& form = window.form;
    tv::SearchPanel& panel = *form->Search;
    QVERIFY2(tvtest::WaitUntil([&] { return panel.labelStatus->text().startsWith(QStringLiteral("Книг: 1, страниц: 5")); }),
             qPrintable(panel.labelStatus->text()));
    Answers answers(panel);

    // Two characters ask for nothing (though "пр" begins "процессорах");
    // the third starts the search, the last word a prefix.
    Type(panel.editSearch, QStringLiteral("пр"));
    QVERIFY(answers.Wait());
    QCOMPARE(panel.listResults->model()->rowCount(), 0);
    QVERIFY(panel.Hits().empty());
    QVERIFY2(!panel.labelStatus->text().startsWith(QStringLiteral("Найдено")), qPrintable(panel.labelStatus->text()));
    Type(panel.editSearch, QStringLiteral("оцессора"));
    QVERIFY(answers.Wait());
    QCOMPARE(panel.listResults->model()->rowCount(), 1);
    QVERIFY2(panel.labelStatus->text().startsWith(QStringLiteral("Найдено: 1 (")), qPrintable(panel.labelStatus->text()));
    QVERIFY(panel.btnMore->isHidden());
    QCOMPARE(panel.Hits()[0].title, std::string("Процессоры"));
    QCOMPARE(panel.Hits()[0].node, std::string("Процессоры"));
    // One model row per hit, drawn by the delegate from its rich text.
    QVERIFY(panel.listResults->findChildren<QLabel*>().isEmpty());
    const QString row = panel.listResults->model()->index(0, 0).data(tv::SearchPanel::kHtmlRole).toString();
    QVERIFY2(row.contains(QStringLiteral("<b>процессорах</b>")), qPrintable(row));
    QVERIFY(row.contains(QStringLiteral("Поиск: тестовая книга")));
    QVERIFY(panel.listResults->visualRect(panel.listResults->model()->index(0, 0)).height() >
            3 * panel.fontMetrics().height());

    QSignalSpy found(form->Info->page(), &QWebEnginePage::findTextFinished);
    tvtest::PageLoads loads(*form->Info);
    QTest::keyClick(panel.editSearch, Qt::Key_Return);
    QCOMPARE(form->Info->address(), QStringLiteral("ms-its:search.chm::/cp1251.htm"));
    QCOMPARE(SelectedText(*form), QStringLiteral("Процессоры"));
    QVERIFY(loads.WaitForTitle(QStringLiteral("Процессоры")));
    QVERIFY(tvtest::WaitUntil([&] { return !found.isEmpty(); }));
    QVERIFY(found.front().front().value<QWebEngineFindTextResult>().numberOfMatches() >= 1);
  }

  void untitledPageAndClick() {
    SearchWindow window;
    QVERIFY(window.form);
    auto& form = window.form;
    tv::SearchPanel& panel = *form->Search;
    Answers answers(panel);
    Type(panel.editSearch, QStringLiteral("блок питания"));
    QVERIFY(answers.Wait());
    QCOMPARE(panel.listResults->model()->rowCount(), 1);
    QCOMPARE(panel.Hits()[0].title, std::string("Блок питания"));
    QTest::mouseClick(panel.listResults->viewport(), Qt::LeftButton, {},
                      panel.listResults->visualRect(panel.listResults->model()->index(0, 0)).center());
    QCOMPARE(form->Info->address(), QStringLiteral("ms-its:search.chm::/notitle.htm"));
    QCOMPARE(SelectedText(*form), QStringLiteral("Блок питания"));
  }

  void escapeThenClose() {
    SearchWindow window;
    QVERIFY(window.form);
    auto& form = window.form;
    tv::SearchPanel& panel = *form->Search;
    Answers answers(panel);
    Type(panel.editSearch, QStringLiteral("cards"));
    QVERIFY(answers.Wait());
    QCOMPARE(panel.listResults->model()->rowCount(), 1);
    QTest::keyClick(panel.editSearch, Qt::Key_Down);
    QVERIFY(panel.listResults->hasFocus());
    QTest::keyClick(panel.listResults, Qt::Key_Escape);
    QVERIFY(panel.editSearch->hasFocus());
    QVERIFY(panel.isVisible());
    QTest::keyClick(panel.editSearch, Qt::Key_Escape);
    QCOMPARE(form->SideBar->currentIndex(), tv::Sidebar::Contents);
    QVERIFY(panel.isHidden());
  }

  // A fresh window per query: a query's answer comes twice (first hits,
  // then ranked), and a late one would pass for the next query's.
  void strayQuotesAndOperators_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("count");
    QTest::newRow("unclosed quote") << QStringLiteral("\"cards") << 1;
    // A bare OR that joins nothing is the word "or" (here the last word, a
    // prefix), which utf8.htm lacks: a plain answer, no error.
    QTest::newRow("OR at the end") << QStringLiteral("cards OR") << 0;
    QTest::newRow("lone minus signs and star") << QStringLiteral("-- cards *") << 1;
    QTest::newRow("unclosed bracket") << QStringLiteral("(cards") << 1;
  }

  void suggestionForAMisspelledWord() {
    SearchWindow window;
    QVERIFY(window.form);
    tv::SearchPanel& panel = *window.form->Search;
    Type(panel.editSearch, QStringLiteral("cardz"));
    QVERIFY(tvtest::WaitUntil([&] { return panel.labelSuggestion->isVisible(); }));
    QVERIFY2(panel.labelSuggestion->text().startsWith(QStringLiteral("Возможно, вы имели в виду: ")),
             qPrintable(panel.labelSuggestion->text()));
    QCOMPARE(panel.listResults->model()->rowCount(), 0);
    panel.editSearch->clear();
    Type(panel.editSearch, QStringLiteral("cards"));
    // Only the answer to "cards" holds a row.
    QVERIFY(tvtest::WaitUntil([&] { return panel.listResults->model()->rowCount() == 1; }));
    QVERIFY(panel.labelSuggestion->isHidden());
  }

  void strayQuotesAndOperators() {
    QFETCH(QString, text);
    QFETCH(int, count);
    SearchWindow window;
    QVERIFY(window.form);
    tv::SearchPanel& panel = *window.form->Search;
    Answers answers(panel);
    Type(panel.editSearch, text);
    QVERIFY(answers.Wait());
    QVERIFY2(panel.labelStatus->text().startsWith(QStringLiteral("Найдено: %1 (").arg(count)),
             qPrintable(panel.labelStatus->text()));
  }

  void markupInNamesShowsAsText() {
    // A book whose name is markup: the result's tool tip shows it as it is.
    WorkFolder folder;
    const QString book = QStringLiteral("<font size=7 color=red>Big.chm");
    QVERIFY(QFile::copy(QStringLiteral(TORVANE_BUILD_DIR "/tests/fixtures/search.chm"), folder.File(book)));
    WriteCatalogue("Main.tvd", {"v1"}, {QStringLiteral("Процессоры=") + book + QStringLiteral("::/cp1251.htm")},
                   {"Процессоры"});
    auto form = OpenSearch();
    QVERIFY(form);
    tv::SearchPanel& panel = *form->Search;
    Answers answers(panel);
    Type(panel.editSearch, QStringLiteral("процессорах"));
    QVERIFY(answers.Wait());
    QCOMPARE(panel.listResults->model()->rowCount(), 1);
    const QString address = QStringLiteral("ms-its:") + book + QStringLiteral("::/cp1251.htm");
    const QString tip = panel.listResults->model()->index(0, 0).data(Qt::ToolTipRole).toString();
    QTextDocument shown;
    shown.setHtml(tip);
    QCOMPARE(Qt::mightBeRichText(tip) ? shown.toPlainText() : tip, address);
    QCOMPARE(panel.labelStatus->textFormat(), Qt::PlainText);

    // An error box quoting such a name.
    tvtest::MessageCatcher catcher;
    const QString message = QStringLiteral("Cannot open \"") + book + QStringLiteral("\": <b>damaged</b>");
    tv::ShowErrorBox(message);
    QCOMPARE(catcher.messages().size(), 1);
    QCOMPARE(catcher.messages()[0].text, message);
    QCOMPARE(catcher.messages()[0].format, Qt::PlainText);
  }

  void settingsOfTheirOwn() {
    WorkFolder folder;
    WriteSearchCatalogue();
    {
      auto form = MakeMainForm();
      form->show();
      QVERIFY(QTest::qWaitForWindowExposed(form.get()));
      form->SearchText->trigger();
    }
    const QMap<QString, QString> stored = tvtest::StoredSettings();
    QCOMPARE(stored.value(QStringLiteral("Sidebar/Tab")), QStringLiteral("2"));
    for (const QString& key : stored.keys()) {
      if (key.startsWith(QStringLiteral("Sidebar/"))) continue;
      QVERIFY2(QStringList({"LeftPos", "TopPos", "Width", "Height", "State", "TreeWidth"}).contains(key),
               qPrintable(key));
    }
    auto form = MakeMainForm();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    QCOMPARE(form->SideBar->currentIndex(), tv::Sidebar::Search);
    QVERIFY(form->Search->isVisible());
  }

  void moreThanFifty() {
    WorkFolder folder;
    folder.CopyFixture("many.chm");
    WriteCatalogue("Main.tvd", {"v1"}, {"Страницы=many.chm::/pages/page1.htm"}, {"Страницы"});
    auto form = OpenSearch();
    QVERIFY(form);
    tv::SearchPanel& panel = *form->Search;
    Answers answers(panel);
    Type(panel.editSearch, QStringLiteral("page"));
    QVERIFY(answers.Wait());
    QCOMPARE(panel.listResults->model()->rowCount(), 50);
    QVERIFY2(panel.labelStatus->text().startsWith(QStringLiteral("Найдено: 400 (")),
             qPrintable(panel.labelStatus->text()));
    QVERIFY(panel.btnMore->isVisible());
    QTest::mouseClick(panel.btnMore, Qt::LeftButton);
    // The first query's ranked answer may still come: only the second
    // query's holds 100.
    QVERIFY2(tvtest::WaitUntil([&] { return panel.listResults->model()->rowCount() == 100; }),
             qPrintable(panel.labelStatus->text()));
    // The total stays the book's 400 pages however many rows show.
    QVERIFY2(panel.labelStatus->text().startsWith(QStringLiteral("Найдено: 400 (")),
             qPrintable(panel.labelStatus->text()));
  }

  // Closing the window stops the indexing where it is; the book left
  // unfinished is indexed again at the next start. (Nothing here waits for
  // the first progress: with one extractor, a loaded 2-core machine takes
  // over a minute to the first page of lcl.chm.)
  void quitWhileIndexing() {
    QVERIFY2(tvtest::Missing(tvtest::kLcl).empty(), tvtest::Missing(tvtest::kLcl).c_str());
    const QString lcl = QString::fromUtf8(tvtest::kLcl.path);
    WorkFolder folder;
    WriteCatalogue("Main.tvd", {"v1"}, {QStringLiteral("LCL=") + lcl + QStringLiteral("::/index.html")}, {"LCL"});
    auto form = MakeMainForm();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    form->SearchText->trigger();
    QVERIFY(tvtest::WaitUntil([&] { return form->Search->Indexing(); }));
    QVERIFY(form->Search->barProgress->isVisible());
    // The GUI thread stays free: a query answers while the book is written.
    {
      Answers answers(*form->Search);
      Type(form->Search->editSearch, QStringLiteral("tbutton"));
      QVERIFY(answers.Wait());
    }
    QVERIFY2(form->Search->labelStatus->text().startsWith(QStringLiteral("Найдено: ")),
             qPrintable(form->Search->labelStatus->text()));
    QVERIFY(form->Search->Indexing());

    QElapsedTimer quit;
    quit.start();
    form->Search->Stop();
    const qint64 stop = quit.elapsed();
    QVERIFY(!form->Search->Indexing());
    QVERIFY(form->Search->barProgress->isHidden());
    form.reset();
    qInfo("quitting during indexing: search stopped in %lld ms, window gone in %lld ms", static_cast<long long>(stop),
          static_cast<long long>(quit.elapsed()));

    // The next start finds the book unfinished and indexes it again: still
    // at it when a query has been answered. Counted as done, it would have
    // had nothing to do, done in a moment.
    form = MakeMainForm();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    form->SearchText->trigger();
    Answers answers(*form->Search);
    Type(form->Search->editSearch, QStringLiteral("tbutton"));
    QVERIFY(answers.Wait());
    QVERIFY2(form->Search->Indexing(), qPrintable(form->Search->labelStatus->text()));
  }

 private:
  QTemporaryDir cache_;
};

TORVANE_GUI_TEST_MAIN(TestSearchPanel)
#include "tst_searchpanel.moc"
