// The reader's tools in the real main window over cpu.chm: the sidebar's
// tabs, the keyword index, find in page, printing and PDF, bookmarks, the
// tree following the page, keyboard and zoom, Russian menus of the page.
#include <QAbstractItemModel>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTabBar>
#include <QTemporaryDir>
#include <QWebEngineFindTextResult>
#include <QWebEnginePage>
#include <functional>

#include "BookmarksPanel.h"
#include "FindBar.h"
#include "IndexPanel.h"
#include "KeywordIndex.h"
#include "MainForm.h"
#include "PagePrint.h"
#include "SearchIndex.h"
#include "Sidebar.h"
#include "TopicTree.h"
#include "TopicView.h"
#include "TreeModel.h"
#include "support/TestMain.h"
#include "support/Waits.h"

using tvtest::MakeMainForm;
using tvtest::MessageCatcher;
using tvtest::WaitUntil;
using tvtest::WorkFolder;
using tvtest::WriteCatalogue;

namespace {

// Two nodes show p4.htm; sorted, the one under «Другое» comes first.
// «Ядро» has a page but no node; «Кэш» has two pages.
void WriteReaderCatalogue() {
  // Six keyword lines make five index entries, since «Кэш» and «кэш» differ only in case. «Без
  // страницы» has no address at all. A leading tab puts a node under the last one without a tab,
  // so «Pentium» occurs under both «Книга» and «Другое».
  WriteCatalogue("Main.tvd", {"v1"},
                 {"Процессоры=cpu.chm::/index.htm", "Pentium=cpu.chm::/p4.htm", "Ядро=cpu.chm::/sub/core.htm",
                  "Кэш=cpu.chm::/p4.htm", "кэш=cpu.chm::/index.htm", "Без страницы="},
                 {"Книга", "\tПроцессоры", "\tPentium", "Другое", "\tPentium"});
}

// Shortcuts and keyboard focus work only in an active window, so the form is activated and waited
// for. Null tells the caller that this failed; the tests check it with QVERIFY before they use the
// form.
std::unique_ptr<tv::TMainForm> ShowForm() {
  auto form = MakeMainForm();
  form->show();
  form->activateWindow();
  if (!QTest::qWaitForWindowActive(form.get())) return nullptr;
  return form;
}

// The folder is declared before the form, so it is destroyed after it: the form's exit still finds
// its files. The constructor puts the book and the catalogue in place before the form is made, and
// leaves form null when the window does not become active.
struct ReaderWindow {
  WorkFolder folder;
  std::unique_ptr<tv::TMainForm> form;
  ReaderWindow() {
    folder.CopyFixture("cpu.chm");
    WriteReaderCatalogue();
    form = ShowForm();
  }
};

// An invalid index stands for no selection.
QModelIndex Selected(const tv::TMainForm& form) {
  const QModelIndexList selected = form.TreeView->selectionModel()->selectedIndexes();
  return selected.isEmpty() ? QModelIndex() : selected.front();
}

// The selected node as "PARENT/TEXT".
QString SelectedPath(const tv::TMainForm& form) {
  const QModelIndex at = Selected(form);
  if (!at.isValid()) return {};
  // A top node has an invalid parent, whose text is empty, so «Книга» itself gives "/Книга". An
  // empty string means that nothing is selected.
  return at.parent().data().toString() + QLatin1Char('/') + at.data().toString();
}

// Loading goes on after Navigate returns; the arrival of the expected title is the sign that the
// page is there.
bool Show(tv::TMainForm& form, const QString& address, const QString& title) {
  form.Info->Navigate(address);
  return tvtest::WaitForTitle(*form.Info, title);
}

// Each character travels as the event's text with no key code, so Cyrillic letters arrive the same
// way as Latin ones. They come one by one, and a box that reacts to each change sees every prefix.
void Type(QWidget* widget, const QString& text) {
  for (const QChar c : text)
    QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

// Acts on the first modal window of type T that shows (from a timer, as
// the window runs its own loop); act may wait itself.
template <typename T>
void WhenModal(std::function<void(T*)> act) {
  // The timer lives on the heap because this function returns before the window shows. Call it
  // before the action that opens the window: that action may not return until the window is
  // closed.
  auto* timer = new QTimer;
  timer->setInterval(20);
  QObject::connect(timer, &QTimer::timeout, [timer, act] {
    // A modal window of another type gives null here, and the timer keeps ticking.
    auto* window = qobject_cast<T*>(QApplication::activeModalWidget());
    if (!window) return;
    // Stopped before act runs, since act may turn the event loop itself and the next tick would
    // call it a second time. The deletion is deferred because this code runs inside the timer's
    // own signal.
    timer->stop();
    timer->deleteLater();
    act(window);
  });
  timer->start();
}

// Top rows only, first column, in the order the model shows them.
QStringList Rows(const QAbstractItemModel& model) {
  QStringList rows;
  for (int i = 0; i < model.rowCount(); ++i) rows.append(model.index(i, 0).data().toString());
  return rows;
}

}  // namespace

// Drives the main form with keys, clicks and direct calls, and checks what its parts then show.
// Most answers of the browser and the tree come later through the event loop, hence the many
// waits. To test what lasts across runs, a test resets window.form, which ends that run, and calls
// ShowForm again in the same folder.
class TestReader final : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    // Set before the first form is made, so that the standard data and cache paths lead into the
    // temporary folder and not into the user's own.
    qputenv("XDG_DATA_HOME", data_.path().toLocal8Bit());
    qputenv("XDG_CACHE_HOME", data_.filePath(QStringLiteral("cache")).toLocal8Bit());
  }
  void init() {
    tvtest::ClearSettings();
    // The data folder is shared by all the tests here, so what one test left is removed before the
    // next begins.
    QDir(data_.filePath(QStringLiteral("Quillfen"))).removeRecursively();
  }

  void sidebarTabs() {
    ReaderWindow window;
    QVERIFY(window.form);
    tv::TMainForm& form = *window.form;
    tv::Sidebar& bar = *form.SideBar;
    QCOMPARE(bar.count(), 4);
    QCOMPARE(bar.tabText(0), QStringLiteral("Содержание"));
    QCOMPARE(bar.tabText(1), QStringLiteral("Указатель"));
    QCOMPARE(bar.tabText(2), QStringLiteral("Поиск"));
    QCOMPARE(bar.tabText(3), QStringLiteral("Закладки"));
    QCOMPARE(bar.currentWidget(), static_cast<QWidget*>(form.TreeView));
    // With the tabs below, the tree has the full width of the sidebar: both are 289. Tabs at the
    // side would take some of it.
    QCOMPARE(bar.tabPosition(), QTabWidget::South);
    QCOMPARE(bar.width(), 289);
    QCOMPARE(form.TreeView->width(), 289);

    // Each tab's shortcut, from anywhere in the window.
    form.editFind->setFocus();
    QTest::keyClick(&form, Qt::Key_I, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(bar.currentIndex(), tv::Sidebar::Index);
    // The shortcut also moves the focus into the panel, which may take a turn of the event loop.
    QVERIFY(WaitUntil([&] { return form.Index->editKeyword->hasFocus(); }));
    QTest::keyClick(&form, Qt::Key_B, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(bar.currentIndex(), tv::Sidebar::Bookmarks);
    QTest::keyClick(&form, Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(bar.currentIndex(), tv::Sidebar::Search);
    QTest::keyClick(&form, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(bar.currentIndex(), tv::Sidebar::Contents);
    QVERIFY(WaitUntil([&] { return form.TreeView->hasFocus(); }));
    for (int i = 0; i < 4; ++i) QVERIFY(form.ViewMenu->actions().contains(bar.TabAction(static_cast<tv::Sidebar::Tab>(i))));

    // The chosen tab comes back; the contents tab, never chosen, is not written.
    QTest::keyClick(&form, Qt::Key_I, Qt::ControlModifier | Qt::ShiftModifier);
    // The exit writes the chosen tab; the "1" checked next is the position of the index tab.
    window.form.reset();
    QCOMPARE(tvtest::StoredSettings().value(QStringLiteral("Sidebar/Tab")), QStringLiteral("1"));
    window.form = ShowForm();
    QVERIFY(window.form);
    QCOMPARE(window.form->SideBar->currentIndex(), tv::Sidebar::Index);
    // The form goes before the settings are written by hand, or its exit would write its own
    // values afterwards.
    window.form.reset();

    // A search panel left open by the version before the tabs opens its tab.
    tvtest::WriteSettingsText(QStringLiteral("[SearchPanel]\nVisible=true\nWidth=300\n"));
    window.form = ShowForm();
    QVERIFY(window.form);
    QCOMPARE(window.form->SideBar->currentIndex(), tv::Sidebar::Search);
  }

  void indexJumpsAndOpens() {
    ReaderWindow window;
    QVERIFY(window.form);
    tv::TMainForm& form = *window.form;
    tv::IndexPanel& index = *form.Index;
    form.SideBar->Open(tv::Sidebar::Index);
    // The order ignores case and puts Latin before Cyrillic, so «кэш» stands between «Без
    // страницы» and «Процессоры». The two spellings share one row, shown in the later one.
    QCOMPARE(Rows(*index.listKeywords->model()),
             QStringList({"Pentium", "Без страницы", "кэш", "Процессоры", "Ядро"}));
    const auto current = [&] { return index.listKeywords->currentIndex().data().toString(); };
    // The typed text is matched with the beginning of a keyword, and case does not count: «пРо»
    // finds «Процессоры».
    Type(index.editKeyword, QStringLiteral("пРо"));
    QCOMPARE(current(), QStringLiteral("Процессоры"));
    index.editKeyword->clear();
    Type(index.editKeyword, QStringLiteral("PEN"));
    QCOMPARE(current(), QStringLiteral("Pentium"));
    QTest::keyClick(index.editKeyword, Qt::Key_Down);  // the list moves, the box keeps the focus
    QCOMPARE(current(), QStringLiteral("Без страницы"));
    QVERIFY(index.editKeyword->hasFocus());
    // Back up to «Pentium», the row that Enter opens below.
    QTest::keyClick(index.editKeyword, Qt::Key_Up);

    // Enter shows the page, and the tree follows it to the first node.
    QSignalSpy title(form.Info, &QWebEngineView::titleChanged);
    QTest::keyClick(index.editKeyword, Qt::Key_Return);
    // The address changes within the key press; the title and the tree's selection follow later
    // and have to be waited for.
    QCOMPARE(form.Info->address(), QStringLiteral("ms-its:cpu.chm::/p4.htm"));
    QVERIFY(tvtest::WaitForTitle(*form.Info, QStringLiteral("Pentium 4")));
    QVERIFY(WaitUntil([&] { return SelectedPath(form) == QStringLiteral("Другое/Pentium"); }));

    // A double click on «Ядро», a page no node shows: the selection stays.
    const QModelIndex core = index.listKeywords->model()->index(4, 0);
    const QRect rect = index.listKeywords->visualRect(core);
    // An item view accepts a double click only on the row it last saw pressed, so a single click
    // goes first.
    QTest::mouseClick(index.listKeywords->viewport(), Qt::LeftButton, {}, rect.center());
    QTest::mouseDClick(index.listKeywords->viewport(), Qt::LeftButton, {}, rect.center());
    QVERIFY2(WaitUntil([&] { return form.Info->address() == QStringLiteral("ms-its:cpu.chm::/sub/core.htm"); }),
             qPrintable(form.Info->address()));
    // Waits until the old page's title is gone, so that the tree has had its chance to follow
    // before the selection is found unchanged.
    QVERIFY(WaitUntil([&] { return !form.Info->title().contains(QLatin1String("Pentium")); }));
    QCOMPARE(SelectedPath(form), QStringLiteral("Другое/Pentium"));
  }

  void indexAsksWhichOfSeveralPages() {
    ReaderWindow window;
    QVERIFY(window.form);
    tv::TMainForm& form = *window.form;
    tv::IndexPanel& index = *form.Index;
    form.SideBar->Open(tv::Sidebar::Index);
    Type(index.editKeyword, QStringLiteral("кэ"));
    QStringList rows;
    QString caption;
    // Set up before Enter is pressed: the dialog runs its own loop inside that key press, which
    // returns only after the dialog is closed. By then rows and caption are filled in.
    WhenModal<QDialog>([&](QDialog* dialog) {
      caption = dialog->windowTitle();
      auto* list = dialog->findChild<QListWidget*>(QStringLiteral("listTopics"));
      // Without the list the dialog is closed at once; left open, it would hold the test up.
      if (!list) return dialog->reject();
      for (int i = 0; i < list->count(); ++i) rows.append(list->item(i)->text());
      // Down goes from the first row, «Процессоры», to the second, «Pentium 4», so Enter must open
      // p4.htm.
      QTest::keyClick(list, Qt::Key_Down);
      QTest::keyClick(list, Qt::Key_Return);
    });
    QTest::keyClick(index.editKeyword, Qt::Key_Return);
    QCOMPARE(caption, QStringLiteral("Найденные разделы"));
    QCOMPARE(rows, QStringList({"Процессоры", "Pentium 4"}));  // named by the pages' titles
    QCOMPARE(form.Info->address(), QStringLiteral("ms-its:cpu.chm::/p4.htm"));
  }

  void treeFollowsLinksAndHistory() {
    ReaderWindow window;
    QVERIFY(window.form);
    tv::TMainForm& form = *window.form;
    const QModelIndex processors = tvtest::FindNode(form, QStringLiteral("Процессоры"));
    // A row scrolled out of view or under a closed parent has no usable rectangle to click, so it
    // is brought into view first.
    form.TreeView->scrollTo(processors);
    QTest::mouseClick(form.TreeView->viewport(), Qt::LeftButton, {}, form.TreeView->visualRect(processors).center());
    QVERIFY(tvtest::WaitForTitle(*form.Info, QStringLiteral("Процессоры")));
    QCOMPARE(SelectedPath(form), QStringLiteral("Книга/Процессоры"));

    QVERIFY(tvtest::ClickElement(*form.Info, QStringLiteral("to-p4")));
    QVERIFY(tvtest::WaitForTitle(*form.Info, QStringLiteral("Pentium 4")));
    // Two nodes show p4.htm and neither is selected, so the tree takes the first in sorted order,
    // the one under «Другое».
    QVERIFY(WaitUntil([&] { return SelectedPath(form) == QStringLiteral("Другое/Pentium"); }));
    QCOMPARE(form.Info->address(), QStringLiteral("ms-its:cpu.chm::/p4.htm"));  // not shown again elsewhere

    // Going back and forward must move the selection just as a link does.
    QTest::keyClick(&form, Qt::Key_Left, Qt::AltModifier);
    QVERIFY(tvtest::WaitForTitle(*form.Info, QStringLiteral("Процессоры")));
    QVERIFY(WaitUntil([&] { return SelectedPath(form) == QStringLiteral("Книга/Процессоры"); }));
    QTest::keyClick(&form, Qt::Key_Right, Qt::AltModifier);
    QVERIFY(tvtest::WaitForTitle(*form.Info, QStringLiteral("Pentium 4")));
    QVERIFY(WaitUntil([&] { return SelectedPath(form) == QStringLiteral("Другое/Pentium"); }));

    // The selected node keeps the selection when it shows the page itself.
    const QModelIndex book = tvtest::FindNode(form, QStringLiteral("Книга"));
    const QModelIndex own = book.model()->index(0, 0, book);  // Latin sorts first
    QCOMPARE(own.data().toString(), QStringLiteral("Pentium"));
    // Selecting a node from code does not show its page; it only moves the selection off
    // «Другое/Pentium».
    form.TreeView->selectionModel()->setCurrentIndex(own, QItemSelectionModel::ClearAndSelect);
    QTest::keyClick(&form, Qt::Key_Left, Qt::AltModifier);
    QVERIFY(tvtest::WaitForTitle(*form.Info, QStringLiteral("Процессоры")));
    QVERIFY(WaitUntil([&] { return SelectedPath(form) == QStringLiteral("Книга/Процессоры"); }));
    // The selection now runs ahead of the page, which is still «Процессоры». When the history
    // brings p4.htm, the selected node already matches it and must not give way to
    // «Другое/Pentium», the first match.
    form.TreeView->selectionModel()->setCurrentIndex(own, QItemSelectionModel::ClearAndSelect);
    QTest::keyClick(&form, Qt::Key_Right, Qt::AltModifier);
    QVERIFY(tvtest::WaitForTitle(*form.Info, QStringLiteral("Pentium 4")));
    QCOMPARE(SelectedPath(form), QStringLiteral("Книга/Pentium"));
  }

  void treeFollowsBeforeAnySelection() {
    ReaderWindow window;
    QVERIFY(window.form);
    tv::TMainForm& form = *window.form;
    // Taken before anything is selected, while the nodes still stand in the order of the
    // catalogue.
    const QStringList fileOrder = tvtest::TreeLines(form);
    // A page no node shows: nothing selected, nothing sorted.
    QVERIFY(Show(form, QStringLiteral("ms-its:cpu.chm::/sub/core.htm"), QStringLiteral("Ядро")));
    // The tree's answer was queued with the address change, before the title came.
    QVERIFY(!Selected(form).isValid());
    QCOMPARE(tvtest::TreeLines(form), fileOrder);
    // In file order «Книга/Pentium» comes first; the selection sorts the
    // tree, and the first node of the order then shown is selected.
    QVERIFY(Show(form, QStringLiteral("ms-its:cpu.chm::/p4.htm"), QStringLiteral("Pentium 4")));
    QVERIFY(WaitUntil([&] { return SelectedPath(form) == QStringLiteral("Другое/Pentium"); }));
    // «Другое» sorts before «Книга», though the file has them the other way round: proof that the
    // selection sorted the tree.
    QCOMPARE(tvtest::TreeLines(form).front(), QStringLiteral("Другое"));
  }

  void findInPage() {
    ReaderWindow window;
    QVERIFY(window.form);
    tv::TMainForm& form = *window.form;
    QVERIFY(Show(form, QStringLiteral("ms-its:cpu.chm::/p4.htm"), QStringLiteral("Pentium 4")));
    tv::FindBar& bar = *form.PageFind;
    QVERIFY(bar.isHidden());
    // Measured while the bar is hidden, to check later that closing the bar gives the page its
    // full height back.
    const int pageHeight = form.Info->height();
    QTest::keyClick(&form, Qt::Key_F, Qt::ControlModifier);
    QVERIFY(bar.isVisible());
    QVERIFY(bar.y() >= form.Info->y() + form.Info->height());  // under the page
    QVERIFY(WaitUntil([&] { return bar.editText->hasFocus(); }));
    // The browser counts the matches in its own time, so the label is polled until it shows the
    // wanted text.
    const auto count = [&](const QString& text) {
      return WaitUntil([&] { return bar.labelCount->text() == text; });
    };
    Type(bar.editText, QStringLiteral("кэш"));
    QVERIFY2(count(QStringLiteral("1 из 2")), qPrintable(bar.labelCount->text()));
    // Enter goes to the next match and Shift+Enter to the one before. F3 and Shift+F3 do the same,
    // sent to the window instead of the box.
    QTest::keyClick(bar.editText, Qt::Key_Return);
    QVERIFY(count(QStringLiteral("2 из 2")));
    QTest::keyClick(bar.editText, Qt::Key_Return, Qt::ShiftModifier);
    QVERIFY(count(QStringLiteral("1 из 2")));
    QTest::keyClick(&form, Qt::Key_F3);
    QVERIFY(count(QStringLiteral("2 из 2")));
    QTest::keyClick(&form, Qt::Key_F3, Qt::ShiftModifier);
    QVERIFY(count(QStringLiteral("1 из 2")));
    bar.editText->clear();
    Type(bar.editText, QStringLiteral("pentium"));
    QVERIFY(count(QStringLiteral("1 из 1")));
    bar.checkCase->setChecked(true);  // "Pentium" only
    QVERIFY2(count(QStringLiteral("Не найдено")), qPrintable(bar.labelCount->text()));
    // Changing the box searches again by itself: the text is not typed anew, yet the match is
    // back.
    bar.checkCase->setChecked(false);
    QVERIFY(count(QStringLiteral("1 из 1")));

    // Made only now, so the results of the finds above are not among those it records.
    QSignalSpy cleared(form.Info->page(), &QWebEnginePage::findTextFinished);
    QTest::keyClick(bar.editText, Qt::Key_Escape);
    QVERIFY(bar.isHidden());
    QVERIFY(WaitUntil([&] { return form.Info->height() == pageHeight; }));
    // The browser answers the empty find that clears the marks.
    QVERIFY(WaitUntil([&] { return !cleared.isEmpty(); }));
    QCOMPARE(cleared.back().front().value<QWebEngineFindTextResult>().numberOfMatches(), 0);
  }

  void printPreview() {
    ReaderWindow window;
    QVERIFY(window.form);
    tv::TMainForm& form = *window.form;
    QVERIFY(Show(form, QStringLiteral("ms-its:cpu.chm::/p4.htm"), QStringLiteral("Pentium 4")));
    QCOMPARE(form.FilePrint->shortcut(), QKeySequence(QStringLiteral("Ctrl+P")));
    // Stays 0 when no preview appears and becomes -1 when the dialog has no preview widget, so the
    // failure text tells the two apart.
    int pages = 0;
    WhenModal<QPrintPreviewDialog>([&](QPrintPreviewDialog* dialog) {
      auto* preview = dialog->findChild<QPrintPreviewWidget*>();
      // The pages are laid out while the dialog's loop runs, so the count is waited for before the
      // dialog is dismissed.
      if (preview) WaitUntil([&] { return preview->pageCount() > 0; });
      pages = preview ? preview->pageCount() : -1;
      dialog->reject();
    });
    QTest::keyClick(&form, Qt::Key_P, Qt::ControlModifier);
    QVERIFY2(pages > 0, qPrintable(QString::number(pages)));
  }

  void saveAsPdf() {
    // The saved file is checked by reading its text back, which needs an outside program; a
    // machine without it skips the test.
    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty()) QSKIP("poppler-utils is not installed");
    ReaderWindow window;
    QVERIFY(window.form);
    tv::TMainForm& form = *window.form;
    QVERIFY(Show(form, QStringLiteral("ms-its:cpu.chm::/p4.htm"), QStringLiteral("Pentium 4")));
    const QString pdf = window.folder.File(QStringLiteral("page.pdf"));
    // Connected before the action is triggered, so that the signal cannot be missed.
    QSignalSpy saved(form.Printing, &tv::PagePrint::PdfSaved);
    WhenModal<QFileDialog>([&](QFileDialog* dialog) {
      // Typed into the name box, as the user does (selectFile races the
      // dialog's folder listing, which puts back the suggested name).
      auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      if (!name) return dialog->reject();
      name->setText(pdf);
      QTest::keyClick(name, Qt::Key_Return);
    });
    form.FilePdf->trigger();
    // The file is written after the dialog has closed. The signal carries the path and whether the
    // saving worked.
    QVERIFY(WaitUntil([&] { return !saved.isEmpty(); }));
    QCOMPARE(saved.front().at(0).toString(), pdf);
    QCOMPARE(saved.front().at(1).toBool(), true);
    QProcess text;
    // The "-" makes the program write the text to its standard output, where the test reads it.
    text.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    QVERIFY(text.waitForFinished(30000));
    const QString words = QString::fromUtf8(text.readAllStandardOutput());
    // Finding the words shows that the page went into the file as text and not as a picture. On
    // failure the message gives the words found, the program's errors and the file's size.
    QVERIFY2(words.contains(QStringLiteral("Процессор седьмого поколения")),
             qPrintable(words + QString::fromUtf8(text.readAllStandardError()) + QString::number(QFileInfo(pdf).size())));
    QVERIFY(words.contains(QStringLiteral("Кэш второго уровня")));
  }

  void bookmarks() {
    ReaderWindow window;
    QVERIFY(window.form);
    {
      // The references live in this block only, so none is left when the form is destroyed after
      // it.
      tv::TMainForm& form = *window.form;
      tv::BookmarksPanel& marks = *form.Marks;
      QVERIFY(Show(form, QStringLiteral("ms-its:cpu.chm::/p4.htm"), QStringLiteral("Pentium 4")));
      QTest::keyClick(&form, Qt::Key_D, Qt::ControlModifier);
      QVERIFY(Show(form, QStringLiteral("ms-its:cpu.chm::/index.htm"), QStringLiteral("Процессоры")));
      QTest::keyClick(&form, Qt::Key_D, Qt::ControlModifier);
      QVERIFY(Show(form, QStringLiteral("ms-its:cpu.chm::/sub/core.htm"), QStringLiteral("Ядро")));
      QTest::keyClick(&form, Qt::Key_D, Qt::ControlModifier);
      QCOMPARE(Rows(*marks.listBookmarks->model()), QStringList({"Pentium 4", "Процессоры", "Ядро"}));
      QCOMPARE(QString::fromStdString(marks.Items().Items()[0].address), QStringLiteral("ms-its:cpu.chm::/p4.htm"));
      // Adding a bookmark saves the list straight away; the file is there while the program still
      // runs.
      QVERIFY(QFile::exists(marks.FilePath()));
      QVERIFY(marks.FilePath().startsWith(data_.path()));

      form.SideBar->Open(tv::Sidebar::Bookmarks);
      QListView& list = *marks.listBookmarks;
      // F2, Ctrl+Up and Delete are tried on the list itself, so it must have the focus first.
      QVERIFY(WaitUntil([&] { return list.hasFocus(); }));
      // Rename with F2, move up with Ctrl+Up, delete with Del.
      list.setCurrentIndex(list.model()->index(0, 0));
      QTest::keyClick(&list, Qt::Key_F2);
      QLineEdit* editor = list.findChild<QLineEdit*>();
      QVERIFY(editor);
      // The editor opens with the old title; selecting it all makes the typed text replace it.
      editor->selectAll();
      Type(editor, QStringLiteral("P4"));
      QCOMPARE(editor->text(), QStringLiteral("P4"));
      QTest::keyClick(editor, Qt::Key_Return);  // the view commits a moment later
      QVERIFY2(WaitUntil([&] { return Rows(*list.model()) == QStringList({"P4", "Процессоры", "Ядро"}); }),
               qPrintable(Rows(*list.model()).join(u',')));
      list.setCurrentIndex(list.model()->index(2, 0));
      QTest::keyClick(&list, Qt::Key_Up, Qt::ControlModifier);
      QCOMPARE(Rows(*list.model()), QStringList({"P4", "Ядро", "Процессоры"}));
      // The moved bookmark stays the current one: «Ядро» went from row 2 to row 1, and Delete
      // removes it there.
      QTest::keyClick(&list, Qt::Key_Delete);
      QCOMPARE(Rows(*list.model()), QStringList({"P4", "Процессоры"}));
      // A drop moves the dragged row (the view's drag ends in this call).
      QMimeData* dragged = list.model()->mimeData({list.model()->index(0, 0)});
      // Row 2 of a list of two means after the last: «P4» goes from the front to the end. The
      // model moves the row itself, so nothing is removed here.
      list.model()->dropMimeData(dragged, Qt::MoveAction, 2, 0, {});
      // The model hands over ownership of the data it makes, so the caller deletes it.
      delete dragged;
      QCOMPARE(Rows(*list.model()), QStringList({"Процессоры", "P4"}));

      // Enter opens one; the tree follows.
      list.setCurrentIndex(list.model()->index(1, 0));
      QTest::keyClick(&list, Qt::Key_Return);
      QVERIFY(tvtest::WaitForTitle(*form.Info, QStringLiteral("Pentium 4")));
      QVERIFY(WaitUntil([&] { return SelectedPath(form) == QStringLiteral("Другое/Pentium"); }));
    }
    window.form.reset();

    // A pack merge rewrites the catalogue and the page is gone from the book
    // set: the bookmarks stay, and the one whose page is gone says so.
    QFile::rename(QStringLiteral("cpu.chm"), QStringLiteral("gone.chm"));
    WriteCatalogue("Main.tvd", {"v1", "v2"}, {"Новое=gone.chm::/index.htm"}, {"Новое"});
    window.form = ShowForm();
    QVERIFY(window.form);
    tv::BookmarksPanel& marks = *window.form->Marks;
    QCOMPARE(Rows(*marks.listBookmarks->model()), QStringList({"Процессоры", "P4"}));
    MessageCatcher messages;
    // Row 1 is «P4». Opening it must give the message and leave the view at the address it had.
    const QString before = window.form->Info->address();
    marks.OpenRow(1);
    QVERIFY(WaitUntil([&] { return !messages.messages().isEmpty(); }));
    QVERIFY2(messages.texts().front().contains(QStringLiteral("больше нет")), qPrintable(messages.texts().front()));
    QCOMPARE(window.form->Info->address(), before);
  }

  void bookmarksFileIsReplacedWhole() {
    // The list is written to a new file renamed over the old one: never
    // half a file, whenever the program is killed.
    WorkFolder folder;
    WriteReaderCatalogue();
    // The panel works without a main form; no book is needed either, as nothing is opened here.
    tv::BookmarksPanel panel(QStringLiteral("Main.tvd"));
    panel.Add(QStringLiteral("Один"), QStringLiteral("ms-its:cpu.chm::/p4.htm"));
    QFile file(panel.FilePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray first = file.readAll();
    panel.Add(QStringLiteral("Два"), QStringLiteral("ms-its:cpu.chm::/index.htm"));
    QVERIFY(file.seek(0));
    // On Unix an open file keeps its old content when another is renamed over its name. Had the
    // list been written in place, this handle would read the new bytes.
    QCOMPARE(file.readAll(), first);  // the old file, still open, is untouched
    file.close();
    // Opening by name again finds the new file with both bookmarks.
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().contains("Два"));
    // A single file in the folder: the temporary one used for writing is not left behind.
    QCOMPARE(QDir(QFileInfo(panel.FilePath()).absolutePath()).entryList(QDir::Files).size(), 1);
  }

  void keyboardAndZoom() {
    ReaderWindow window;
    QVERIFY(window.form);
    // The second book is copied in after the window is up; its page is first asked for further
    // down.
    window.folder.CopyFixture("video.chm");
    {
      tv::TMainForm& form = *window.form;
      // Enter on a node the keyboard reached shows its topic.
      const QModelIndex processors = tvtest::FindNode(form, QStringLiteral("Процессоры"));
      form.TreeView->setFocus();
      form.TreeView->selectionModel()->setCurrentIndex(processors, QItemSelectionModel::ClearAndSelect);
      // Moving the selection from the keyboard's side shows nothing yet; it takes Enter.
      QCOMPARE(form.Info->address(), QStringLiteral("about:blank"));
      QTest::keyClick(form.TreeView, Qt::Key_Return);
      QCOMPARE(form.Info->address(), QStringLiteral("ms-its:cpu.chm::/index.htm"));
      QVERIFY(tvtest::WaitForTitle(*form.Info, QStringLiteral("Процессоры")));

      QTest::keyClick(&form, Qt::Key_Equal, Qt::ControlModifier);
      QTest::keyClick(&form, Qt::Key_Equal, Qt::ControlModifier);
      // Each step multiplies by 1.1, and 1.1 times 1.1 is 1.21. The result is compared with a
      // tolerance because the factor is a rounded floating-point number.
      QVERIFY(qAbs(form.Info->zoomFactor() - 1.21) < 0.001);
      QTest::keyClick(&form, Qt::Key_0, Qt::ControlModifier);
      QCOMPARE(form.Info->zoomFactor(), 1.0);
      QTest::keyClick(&form, Qt::Key_Minus, Qt::ControlModifier);
      // One step down from 1 divides by 1.1, which gives about 0.909.
      QVERIFY(qAbs(form.Info->zoomFactor() - 1 / 1.1) < 0.001);
      // Another book's page keeps the zoom.
      QVERIFY(Show(form, QStringLiteral("ms-its:video.chm::/gf.htm"), QStringLiteral("GeForce")));
      QVERIFY(qAbs(form.Info->zoomFactor() - 1 / 1.1) < 0.001);
      for (QAction* a : {form.ZoomIn, form.ZoomOut, form.ZoomReset, form.GoBack, form.GoForward, form.AddBookmark})
        QVERIFY(form.ViewMenu->actions().contains(a));
    }
    // The zoom is kept across runs: the next form has it before any page is shown.
    window.form.reset();
    window.form = ShowForm();
    QVERIFY(window.form);
    QVERIFY(qAbs(window.form->Info->zoomFactor() - 1 / 1.1) < 0.001);
  }

  void searchHighlightGoesWithTheLinkAway() {
    ReaderWindow window;
    QVERIFY(window.form);
    tv::TMainForm& form = *window.form;
    QSignalSpy found(form.Info->page(), &QWebEnginePage::findTextFinished);
    tv::SearchHit hit;
    hit.address = "ms-its:cpu.chm::/index.htm";
    // Only the address of the hit is filled in. The word is passed separately and gets marked once
    // the page has loaded, which the finished find reports.
    form.OpenSearchHit(hit, QStringLiteral("Pentium"));
    QVERIFY(tvtest::WaitForTitle(*form.Info, QStringLiteral("Процессоры")));
    QVERIFY(WaitUntil([&] { return !found.isEmpty(); }));
    QVERIFY(found.back().front().value<QWebEngineFindTextResult>().numberOfMatches() >= 1);
    // Forgets the find that set the marks, so what comes next belongs to the page behind the link.
    found.clear();
    QVERIFY(tvtest::ClickElement(*form.Info, QStringLiteral("to-p4")));
    QVERIFY(tvtest::WaitForTitle(*form.Info, QStringLiteral("Pentium 4")));
    QVERIFY(WaitUntil([&] { return !found.isEmpty(); }));
    // An empty find is what clears the marks, and it reports no matches. Were the word searched
    // for again, «Pentium 4» would give at least one.
    QCOMPARE(found.back().front().value<QWebEngineFindTextResult>().numberOfMatches(), 0);
  }

  void russianTexts() {
    ReaderWindow window;
    QVERIFY(window.form);
    tv::TopicView& view = *window.form->Info;
    // Qt WebEngine's own texts: the page's context menu.
    QCOMPARE(view.pageAction(QWebEnginePage::Back)->text(), QStringLiteral("Назад"));
    QCOMPARE(view.pageAction(QWebEnginePage::Copy)->text(), QStringLiteral("Копировать"));
    // Chromium's, from its language.
    QVERIFY(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").contains("--lang=ru"));
    // Qt's file dialogs.
    QCOMPARE(QCoreApplication::translate("QFileDialog", "&Save"), QStringLiteral("&Сохранить"));
  }

 private:
  // Lives as long as the test object, so the paths set in initTestCase stay valid for all the
  // tests; the folder is removed at the end.
  QTemporaryDir data_;
};

TORVANE_GUI_TEST_MAIN(TestReader)
#include "tst_reader.moc"
