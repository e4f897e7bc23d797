// The main window: its layout, catalogue loading and its failures, topic
// display on click, the sort on selection change and single expand.
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QToolTip>

#include <stdexcept>

#include "Catalogue.h"
#include "ErrorBox.h"
#include "Text1251.h"
#include "MainForm.h"
#include "Sidebar.h"
#include "Splitter.h"
#include "TopicTree.h"
#include "TopicView.h"
#include "support/TestMain.h"
#include "support/Waits.h"

using tvtest::MakeMainForm;
using tvtest::MessageCatcher;
using tvtest::WorkFolder;
using tvtest::WriteCatalogue;

namespace {

// Shown for a catalogue that is absent, is not a compound file or is locked; loadingFailures
// expects the same words for all three.
const QString kNotFound = QStringLiteral("File \"Main.tvd\" not found or corrupted");

// The node is scrolled into view first, because the click goes to a point of the viewport. A click
// may sort the tree, so callers look the node up again each time. A failed check here ends this
// helper and not the calling test.
void Click(tv::TMainForm& form, const QModelIndex& index) {
  QVERIFY(index.isValid());
  form.TreeView->scrollTo(index);
  QTest::mouseClick(form.TreeView->viewport(), Qt::LeftButton, {},
                    form.TreeView->visualRect(index).center());
}

QString SelectedText(const tv::TMainForm& form) {
  const QModelIndexList selected = form.TreeView->selectionModel()->selectedIndexes();
  return selected.isEmpty() ? QString() : selected.front().data().toString();
}

}  // namespace

// Each test makes its own folder, catalogue and window. The folder is declared before the form, so
// the window is destroyed while its folder still exists.
class TestMainForm final : public QObject {
  Q_OBJECT

 private slots:
  // Runs before each test and data row, so a placement saved by one window does not reach the
  // next.
  void init() { tvtest::ClearSettings(); }

  void layout() {
    WorkFolder folder;
    WriteCatalogue("Main.tvd", {"v1"}, {"CPU=cpu.chm::/index.htm"}, {"CPU"});
    auto form = MakeMainForm();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));

    // With no stored settings the window takes its built-in placement, the same top left corner
    // that loadingFailures expects when nothing is restored.
    QCOMPARE(form->geometry(), QRect(24, -1, 757, 564));
    QCOMPARE(form->ToolPanel->height(), 41);
    QCOMPARE(form->ToolPanel->width(), form->centralWidget()->width());
    QCOMPARE(form->editFind->geometry(), QRect(16, 8, 161, 25));
    QCOMPARE(form->btnFind->geometry(), QRect(184, 8, 57, 25));
    QCOMPARE(form->btnFind->text(), QStringLiteral("Найти"));
    QCOMPARE(form->editFind->font().family(), QStringLiteral("Times New Roman"));
    QCOMPARE(form->editFind->font().pixelSize(), 15);
    QVERIFY(form->editFind->font().bold());

    // Tree, splitter and view side by side below the panel, down to the bottom.
    const QPoint treeTop = form->TreeView->mapTo(form.get(), QPoint(0, 0));
    QCOMPARE(treeTop.x(), 0);
    // A point 41 pixels down the panel, its full height, is where the tree must begin, with no gap
    // between them.
    QCOMPARE(treeTop.y(), form->ToolPanel->mapTo(form.get(), QPoint(0, 41)).y());
    QCOMPARE(form->TreeView->width(), 289);
    // The sidebar's tab bar sits below the tree, which gives it its height.
    const QWidget* tabs = form->SideBar->tabBar();
    // The columns add up: the tree takes 289 pixels, the splitter 3 more, so the view starts at
    // 292. The splitter runs beside both the tree and the tab bar, hence the sum of their heights.
    QCOMPARE(form->Splitter->geometry(), QRect(289, 0, 3, form->TreeView->height() + tabs->height()));
    QCOMPARE(form->Info->mapTo(form->centralWidget(), QPoint(0, 0)).x(), 292);
    // The view's right edge meets that of the central widget, so the three columns fill the whole
    // width.
    QCOMPARE(form->Info->mapTo(form->centralWidget(), QPoint(form->Info->width(), 0)).x(),
             form->centralWidget()->width());
    QCOMPARE(form->TreeView->mapTo(form.get(), QPoint(0, form->TreeView->height())).y(),
             tabs->mapTo(form.get(), QPoint(0, 0)).y());
    QCOMPARE(tabs->mapTo(form.get(), QPoint(0, tabs->height())).y(), form->height());
    QCOMPARE(form->TreeView->indentation(), 19);
    QCOMPARE(form->TreeView->editTriggers(), QAbstractItemView::NoEditTriggers);
    QCOMPARE(form->TreeView->dragDropMode(), QAbstractItemView::NoDragDrop);

    QCOMPARE(form->F->title(), QStringLiteral("&Файл"));
    QCOMPARE(form->F1->text(), QStringLiteral("Выход"));
    QCOMPARE(form->N1->title(), QStringLiteral("&Базы"));
    QCOMPARE(form->N2->text(), QStringLiteral("&Добавить базу"));
    QCOMPARE(form->N3->text(), QStringLiteral("&Установленные базы"));
    QCOMPARE(form->About->text(), QStringLiteral("?"));
    QVERIFY(!form->About->menu());
    const QList<QAction*> bar = form->MainMenu->actions();
    // Checked before the entries are indexed; a shorter bar ends the test here.
    QCOMPARE(bar.size(), 5);
    QCOMPARE(bar[0], form->F->menuAction());
    QCOMPARE(bar[1], form->N1->menuAction());
    QCOMPARE(bar[2], form->SearchMenu->menuAction());  // the full-text search
    QCOMPARE(bar[3], form->ViewMenu->menuAction());    // the reader's commands
    QCOMPARE(bar[4], form->About);
    QCOMPARE(form->F->actions().back(), form->F1);     // "Выход" stays last

    form->activateWindow();
    // The cast gives both sides of the comparison the same pointer type.
    QCOMPARE(form->focusWidget(), static_cast<QWidget*>(form->editFind));  // first in tab order
    QCOMPARE(form->editFind->nextInFocusChain(), form->btnFind);
  }

  void captionCount_data() {
    QTest::addColumn<QStringList>("index");
    QTest::addColumn<int>("count");
    // Duplicates are judged on the whole line without regard to case. "Intel=a" and "INTEL=a"
    // count as one, while "Intel=a" and "Intel=b" in the next row differ in the value and count as
    // two.
    QTest::newRow("names equal but for case") << QStringList{"Intel=a", "INTEL=a"} << 1;
    QTest::newRow("same name, other value") << QStringList{"Intel=a", "Intel=b"} << 2;
    QTest::newRow("empty index") << QStringList{} << 0;
  }

  void captionCount() {
    QFETCH(QStringList, index);
    QFETCH(int, count);
    WorkFolder folder;
    WriteCatalogue("Main.tvd", {"v1"}, index, {"Intel"});
    // Created before the window, because loading can already show a message box.
    MessageCatcher catcher;
    auto form = MakeMainForm();
    QCOMPARE(catcher.texts(), QStringList());
    QCOMPARE(form->windowTitle(), QStringLiteral("Torvane (Количество объектов: %1)").arg(count));
    QCOMPARE(int(form->IndexList.Size()), count);
    // A sorted list with the Ignore policy drops a repeated line quietly, which is why the
    // caption's count can be lower than the number of lines in the file.
    QVERIFY(form->IndexList.Sorted());
    QCOMPARE(form->IndexList.DuplicatesPolicy(), tv::Duplicates::Ignore);
    // The catalogue stays open after loading, for as long as the window has it.
    QVERIFY(form->Storage && form->Storage->IsOpen());
  }

  void loadingFailures_data() {
    QTest::addColumn<QString>("setup");
    QTest::addColumn<int>("icon");
    QTest::addColumn<QString>("message");  // the start of the text shown
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<bool>("placementRestored");

    // The rows fall into two groups. When the file cannot be opened, the caption shows a count of
    // 0 and the stored placement is still applied. When it opens but its contents fail, the
    // caption stays plain and the placement is not restored.
    const QString zero = "Torvane (Количество объектов: 0)";
    QTest::newRow("missing file") << "none" << int(QMessageBox::NoIcon) << kNotFound << zero
                                  << QStringList{} << true;
    QTest::newRow("not a compound file") << "text" << int(QMessageBox::NoIcon) << kNotFound
                                         << zero << QStringList{} << true;
    QTest::newRow("locked by a running copy") << "locked" << int(QMessageBox::NoIcon) << kNotFound
                                              << zero << QStringList{} << true;
    // The empty message means the text is not compared in full; the test just looks for the
    // stream's name in it. The tree is filled even though the Index is absent.
    QTest::newRow("missing stream") << "no index" << int(QMessageBox::Critical) << QString()
                                    << "Torvane" << QStringList{"CPU", "\tIntel"} << false;
    // A is at level 0 and B jumps to level 2, so loading stops there: A stays, and C, though valid
    // by itself, is not reached.
    QTest::newRow("level jump keeps the nodes before it")
        << "level" << int(QMessageBox::Critical) << "Invalid level (2) for item \"B\""
        << "Torvane" << QStringList{"A"} << false;
    // The first line is taken as a root in spite of its two TABs. Y then asks for level 2 below a
    // root at level 0, so the failure names the second line and X remains.
    QTest::newRow("indented first line") << "first indented" << int(QMessageBox::Critical)
                                         << "Invalid level (2) for item \"Y\"" << "Torvane"
                                         << QStringList{"X"} << false;
  }

  void loadingFailures() {
    QFETCH(QString, setup);
    QFETCH(int, icon);
    QFETCH(QString, message);
    QFETCH(QString, caption);
    QFETCH(QStringList, tree);
    QFETCH(bool, placementRestored);

    WorkFolder folder;
    // Holds the catalogue open across the making of the window in the "locked" case; released
    // early, it would let the window load the file.
    std::unique_ptr<tv::Catalogue> running;
    const QStringList index{"A=x.chm::/a.htm", "CPU=cpu.chm::/index.htm"};
    if (setup == "text") {
      QFile file("Main.tvd");
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write("CPU\r\n\tIntel\r\n");
    } else if (setup == "locked") {
      WriteCatalogue("Main.tvd", {"v1"}, index, {"CPU"});
      running = tv::Catalogue::Open("Main.tvd");
    } else if (setup == "no index") {
      WriteCatalogue("Main.tvd", {{"Version", {"v1"}}, {"Tree", {"CPU", "\tIntel"}}});
    } else if (setup == "level") {
      WriteCatalogue("Main.tvd", {"v1"}, index, {"A", "\t\tB", "C"});
    } else if (setup == "first indented") {
      WriteCatalogue("Main.tvd", {"v1"}, index, {"\t\tX", "\t\tY"});
    }
    // Differs from the built-in corner (24, -1), so the position alone shows whether the settings
    // were applied.
    tvtest::WriteSettingsText("LeftPos=100\nTopPos=50\n");

    MessageCatcher catcher;
    auto form = MakeMainForm();
    // Exactly one box is expected, and the check also guards front() on the next line.
    QCOMPARE(catcher.messages().size(), 1);
    const tvtest::Message shown = catcher.messages().front();
    QCOMPARE(int(shown.icon), icon);
    QCOMPARE(shown.title, QStringLiteral("Torvane"));
    QCOMPARE(shown.buttons, 1);
    if (!message.isEmpty()) QCOMPARE(shown.text, message);
    if (setup == "no index") QVERIFY2(shown.text.contains("Index"), qPrintable(shown.text));

    QCOMPARE(form->windowTitle(), caption);
    QCOMPARE(tvtest::TreeLines(*form), tree);
    QCOMPARE(form->geometry().topLeft(), placementRestored ? QPoint(100, 50) : QPoint(24, -1));
    if (placementRestored) QCOMPARE(form->Info->address(), QStringLiteral("about:blank"));
    // Set once the file has been opened, even if reading its contents failed afterwards.
    QCOMPARE(form->Storage != nullptr, setup == "no index" || setup == "level" ||
                                           setup == "first indented");
    // The window stays usable: the find runs on whatever was loaded.
    if (!tree.isEmpty()) {
      // Drops the box shown during loading, so that the check below sees just what the find shows.
      // The find box is empty, so the find picks the first node.
      catcher.clear();
      form->btnFindClick();
      QCOMPARE(catcher.texts(), QStringList());
      QCOMPARE(SelectedText(*form), tree.front());
    }
  }

  void clickShowsTopic_data() {
    // An empty title marks the rows that must end on a blank page.
    QTest::addColumn<QString>("node");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("title");
    QTest::newRow("entry in other case") << "Pentium" << "ms-its:cpu.chm::/p4.htm" << "Pentium 4";
    // The Index has "ядро" in lower case, so the lookup ignores case in Cyrillic as well as in
    // Latin names.
    QTest::newRow("page in a subfolder") << "Ядро" << "ms-its:cpu.chm::/sub/core.htm" << "Ядро";
    // An entry with nothing after the "=" is treated like a missing one: both lead to about:blank.
    QTest::newRow("empty value") << "Video" << "about:blank" << "";
    QTest::newRow("no entry") << "Audio" << "about:blank" << "";
  }

  void clickShowsTopic() {
    QFETCH(QString, node);
    QFETCH(QString, address);
    QFETCH(QString, title);
    WorkFolder folder;
    folder.CopyFixture("cpu.chm");
    WriteCatalogue("Main.tvd", {"v1"},
                   {"PENTIUM=cpu.chm::/p4.htm", "ядро=cpu.chm::/sub/core.htm", "Video=",
                    "CPU=cpu.chm::/index.htm"},
                   {"CPU", "\tPentium", "\tЯдро", "Video", "Audio"});
    auto form = MakeMainForm();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    form->TreeView->expandAll();
    // Set up before the first click so that it follows the load which that click starts.
    tvtest::PageLoads loads(*form->Info);

    // Start from a page, so that a blank one is a visible change.
    Click(*form, tvtest::FindNode(*form, "CPU"));
    QVERIFY(loads.WaitForTitle(QStringLiteral("Процессоры")));
    // A click can fold branches, so they are opened again before the node under test is looked up.
    form->TreeView->expandAll();

    // Called before the click: the wait further down is then for the load this click starts, not
    // for the CPU page already shown.
    loads.Expect();
    Click(*form, tvtest::FindNode(*form, node));
    QCOMPARE(SelectedText(*form), node);
    QCOMPARE(form->Info->address(), address);  // the click navigates at once
    if (!title.isEmpty()) {
      QVERIFY(loads.WaitForTitle(title));
      QCOMPARE(tvtest::RunScript(*form->Info, QStringLiteral("document.querySelector('h1').textContent")), title);
    } else {
      // A page still being replaced may have no body; the script then gives an empty string
      // instead of an error.
      const QString body = QStringLiteral("document.body ? document.body.innerHTML : ''");
      QVERIFY2(tvtest::WaitUntil([&] { return tvtest::RunScript(*form->Info, body).isEmpty(); }),
               qPrintable(tvtest::RunScript(*form->Info, body)));
    }
  }

  void clickWithoutNewSelection() {
    WorkFolder folder;
    folder.CopyFixture("cpu.chm");
    WriteCatalogue("Main.tvd", {"v1"}, {"CPU=cpu.chm::/index.htm"}, {"CPU"});
    auto form = MakeMainForm();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    // Five pixels above the viewport's bottom edge, well below the single row of this tree.
    const QPoint empty(10, form->TreeView->viewport()->height() - 5);

    // Nothing selected: a click on empty space changes nothing.
    QTest::mouseClick(form->TreeView->viewport(), Qt::LeftButton, {}, empty);
    QCOMPARE(SelectedText(*form), QString());
    tvtest::RunPosted();
    QCOMPARE(form->Info->address(), QStringLiteral("about:blank"));

    // With a node selected, a click on empty space shows its topic again.
    Click(*form, tvtest::FindNode(*form, "CPU"));
    QCOMPARE(form->Info->address(), QStringLiteral("ms-its:cpu.chm::/index.htm"));
    // Leaves the topic without touching the selection, so that showing it again is a visible
    // change.
    form->Info->Navigate(QStringLiteral("about:blank"));
    QCOMPARE(form->Info->address(), QStringLiteral("about:blank"));
    QTest::mouseClick(form->TreeView->viewport(), Qt::LeftButton, {}, empty);
    QCOMPARE(SelectedText(*form), QStringLiteral("CPU"));
    QCOMPARE(form->Info->address(), QStringLiteral("ms-its:cpu.chm::/index.htm"));
  }

  void selectionChangeSorts() {
    WorkFolder folder;
    WriteCatalogue("Main.tvd", {"v1"}, {"CPU=cpu.chm::/index.htm"},
                   {"Video", "\tRadeon", "\tGeForce", "CPU", "\tPentium", "\t\tP4", "\t\tP3",
                    "\tAthlon", "Audio", "\tsb", "\tSB", "\tAC97"});
    auto form = MakeMainForm();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    QCOMPARE(tvtest::TreeLines(*form).first(3),
             (QStringList{"Video", "\tRadeon", "\tGeForce"}));  // file order until then

    // Opened before the sort, so the checks after it can tell whether the branches stay open when
    // their rows move.
    form->TreeView->expand(tvtest::FindNode(*form, "CPU"));
    form->TreeView->expand(tvtest::FindNode(*form, "Pentium"));
    // Moving the selection with the keyboard sorts but shows no page.
    form->TreeView->setFocus();
    form->TreeView->setCurrentIndex(tvtest::FindNode(*form, "Radeon"));
    // Siblings are sorted at every depth and take their children along: the roots go from Video,
    // CPU, Audio to Audio, CPU, Video, and P3 now comes before P4.
    QCOMPARE(tvtest::TreeLines(*form),
             (QStringList{"Audio", "\tAC97", "\tsb", "\tSB", "CPU", "\tAthlon", "\tPentium",
                          "\t\tP3", "\t\tP4", "Video", "\tGeForce", "\tRadeon"}));
    QCOMPARE(SelectedText(*form), QStringLiteral("Radeon"));
    QCOMPARE(form->TreeView->currentIndex().data().toString(), QStringLiteral("Radeon"));
    // The nodes are looked up again because the sort has moved their rows.
    QVERIFY(form->TreeView->isExpanded(tvtest::FindNode(*form, "CPU")));
    QVERIFY(form->TreeView->isExpanded(tvtest::FindNode(*form, "Pentium")));
    QVERIFY(!form->TreeView->isExpanded(tvtest::FindNode(*form, "Audio")));

    // GeForce sits above Radeon only in sorted order; in the file Radeon is the first child, and
    // Up would have led to Video.
    QTest::keyClick(form->TreeView, Qt::Key_Up);
    QCOMPARE(SelectedText(*form), QStringLiteral("GeForce"));
    tvtest::RunPosted();
    QCOMPARE(form->Info->address(), QStringLiteral("about:blank"));
  }

  // The name map and the sorted order are worked out ahead once the window
  // shows; a click or a selection change before, during or after that work
  // gets the same answers, and the tree keeps file order until then.
  void workAheadKeepsTheAnswers_data() {
    QTest::addColumn<QString>("when");
    QTest::newRow("before the window shows") << "before";
    QTest::newRow("while the work runs") << "during";
    QTest::newRow("after it ended") << "after";
  }

  void workAheadKeepsTheAnswers() {
    QFETCH(QString, when);
    WorkFolder folder;
    // Groups and topics in descending order, numbered so that the sorted
    // order is the ascending one; enough of them for the work to take a while.
    const int groups = 300, topics = 100;
    QStringList tree, index, sorted;
    for (int g = groups - 1; g >= 0; --g) {
      // Padding with zeros to four digits makes the order of the text the order of the numbers:
      // "0007" comes before "0010", while a bare "10" would come before "7".
      tree << QStringLiteral("Группа %1").arg(g, 4, 10, QChar('0'));
      for (int t = topics - 1; t >= 0; --t) {
        const QString topic = QStringLiteral("Тема %1-%2").arg(g, 4, 10, QChar('0')).arg(t, 3, 10, QChar('0'));
        tree << "\t" + topic;
        // The names are upper-cased, so each lookup has to ignore case. The page number is unique
        // per topic: group 299, topic 99 gives 299 * 100 + 99 = 29999.
        index << topic.toUpper() + QStringLiteral("=cpu.chm::/p%1.htm").arg(g * topics + t);
      }
    }
    for (int g = 0; g < groups; ++g) {
      sorted << QStringLiteral("Группа %1").arg(g, 4, 10, QChar('0'));
      for (int t = 0; t < topics; ++t)
        sorted << "\t" + QStringLiteral("Тема %1-%2").arg(g, 4, 10, QChar('0')).arg(t, 3, 10, QChar('0'));
    }
    WriteCatalogue("Main.tvd", {"v1"}, index, tree);
    const QString last = QStringLiteral("Тема 0299-099");
    std::unique_ptr<tv::TMainForm> form;
    // Makes a fresh window for each attempt. In the "before" case the selection changes ahead of
    // show(), so the tree is already sorted when the window appears.
    auto open = [&] {
      form.reset();  // a second window would find the catalogue locked
      form = MakeMainForm();
      QCOMPARE(tvtest::TreeLines(*form), tree);  // file order until the first selection change
      if (when == "before") form->TreeView->setCurrentIndex(tvtest::FindNode(*form, last));
      form->show();
      QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    };
    if (when == "before") {
      open();
      // A failed check inside the lambda ends just the lambda, so the test has to look for the
      // failure itself and stop.
      if (QTest::currentTestFailed()) return;
      QVERIFY(!form->AheadStarted());  // already sorted: nothing to work out
    } else if (when == "after") {
      open();
      if (QTest::currentTestFailed()) return;
      QVERIFY(tvtest::WaitUntil([&] { return form->AheadStarted() && form->AheadDone(); }));
      form->TreeView->setCurrentIndex(tvtest::FindNode(*form, last));
    } else {
      // The selection must change while the work runs: a machine fast
      // enough to end it first gets a fresh window, a few times.
      bool running = false;
      int attempt = 0;
      for (; attempt < 5 && !running; ++attempt) {
        open();
        if (QTest::currentTestFailed()) return;
        QVERIFY(tvtest::WaitUntil([&] { return form->AheadStarted(); }));
        // Searching some 30,000 nodes takes time, so it is done before AheadDone is asked; the
        // selection then follows that answer at once.
        const QModelIndex first = tvtest::FindNode(*form, last);
        running = !form->AheadDone();
        if (running) form->TreeView->setCurrentIndex(first);
      }
      QVERIFY2(running, "the work ahead always ended before the selection changed");
      // The loop adds one after the successful attempt too, so the value is the number of windows
      // opened, and 1 means the first one was enough.
      if (attempt > 1) qInfo("the work ahead was caught running at window %d", attempt);
    }
    // All three cases meet here and must give the same order, selection and addresses.
    QCOMPARE(tvtest::TreeLines(*form), sorted);
    QCOMPARE(SelectedText(*form), QStringLiteral("Тема 0299-099"));
    // Calls the click's handler directly; it shows the topic of whatever node is selected.
    form->TreeViewClick();
    QCOMPARE(form->Info->address(), QStringLiteral("ms-its:cpu.chm::/p29999.htm"));
    form->TreeView->setCurrentIndex(tvtest::FindNode(*form, QStringLiteral("Тема 0007-042")));
    form->TreeViewClick();
    // Group 7, topic 42: 7 * 100 + 42 = 742. The selection has changed on an already sorted tree,
    // and the lookup still finds the right entry.
    QCOMPARE(form->Info->address(), QStringLiteral("ms-its:cpu.chm::/p742.htm"));
  }

  void singleExpand() {
    WorkFolder folder;
    WriteCatalogue("Main.tvd", {"v1"}, {},
                   {"A", "\tA1", "\t\tA1a", "\tA2", "B", "\tB1", "\t\tB1a"});
    auto form = MakeMainForm();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    // Lists the open nodes in a fixed order, whatever the tree's own. The names are unique, so
    // FindNode's first match is the node meant.
    auto expanded = [&] {
      QStringList open;
      for (const QString& name : QStringList{"A", "A1", "A2", "B", "B1"})
        if (form->TreeView->isExpanded(tvtest::FindNode(*form, name))) open << name;
      return open;
    };

    Click(*form, tvtest::FindNode(*form, "A"));
    QCOMPARE(expanded(), QStringList{"A"});
    Click(*form, tvtest::FindNode(*form, "A1"));  // into the open branch
    QCOMPARE(expanded(), (QStringList{"A", "A1"}));
    Click(*form, tvtest::FindNode(*form, "A2"));  // a sibling: A1 folds, A stays
    QCOMPARE(expanded(), (QStringList{"A"}));
    // Opens A1 again, so that the next click, on its parent, has something to fold.
    Click(*form, tvtest::FindNode(*form, "A1"));
    // Clicking a branch that is already open does not close it; it folds what is open below.
    Click(*form, tvtest::FindNode(*form, "A"));   // back up to the parent
    QCOMPARE(expanded(), (QStringList{"A"}));
    // Two levels of A are open before the click on B, which must fold both.
    Click(*form, tvtest::FindNode(*form, "A1"));
    Click(*form, tvtest::FindNode(*form, "B"));   // another branch: all of A folds
    QCOMPARE(expanded(), (QStringList{"B"}));
  }
  void toolTipOnlyWhenTheTextDoesNotFit() {
    WorkFolder folder;
    const QString longText = "Radeon с очень длинным названием, которое не помещается";
    WriteCatalogue("Main.tvd", {"v1"}, {}, {"Radeon", longText});
    auto form = MakeMainForm();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    QWidget* viewport = form->TreeView->viewport();
    // Hides any earlier tip and waits until it is gone, so that a visible tip belongs to this
    // hover. The event is sent straight to the viewport, which needs neither a real pointer nor
    // the usual delay.
    auto hover = [&](const QString& text) {
      QToolTip::hideText();
      QVERIFY(tvtest::WaitUntil([] { return !QToolTip::isVisible(); }));
      const QPoint at = form->TreeView->visualRect(tvtest::FindNode(*form, text)).center();
      QHelpEvent help(QEvent::ToolTip, at, viewport->mapToGlobal(at));
      QApplication::sendEvent(viewport, &help);
    };
    hover(longText);
    QVERIFY(tvtest::WaitUntil([] { return QToolTip::isVisible(); }));
    QCOMPARE(QToolTip::text(), longText);
    hover("Radeon");
    // Queued events run before the check, so a tip that appears late would still be caught.
    tvtest::RunPosted();
    QVERIFY(!QToolTip::isVisible());
  }

  // The last character's code is compared with that of the full stop, 0x2E. The quote (0x27) and
  // the comma (0x2C) are lower and get nothing; the slash (0x2F), letters and Cyrillic are higher
  // and get a full stop. An empty text has no last character and stays empty.
  void errorText_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter") << "Invalid index" << "Invalid index.";
    QTest::newRow("period kept single") << "Done." << "Done.";
    QTest::newRow("quote is below the period") << "for 'Width'" << "for 'Width'";
    QTest::newRow("comma is below the period") << "a," << "a,";
    QTest::newRow("slash is above the period") << "a/" << "a/.";
    QTest::newRow("Cyrillic") << "Ошибка" << "Ошибка.";
    QTest::newRow("empty") << "" << "";
  }

  void errorText() {
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(tv::ErrorText(std::runtime_error(message.toStdString())), shown);
  }

  void codePage() {
    // The dash and the number sign both exist in Windows-1251, so the text must come back
    // unchanged.
    const QString text = "Видеокарта GeForce — №1";
    QCOMPARE(tv::FromCp1251(tv::ToCp1251(text)), text);
    // One byte per letter; the same word takes ten bytes in UTF-8.
    QCOMPARE(tv::ToCp1251("Видео").size(), std::size_t(5));
    // A character the code page lacks becomes a single question mark, and the text after it is
    // kept.
    QCOMPARE(tv::FromCp1251(tv::ToCp1251("漢 a")), QStringLiteral("? a"));
  }
};

TORVANE_GUI_TEST_MAIN(TestMainForm)
#include "tst_mainform.moc"
