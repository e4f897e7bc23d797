// The find box: which node is selected, what the view is sent, Enter in the
// box, and the empty tree.
#include <QLineEdit>
#include <QPushButton>

#include "MainForm.h"
#include "TopicTree.h"
#include "TopicView.h"
#include "TreeModel.h"
#include "support/TestMain.h"
#include "support/Waits.h"

using tvtest::MessageCatcher;
using tvtest::WorkFolder;

namespace {

// The selected node as "PARENT/TEXT".
QString SelectedPath(const tv::TMainForm& form) {
  // Gives the immediate parent only, so a node three levels deep still reads "Intel/Pentium". A
  // root's parent is an invalid index with empty data, which leaves the text alone; no selection
  // gives an empty string.
  const QModelIndexList selected = form.TreeView->selectionModel()->selectedIndexes();
  if (selected.isEmpty()) return {};
  const QModelIndex node = selected.front();
  const QString parent = node.parent().data().toString();
  return parent.isEmpty() ? node.data().toString() : parent + "/" + node.data().toString();
}

}  // namespace

class TestFind final : public QObject {
  Q_OBJECT

  std::unique_ptr<WorkFolder> folder_;
  // Declared after folder_ so that it is destroyed first, the same order cleanup() keeps.
  std::unique_ptr<tv::TMainForm> form_;

 private slots:
  // Runs before each test and each data row. The folder has to exist before the catalogue is
  // written, since "Main.tvd" is a relative path, and the catalogue before the form that loads it.
  void init() {
    tvtest::ClearSettings();
    folder_ = std::make_unique<WorkFolder>();
    // File order differs from sorted order at the roots, so "first node"
    // and ties show which order the find numbers.
    tvtest::WriteCatalogue("Main.tvd", {"v1"},
                           {"PENTIUM=cpu.chm::/p4.htm", "Video=video.chm::/gf.htm",
                            "Процессор=cpu.chm::/index.htm", "Cat=c.chm::/cat.htm"},
                           {"Video", "\tCat", "\tGeForce 256", "CPU", "\tIntel", "\t\tPentium",
                            "\t\tPentium 4", "\tПроцессор", "Audio", "\tCat", "\tВИДЕО", "\tвидеокарта"});
    form_ = tvtest::MakeMainForm();
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
  }
  void cleanup() {
    // The window goes before the folder because it holds Main.tvd open there.
    form_.reset();
    folder_.reset();
  }

  void selectsBestNode_data() {
    QTest::addColumn<QString>("search");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QString>("address");
    QTest::newRow("lower case finds upper") << "pentium" << "Intel/Pentium"
                                            << "ms-its:cpu.chm::/p4.htm";
    // The misspelt text is one letter short of "Pentium 4", which wins over "Pentium". The Index
    // has no entry of that name, so the address is the scheme with nothing after it.
    QTest::newRow("nearest name") << "pentum 4" << "Intel/Pentium 4" << "ms-its:";
    QTest::newRow("no entry gives the bare scheme") << "geforce" << "Video/GeForce 256"
                                                    << "ms-its:";
    // With nothing to score, the first node wins. Video is first in the file while Audio is first
    // once sorted, so the row tells the two orders apart.
    QTest::newRow("empty text: first node in file order") << "" << "Video"
                                                          << "ms-its:video.chm::/gf.htm";
    QTest::newRow("256 characters score nothing") << QString(256, u'A') << "Video"
                                                  << "ms-its:video.chm::/gf.htm";
    QTest::newRow("Cyrillic matches as typed") << "Процессор" << "CPU/Процессор"
                                               << "ms-its:cpu.chm::/index.htm";
  }

  void selectsBestNode() {
    QFETCH(QString, search);
    QFETCH(QString, selected);
    QFETCH(QString, address);
    // Must exist before the click: a message box would otherwise wait for an answer and hold up
    // the test.
    MessageCatcher catcher;
    form_->editFind->setText(search);
    QTest::mouseClick(form_->btnFind, Qt::LeftButton);
    QCOMPARE(catcher.texts(), QStringList());
    QCOMPARE(SelectedPath(*form_), selected);
    QCOMPARE(form_->Info->address(), address);  // the find navigates at once
    // Selecting re-sorted the tree and brought the node into view.
    QCOMPARE(form_->Model()->index(0, 0).data().toString(), QStringLiteral("Audio"));
    // The index is fetched after the sort, and front() relies on the selection that the
    // SelectedPath check has just confirmed.
    const QModelIndex node = form_->TreeView->selectionModel()->selectedIndexes().front();
    QVERIFY(form_->TreeView->viewport()->rect().intersects(form_->TreeView->visualRect(node)));
  }

  void lowerCaseCyrillicIsNotUpperCased() {
    // Upper-casing Cyrillic too would make "ВИДЕО" a perfect match.
    form_->editFind->setText("видео");
    // Both candidates are children of Audio; "видеокарта" contains the typed letters as they
    // stand, "ВИДЕО" has them only in the other case.
    form_->btnFindClick();
    QCOMPARE(SelectedPath(*form_), QStringLiteral("Audio/видеокарта"));
  }

  // The text stays the same between the two finds; what changes is the order. The first selection
  // sorts the roots from Video, CPU, Audio to Audio, CPU, Video, so the other Cat comes first the
  // second time.
  void tiesGoToTheEarliestInCurrentOrder() {
    form_->editFind->setText("cat");
    form_->btnFindClick();
    QCOMPARE(SelectedPath(*form_), QStringLiteral("Video/Cat"));  // numbered in file order
    form_->btnFindClick();
    QCOMPARE(SelectedPath(*form_), QStringLiteral("Audio/Cat"));  // now sorted: Audio first
    // Both Cat nodes share one Index entry, so the address cannot tell them apart; the path does
    // that.
    QCOMPARE(form_->Info->address(), QStringLiteral("ms-its:c.chm::/cat.htm"));
  }

  void enterInTheBoxFinds() {
    form_->activateWindow();
    form_->editFind->setFocus();
    QTest::keyClicks(form_->editFind, "pentium 4");
    QTest::keyClick(form_->editFind, Qt::Key_Return);
    QCOMPARE(SelectedPath(*form_), QStringLiteral("Intel/Pentium 4"));
    QCOMPARE(form_->editFind->text(), QStringLiteral("pentium 4"));  // the key went on
    // Two backspaces turn "pentium 4" into "pentium", which works because Enter left the text and
    // the cursor where they were. Key_Enter is the keypad's key, Key_Return the main one.
    QTest::keyClicks(form_->editFind, "\b\b");
    QTest::keyClick(form_->editFind, Qt::Key_Enter);
    QCOMPARE(SelectedPath(*form_), QStringLiteral("Intel/Pentium"));
  }

  void emptyTreeFails() {
    // The old window has to go first, as it keeps the catalogue open while the file is about to be
    // replaced.
    form_.reset();
    // The Index has an entry that matches the search, so the failure comes from the tree having no
    // nodes.
    tvtest::WriteCatalogue("Main.tvd", {"v1"}, {"A=a"}, {});
    form_ = tvtest::MakeMainForm();
    MessageCatcher catcher;
    form_->editFind->setText("a");
    form_->btnFindClick();
    QCOMPARE(catcher.messages().size(), 1);
    QCOMPARE(catcher.messages().front().text, QStringLiteral("Invalid index."));
    QCOMPARE(catcher.messages().front().icon, QMessageBox::Critical);
    QCOMPARE(catcher.messages().front().title, QStringLiteral("Torvane"));
    QCOMPARE(SelectedPath(*form_), QString());
    tvtest::RunPosted();
    // The failed find leaves the view on its starting page.
    QCOMPARE(form_->Info->address(), QStringLiteral("about:blank"));
  }
};

TORVANE_GUI_TEST_MAIN(TestFind)
#include "tst_find.moc"
