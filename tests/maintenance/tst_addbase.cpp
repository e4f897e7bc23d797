// The add-pack window over real catalogue files in a temporary working
// folder: the file question, the name check, the preview, and Add with its
// failures and its success as the next start sees it.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <limits>

#include <signal.h>
#include <unistd.h>
#include <sys/resource.h>

#include "AddBase.h"
#include "Bases.h"
#include "Catalogue.h"
#include "ChmArchive.h"
#include "Text1251.h"
#include "TopicTree.h"
#include "TopicView.h"
#include "MainForm.h"
#include "StoreError.h"
#include "Waits.h"
#include "support/Workbench.h"

using namespace testing_support;

namespace {

const QString kNotFound = QStringLiteral("Файл не найден или поврежден");
// Expected when the chosen file bears the main catalogue's name, whatever its folder or letter
// case.
const QString kRefused = QStringLiteral("Нельзя добавлять файл \"main.tvd\"");
const QString kAdded = QStringLiteral("База добавлена, необходим повторный запуск");
const QString kRu1251 = QStringLiteral(TORVANE_BUILD_DIR "/tests/fixtures/ru1251.chm");

// The outline merge's worked example, with index entries and versions.
const CatalogueLines kMain{
    {"Video 1.0"},
    {"Pentium=cpu.chm::/p4.htm", "Intel=cpu.chm::/intel.htm", "Video=video.chm::/gf.htm"},
    {"CPU", "\tAMD", "\tIntel", "\t\tPentium", "Video"}};
// Made to overlap kMain. CPU and AMD exist in both trees, and "pentium=CPU.chm" repeats an entry
// of kMain in other letter case. So 3 + 3 = 6 index lines are written, while the next start counts
// 5 objects.
const CatalogueLines kPack{
    {"CPU 2.1"},
    {"Athlon=cpu.chm::/athlon.htm", "AMD=cpu.chm::/amd.htm", "pentium=CPU.chm::/p4.htm"},
    {"CPU", "\tAMD", "\t\tAthlon"}};
// Athlon lands under the AMD that was already there, and nodes that kMain alone has, such as Intel
// and Video, keep their places.
const QStringList kMergedTree{"CPU", "\tAMD", "\t\tAthlon", "\tIntel", "\t\tPentium", "Video"};

// Fails once more than `room` bytes have been written, or on Finish.
class FailingSink final : public tv::ByteSink {
 public:
  // Room is counted in bytes over all writes together, not for each write.
  explicit FailingSink(qsizetype room) : room_(room) {}
  // A block that does not fit is refused whole and room_ stays as it is. With room 1500, a block
  // of 1000 bytes passes and leaves 500, and a following one of 600 throws.
  void Write(std::string_view bytes) override {
    if (qsizetype(bytes.size()) > room_)
      throw tv::StoreError(tv::StoreError::Kind::WriteFailed, "No space left on device");
    room_ -= qsizetype(bytes.size());
  }
  // Throws even when there was room for everything, so no merge through this sink can succeed.
  void Finish() override {
    throw tv::StoreError(tv::StoreError::Kind::WriteFailed, "No space left on device");
  }

 private:
  qsizetype room_;
};

// One window over a main window, as start-up builds them, with the file
// question answered by a list of paths and termination recorded.
struct Session {
  // Declared before the form, which is built from a reference to it: members are destroyed in
  // reverse order, so the form goes first.
  std::unique_ptr<tv::TMainForm> main = MakeMainForm();
  tv::TAddBaseForm form{*main, ListCollator()};
  // The chooser takes paths from the front. An empty list answers with an empty string, which
  // stands for a cancelled question.
  QStringList answers;
  // Where each file question was told to start, in the order the questions were asked.
  QStringList startPaths;
  // Counts requests to end the program. The recorder stands in for the real ending, so a
  // successful add does not stop the test run.
  int terminated = 0;
  // Set by the watcher alone, so it stays false when ShowModal returns without showing the window.
  bool sawVisible = false;

  // Both lambdas keep a pointer to this Session, so it must stay where it was built and not be
  // copied or moved.
  Session() {
    form.SetFileChooser([this](const QString& start) {
      startPaths.append(start);
      return answers.isEmpty() ? QString() : answers.takeFirst();
    });
    form.SetTerminator([this] { ++terminated; });
  }

  // Shows the window; once it is visible runs action (default: close it
  // with Cancel).
  int Show(const QString& answer, const std::function<void()>& action = {}) {
    // One answer for one question; a second question during the same Show would count as
    // cancelled.
    answers = {answer};
    sawVisible = false;
    // Has to be set up before ShowModal, which does not return until the window has closed. The
    // watcher's timer runs inside the window's own event loop.
    WhenVisible(&form, [this, action] {
      sawVisible = true;
      if (action)
        action();
      else
        form.BitBtn2->click();
    });
    // The dialog's result: Rejected after Cancel, and also when the window was not shown because
    // the question was cancelled or the file refused.
    return form.ShowModal();
  }

  // Clicks Add as soon as the window is up. ShowModal returns once the add has ended, so the
  // caller can check messages and files straight away.
  int ShowAndAdd(const QString& answer) {
    return Show(answer, [this] { form.BitBtn1->click(); });
  }
};

// Writes Main.tvd through the file sink, but clicks Cancel (on the GUI
// thread, waiting for it) before the first bytes: the merge is then
// cancelled at a known point.
class CancelOnWriteSink final : public tv::ByteSink {
 public:
  // Wraps the ordinary file sink, so apart from the click the bytes take their normal way to the
  // file.
  CancelOnWriteSink(const std::string& path, QPushButton* cancel)
      : inner_(tv::MakeFileSink(path)), cancel_(cancel) {}
  void Write(std::string_view bytes) override {
    // The click belongs before the first block; later blocks pass straight through.
    if (!clicked_) {
      clicked_ = true;
      // The blocking connection returns when the click has been handled, so the cancel request is
      // in place before the first bytes go on. It needs Write to run on another thread than the
      // button's, as on the same thread it would wait for itself.
      QMetaObject::invokeMethod(cancel_, [button = cancel_] { button->click(); },
                                Qt::BlockingQueuedConnection);
    }
    inner_->Write(bytes);
  }
  void Finish() override { inner_->Finish(); }

 private:
  std::unique_ptr<tv::ByteSink> inner_;
  QPushButton* cancel_;
  bool clicked_ = false;
};

// Clicks the node with that text as the user does and waits for the page.
void ClickAndWaitForTitle(tv::TMainForm& form, const char* node, const char* title) {
  // Nodes inside closed branches have no rectangle to click, so the whole tree is opened first.
  form.TreeView->expandAll();
  // Searches all levels for an exact text and stops at the first hit, so the size is 1 or 0 and a
  // text that occurs twice is not noticed.
  const QModelIndexList found = form.TreeView->model()->match(
      form.TreeView->model()->index(0, 0), Qt::DisplayRole, QString::fromUtf8(node), 1,
      Qt::MatchExactly | Qt::MatchRecursive);
  QCOMPARE(found.size(), 1);
  // The click goes to a point in the viewport, so the row has to be scrolled into it.
  form.TreeView->scrollTo(found.front());
  // Starts listening before the click, so that a page that loads at once is not missed.
  tvtest::PageLoads loads(*form.Info);
  QTest::mouseClick(form.TreeView->viewport(), Qt::LeftButton, {},
                    form.TreeView->visualRect(found.front()).center());
  // A failing QVERIFY leaves this helper and not its caller. The failure is recorded, but the test
  // goes on with its next line.
  QVERIFY(loads.WaitForTitle(QString::fromUtf8(title)));
}

}  // namespace

// Each private slot is one test, and a slot ending in _data supplies the rows for the test of the
// same name. Tests that touch files make their own WorkFolder and Main.tvd, so their order does
// not matter; the configuration folder is what they share.
class TestAddBase final : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test runs this once before the other slots. Settings then go to an empty temporary folder,
  // so neither the user's own settings nor an earlier run can change the outcome.
  void initTestCase() {
    configHome_ = std::make_unique<QTemporaryDir>();
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome_->path()));
  }

  // Where the window and its controls stand, in the numbers of the window's
  // design table.
  void layout_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<QRect>("geometry");
    QTest::newRow("StaticText1") << "StaticText1" << QRect(19, 8, 106, 24);
    QTest::newRow("FileName") << "FileName" << QRect(19, 38, 250, 25);
    QTest::newRow("StaticText2") << "StaticText2" << QRect(21, 69, 44, 17);
    QTest::newRow("Ver") << "Ver" << QRect(16, 88, 137, 89);
    QTest::newRow("BitBtn1") << "BitBtn1" << QRect(182, 89, 79, 25);
    QTest::newRow("BitBtn2") << "BitBtn2" << QRect(182, 118, 79, 25);
  }
  // The main catalogue has to exist before the Session, whose main window opens it when built.
  void layout() {
    QFETCH(QString, control);
    QFETCH(QRect, geometry);
    WorkFolder work;
    WriteCatalogue(work.File("Main.tvd"), kMain);
    Session s;
    QCOMPARE(s.form.pos(), QPoint(194, 133));
    const QMap<QString, QWidget*> controls{{"StaticText1", s.form.StaticText1}, {"FileName", s.form.FileName},
                                           {"StaticText2", s.form.StaticText2}, {"Ver", s.form.Ver},
                                           {"BitBtn1", s.form.BitBtn1},         {"BitBtn2", s.form.BitBtn2}};
    // A control name missing from the map gives a null pointer, which has to be caught before the
    // next line uses it.
    QVERIFY(controls.value(control));
    QCOMPARE(controls.value(control)->geometry(), geometry);
  }

  void cancelNeverShowsTheWindow() {
    WorkFolder work;
    WriteCatalogue(work.File("Main.tvd"), kMain);
    MessageCatcher boxes;
    Session s;
    // An empty path is how the chooser says that the user cancelled.
    QCOMPARE(s.Show(QString()), int(QDialog::Rejected));
    QVERIFY(!s.sawVisible);
    QVERIFY(boxes.messages().isEmpty());
    // With no file chosen earlier, the question starts in the working folder.
    QCOMPARE(s.startPaths, QStringList{QDir::currentPath()});
    // The main window still holds its catalogue open, as the storage is released when an add
    // starts and not when the file is asked for.
    QVERIFY(s.main->Storage);  // nothing touched the main catalogue
  }

  // Without a chooser the window asks through its own file dialog: it
  // starts in the working folder, offers only packs, and starts at the
  // file chosen last the next time.
  void theOwnFileDialog() {
    WorkFolder work;
    WriteCatalogue(work.File("Main.tvd"), kMain);
    WriteCatalogue(work.File("cpu.tvd"), kPack);
    MessageCatcher boxes;
    // Built by hand, because a Session would install its own chooser and the form's dialog would
    // not appear.
    auto main = MakeMainForm();
    tv::TAddBaseForm form(*main, ListCollator());
    form.SetTerminator([] {});
    QFileDialog* dialog = form.OpenDialog1;
    QVERIFY(dialog->testOption(QFileDialog::DontUseNativeDialog));
    QCOMPARE(dialog->fileMode(), QFileDialog::ExistingFiles);  // several books at once
    QCOMPARE(dialog->nameFilters(),
             (QStringList{"База Torvane (*.tvd)", "Справка CHM (*.chm)"}));

    QString firstFolder;
    // Set up before ShowModal, which opens the dialog and waits inside it. The watcher acts when
    // the dialog is the active modal window.
    WhenVisible(dialog, [&] {
      firstFolder = dialog->directory().absolutePath();
      // As the user does: type the name, press Enter.
      if (auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit")) {
        QTest::keyClicks(edit, "cpu.tvd");
        QTest::keyClick(edit, Qt::Key_Return);
      }
      // If the typed name was not accepted, the dialog is closed here, so the checks below fail
      // instead of the test hanging.
      if (dialog->isVisible()) dialog->reject();
    });
    bool formShown = false;
    // Both watchers wait at the same time, but this one cannot act until the file dialog has
    // closed and the form itself is the active modal window.
    WhenVisible(&form, [&] {
      formShown = true;
      form.BitBtn2->click();
    });
    QCOMPARE(form.ShowModal(), int(QDialog::Rejected));
    QVERIFY(formShown);
    QCOMPARE(firstFolder, QDir::currentPath());
    QCOMPARE(form.CatalogueName(), work.File("cpu.tvd"));
    QCOMPARE(form.Ver->toPlainText(), QStringLiteral("CPU 2.1\n"));

    QStringList selectedNext;
    // The second round reads what the dialog has selected on opening and then cancels it, so the
    // form is not shown again and ShowModal returns Rejected.
    WhenVisible(dialog, [&] {
      selectedNext = dialog->selectedFiles();
      dialog->reject();
    });
    QCOMPARE(form.ShowModal(), int(QDialog::Rejected));
    QCOMPARE(selectedNext, QStringList{work.File("cpu.tvd")});
    QVERIFY(boxes.messages().isEmpty());
  }

  void nameCheck_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("refused");
    // The rule the rows pin down: what follows the last slash, backslash or colon is compared with
    // "main.tvd" without regard to case. So "C:\\packs\\mAiN.tVd" is refused, while a folder
    // called main.tvd does not count.
    QTest::newRow("plain") << "main.tvd" << true;
    QTest::newRow("upper case") << "MAIN.TVD" << true;
    QTest::newRow("sub folder") << "sub/Main.tvd" << true;
    QTest::newRow("backslash") << "C:\\packs\\mAiN.tVd" << true;
    QTest::newRow("drive colon") << "d:main.tvd" << true;
    QTest::newRow("longer name") << "xmain.tvd" << false;
    QTest::newRow("extra suffix") << "main.tvd.tvd" << false;
    QTest::newRow("folder named so") << "main.tvd/pack.tvd" << false;
    QTest::newRow("other pack") << "cpu.tvd" << false;
  }
  void nameCheck() {
    QFETCH(QString, path);
    QFETCH(bool, refused);
    // A static function of the path text, so no window and no files are needed.
    QCOMPARE(tv::TAddBaseForm::IsMainCatalogueName(path), refused);
  }

  void refusesTheMainCatalogueFromAnyFolder_data() {
    QTest::addColumn<QString>("name");
    // On a case-sensitive file system this is a second file beside Main.tvd. It is refused by its
    // name, although it holds a valid pack.
    QTest::newRow("here, upper case") << "MAIN.TVD";
    QTest::newRow("sub folder") << "sub/Main.tvd";
  }
  void refusesTheMainCatalogueFromAnyFolder() {
    QFETCH(QString, name);
    WorkFolder work;
    WriteCatalogue(work.File("Main.tvd"), kMain);
    // The sub folder has to exist before the catalogue is written into it.
    QDir(work.path()).mkpath("sub");
    WriteCatalogue(work.File(name), kPack);
    MessageCatcher boxes;
    Session s;
    QCOMPARE(s.Show(work.File(name)), int(QDialog::Rejected));
    QVERIFY(!s.sawVisible);
    // One message and no window. The message is a plain one without an icon, as this is an answer
    // to the user and not an error.
    QCOMPARE(boxes.texts(), QStringList{kRefused});
    QCOMPARE(boxes.messages().front().title, QStringLiteral("Torvane"));
    QCOMPARE(boxes.messages().front().icon, QMessageBox::NoIcon);
    // The refused path is not taken over, so a later Add cannot pick it up from the form.
    QVERIFY(s.form.CatalogueName().isEmpty());
    QVERIFY(s.form.FileName->text().isEmpty());
    // The next question starts at the refused file all the same.
    s.Show(QString());
    QCOMPARE(s.startPaths.last(), work.File(name));
  }

  void previewsTheVersionLines_data() {
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<QString>("shown");
    QTest::newRow("CR, LF and CR LF")
        << QByteArray("CPU 2.1\rVideo 1.0\nSound 3\r\n\xdf\xe4\xf0\xee\r\n")
        << QStringLiteral("CPU 2.1\nVideo 1.0\nSound 3\nЯдро\n");
    QTest::newRow("no final break") << QByteArray("CPU 2.1") << QStringLiteral("CPU 2.1");
    // The explicit length keeps the bytes after the NUL: 7 for the text, 2 for the line end, 1 for
    // the NUL and 6 for "hidden" make 16. Without it the array would end at the NUL and the row
    // would test nothing.
    QTest::newRow("NUL ends the text") << QByteArray("CPU 2.1\r\n\0hidden", 16)
                                       << QStringLiteral("CPU 2.1\n");
    QTest::newRow("empty stream") << QByteArray() << QString();
  }
  void previewsTheVersionLines() {
    QFETCH(QByteArray, version);
    QFETCH(QString, shown);
    WorkFolder work;
    WriteCatalogue(work.File("Main.tvd"), kMain);
    // Index and Tree may be empty here, since the preview reads the Version stream.
    WriteStreams(work.File("pack.tvd"), {{"Version", version}, {"Index", ""}, {"Tree", ""}});
    MessageCatcher boxes;
    Session s;
    QString seen;
    QWidget* focus = nullptr;
    // Text and focus are read while the window is up and checked after it has closed, because a
    // failing check inside the action would leave the action before its click on Cancel.
    s.Show(work.File("pack.tvd"), [&] {
      seen = s.form.Ver->toPlainText();
      focus = s.form.focusWidget();  // the window's focus, whether or not it is active yet
      s.form.BitBtn2->click();
    });
    QVERIFY(s.sawVisible);
    QVERIFY(boxes.messages().isEmpty());
    QCOMPARE(seen, shown);
    QCOMPARE(s.form.FileName->text(), work.File("pack.tvd"));
    QCOMPARE(s.form.CatalogueName(), work.File("pack.tvd"));
    QCOMPARE(focus, static_cast<QWidget*>(s.form.Ver));
    // Looking at a pack and cancelling must not ask for a restart.
    QCOMPARE(s.terminated, 0);
  }

  // A pack that cannot be opened, or lacks its Version stream: a message,
  // the window shows and stays, and the preview keeps the previous pack.
  void badPackKeepsTheWindowAndThePreview_data() {
    // The column also selects the case: empty bytes mean that no file is written, "no-version" a
    // proper catalogue without that stream, and anything else is the raw content of the file.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("icon");
    QTest::newRow("missing file") << QByteArray() << kNotFound << int(QMessageBox::NoIcon);
    QTest::newRow("not a compound file")
        << QByteArray("just text, no catalogue") << kNotFound << int(QMessageBox::NoIcon);
    QTest::newRow("no Version stream") << QByteArray("no-version") << QString()
                                       << int(QMessageBox::Critical);
  }
  void badPackKeepsTheWindowAndThePreview() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    QFETCH(int, icon);
    WorkFolder work;
    WriteCatalogue(work.File("Main.tvd"), kMain);
    WriteCatalogue(work.File("good.tvd"), kPack);
    const QString bad = work.File("bad.tvd");
    if (bytes == "no-version")
      WriteStreams(bad, {{"Index", ""}, {"Tree", ""}});
    else if (!bytes.isEmpty())
      WriteBytes(bad, bytes);
    MessageCatcher boxes;
    Session s;
    // A good pack goes first, so that there is preview text which the bad one could wrongly clear
    // or replace.
    s.Show(work.File("good.tvd"));
    QCOMPARE(s.form.Ver->toPlainText(), QStringLiteral("CPU 2.1\n"));

    QString shownPath;
    s.Show(bad, [&] {
      shownPath = s.form.FileName->text();
      s.form.BitBtn2->click();
    });
    QVERIFY(s.sawVisible);
    // The second question starts at the file accepted in the first one.
    QCOMPARE(s.startPaths.last(), work.File("good.tvd"));
    QCOMPARE(boxes.messages().size(), 1);
    // An empty message in the row means that the text is left open; the icon and the number of
    // boxes are still checked.
    if (!message.isEmpty()) QCOMPARE(boxes.messages().front().text, message);
    QCOMPARE(int(boxes.messages().front().icon), icon);
    // The bad path is shown and kept as the chosen one although its preview failed, so Add stays
    // possible and reports the problem itself.
    QCOMPARE(shownPath, bad);
    QCOMPARE(s.form.CatalogueName(), bad);
    QCOMPARE(s.form.Ver->toPlainText(), QStringLiteral("CPU 2.1\n"));
  }

  void addWithAPackThatFails() {
    WorkFolder work;
    WriteCatalogue(work.File("Main.tvd"), kMain);
    // The whole file is kept for comparison, as a failed add has to leave every byte of it alone.
    const QByteArray before = ReadBytes(work.File("Main.tvd"));
    WriteBytes(work.File("bad.tvd"), "garbage");
    MessageCatcher boxes;
    Session s;
    QCOMPARE(s.ShowAndAdd(work.File("bad.tvd")), int(QDialog::Accepted));
    // The first message comes from the preview when the file is chosen, the second from Add, which
    // reads the file again.
    QCOMPARE(boxes.messages().size(), 2);
    QCOMPARE(boxes.messages()[0].text, kNotFound);
    QCOMPARE(boxes.messages()[1].icon, QMessageBox::Critical);
    QCOMPARE(boxes.messages()[1].title, QStringLiteral("Torvane"));
    QVERIFY2(boxes.messages()[1].text.contains("bad.tvd"), qPrintable(boxes.messages()[1].text));
    // A failed add does not ask for a restart, even though the window closes as accepted.
    QCOMPARE(s.terminated, 0);
    QVERIFY(!s.main->Storage);  // released for the merge, not reopened
    QVERIFY(s.main->isEnabled());
    QCOMPARE(ReadBytes(work.File("Main.tvd")), before);
    // Besides the two known files nothing may be left over, such as a half-written replacement.
    // QDir sorts without regard to case by default, hence "bad.tvd" before "Main.tvd".
    QCOMPARE(QDir(work.path()).entryList(QDir::Files), (QStringList{"bad.tvd", "Main.tvd"}));
  }

  void addMergesAndTheNextStartShowsIt() {
    WorkFolder work;
    WriteCatalogue(work.File("Main.tvd"), kMain);
    WriteCatalogue(work.File("cpu.tvd"), kPack);
    MessageCatcher boxes;
    {
      // The inner block ends the first session before the file is opened again below, as a restart
      // of the program would.
      Session s;
      QCOMPARE(s.main->windowTitle(), QStringLiteral("Torvane (Количество объектов: 3)"));
      QCOMPARE(s.ShowAndAdd(work.File("cpu.tvd")), int(QDialog::Accepted));
      QCOMPARE(boxes.texts(), QStringList{kAdded});
      QCOMPARE(boxes.messages().front().icon, QMessageBox::NoIcon);
      QCOMPARE(s.terminated, 1);
      // The storage is not reopened after the merge; the window would otherwise go on showing a
      // catalogue that has been replaced.
      QVERIFY(!s.main->Storage);
    }
    {
      // Versions and entries are written as merged, duplicates included.
      auto file = tv::Catalogue::Open("Main.tvd");
      // The pack's version line comes first here because the merged lines are in sorted order.
      QCOMPARE(file->ReadStream("Version"), std::string("CPU 2.1\r\nVideo 1.0\r\n"));
      // Three lines from each side. The title below counts 5, because the two Pentium entries
      // become one when the list is loaded.
      QCOMPARE(QByteArray::fromStdString(file->ReadStream("Index")).count("\r\n"), 6);
    }
    auto next = MakeMainForm();
    QCOMPARE(next->windowTitle(), QStringLiteral("Torvane (Количество объектов: 5)"));
    QCOMPARE(TreeLines(*next), kMergedTree);
    QCOMPARE(next->VersionList.Lines(), (std::vector<std::string>{"CPU 2.1", "Video 1.0"}));
    tv::TBasesForm bases(*next);
    // The window listing the bases shows the same two lines, without a line break after the last.
    QCOMPARE(bases.mVers->toPlainText(), QStringLiteral("CPU 2.1\nVideo 1.0"));
  }

  // Without a terminator of its own, a successful add ends the main loop
  // once the handler has returned.
  void addEndsTheMainLoop() {
    WorkFolder work;
    WriteCatalogue(work.File("Main.tvd"), kMain);
    WriteCatalogue(work.File("cpu.tvd"), kPack);
    MessageCatcher boxes;
    auto main = MakeMainForm();
    tv::TAddBaseForm form(*main, ListCollator());
    // No terminator is set here, so the form uses its own way of ending the program.
    form.SetFileChooser([&](const QString&) { return work.File("cpu.tvd"); });
    int result = -1;
    WhenVisible(&form, [&] { form.BitBtn1->click(); });
    // ShowModal has to run inside the main loop started below; called directly, there would be no
    // running main loop for the add to end.
    QTimer::singleShot(0, &form, [&] { result = form.ShowModal(); });
    // After a minute the loop ends with 1 instead of 0, so the next check fails and the test does
    // not wait for ever.
    QTimer::singleShot(60000, &form, [] { QCoreApplication::exit(1); });  // never hang
    QCOMPARE(QApplication::exec(), 0);
    QCOMPARE(result, int(QDialog::Accepted));
    QCOMPARE(boxes.texts(), QStringList{kAdded});
  }

  void addingTheSamePackTwiceChangesNothingSeen() {
    WorkFolder work;
    WriteCatalogue(work.File("Main.tvd"), kMain);
    WriteCatalogue(work.File("cpu.tvd"), kPack);
    MessageCatcher boxes;
    // Each round has a Session of its own, as the program has to be started again after an add.
    for (int round = 0; round < 2; ++round) {
      Session s;
      QCOMPARE(s.ShowAndAdd(work.File("cpu.tvd")), int(QDialog::Accepted));
      QCOMPARE(s.terminated, 1);
    }
    // The second add is reported as a success too; a pack that is already there is not an error.
    QCOMPARE(boxes.texts(), (QStringList{kAdded, kAdded}));
    {
      auto file = tv::Catalogue::Open("Main.tvd");
      // The file does gain a second "CPU 2.1". The repetition disappears on loading, as the
      // version list of the next window shows.
      QCOMPARE(file->ReadStream("Version"), std::string("CPU 2.1\r\nCPU 2.1\r\nVideo 1.0\r\n"));
    }
    auto next = MakeMainForm();
    QCOMPARE(next->windowTitle(), QStringLiteral("Torvane (Количество объектов: 5)"));
    QCOMPARE(TreeLines(*next), kMergedTree);
    QCOMPARE(next->VersionList.Lines(), (std::vector<std::string>{"CPU 2.1", "Video 1.0"}));
  }

  // The main catalogue under another name: the preview cannot open it (the
  // main window holds it), and Add says plainly what is wrong.
  void thePackIsTheMainCatalogueUnderAnotherName_data() {
    QTest::addColumn<bool>("symbolic");
    QTest::newRow("symbolic link") << true;
    QTest::newRow("hard link") << false;
  }
  void thePackIsTheMainCatalogueUnderAnotherName() {
    QFETCH(bool, symbolic);
    WorkFolder work;
    WriteCatalogue(work.File("Main.tvd"), kMain);
    const QByteArray before = ReadBytes(work.File("Main.tvd"));
    const QString alias = work.File("alias.tvd");
    // Relative names work because the working folder is the current one. A symbolic link can be
    // followed to its target, but a hard link is an equal name for the same file, so comparing
    // paths would not recognise it.
    if (symbolic)
      QVERIFY(QFile::link("Main.tvd", alias));
    else
      QCOMPARE(::link("Main.tvd", "alias.tvd"), 0);
    MessageCatcher boxes;
    Session s;
    QCOMPARE(s.ShowAndAdd(alias), int(QDialog::Accepted));
    // First the preview fails to open the file, then Add reports what the file really is.
    QCOMPARE(boxes.messages().size(), 2);
    QCOMPARE(boxes.messages()[0].text, kNotFound);
    QCOMPARE(boxes.messages()[1].icon, QMessageBox::Critical);
    QVERIFY2(boxes.messages()[1].text.endsWith(QStringLiteral(": это сам основной каталог.")),
             qPrintable(boxes.messages()[1].text));
    QCOMPARE(s.terminated, 0);
    QCOMPARE(ReadBytes(work.File("Main.tvd")), before);
  }

  void aWriteThatFailsKeepsTheOldCatalogue_data() {
    QTest::addColumn<qsizetype>("room");
    // Room 0 refuses the first block that has any bytes.
    QTest::newRow("first write") << qsizetype(0);
    // Lets the beginning through. Should a block sequence fit into 1500 bytes after all, Finish
    // still throws and the checks hold.
    QTest::newRow("part-way") << qsizetype(1500);
    // No block is too large here, so the error comes from Finish, when all bytes have been handed
    // over.
    QTest::newRow("on finish") << std::numeric_limits<qsizetype>::max();
  }
  void aWriteThatFailsKeepsTheOldCatalogue() {
    QFETCH(qsizetype, room);
    WorkFolder work;
    WriteCatalogue(work.File("Main.tvd"), kMain);
    WriteCatalogue(work.File("cpu.tvd"), kPack);
    const QByteArray before = ReadBytes(work.File("Main.tvd"));
    MessageCatcher boxes;
    Session s;
    // The factory replaces the file sink for this form, so the failure needs no full disk.
    s.form.SetSinkFactory([room] { return std::make_unique<FailingSink>(room); });
    QCOMPARE(s.ShowAndAdd(work.File("cpu.tvd")), int(QDialog::Accepted));
    QCOMPARE(boxes.messages().size(), 1);
    QCOMPARE(boxes.messages()[0].icon, QMessageBox::Critical);
    // The reason given by the sink has to reach the user, not just the fact that the add failed.
    QVERIFY2(boxes.messages()[0].text.contains("No space left on device"),
             qPrintable(boxes.messages()[0].text));
    QCOMPARE(s.terminated, 0);
    QCOMPARE(ReadBytes(work.File("Main.tvd")), before);
  }

  // A real file-size limit: the replacement file cannot grow, the write
  // fails part-way, and the old catalogue stays whole with nothing left over.
  void aFileSizeLimitKeepsTheOldCatalogue() {
    WorkFolder work;
    WriteCatalogue(work.File("Main.tvd"), kMain);
    CatalogueLines big = kPack;
    // Both %1 marks take the same number, giving "Part 0=cpu.chm::/p0.htm". That is 25 bytes with
    // its line end, so 400 lines come to at least 10,000 bytes, well over the limit of 4096 set
    // below.
    for (int i = 0; i < 400; ++i) big.index.append(QString("Part %1=cpu.chm::/p%1.htm").arg(i));
    WriteCatalogue(work.File("cpu.tvd"), big);
    // The pack is written before the limit is set, since it would not fit under the limit itself.
    const QByteArray before = ReadBytes(work.File("Main.tvd"));
    MessageCatcher boxes;
    Session s;

    rlimit saved{};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default this signal ends the process when a write passes the limit. Ignored, the write
    // fails with an error that the program can report.
    const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit tight = saved;
    // The soft limit alone is lowered. The hard one stays, so the old value can be set again
    // without special rights.
    tight.rlim_cur = 4096;
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &tight), 0);
    // The result is kept and checked after limit and signal handler are restored: a failing check
    // returns at once and would leave both in force for the tests that follow.
    const int result = s.ShowAndAdd(work.File("cpu.tvd"));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, oldHandler);

    QCOMPARE(result, int(QDialog::Accepted));
    QCOMPARE(boxes.messages().size(), 1);
    QCOMPARE(boxes.messages()[0].icon, QMessageBox::Critical);
    QVERIFY2(boxes.messages()[0].text.endsWith(QStringLiteral("Main.tvd\": файл слишком велик.")),
             qPrintable(boxes.messages()[0].text));
    QCOMPARE(s.terminated, 0);
    QCOMPARE(ReadBytes(work.File("Main.tvd")), before);
    // Hidden files are listed as well, so a temporary file with a leading dot would be noticed.
    QCOMPARE(QDir(work.path()).entryList(QDir::Files | QDir::Hidden),
             (QStringList{"cpu.tvd", "Main.tvd"}));
  }

  // A CHM book instead of a pack: the preview is its version line, a
  // damaged one is "not found or damaged" and the window stays.
  void chmPreview_data() {
    // Empty means the real fixture is copied; anything else is written as the book's content.
    QTest::addColumn<QByteArray>("damage");
    QTest::addColumn<QString>("shown");
    QTest::newRow("book") << QByteArray() << QStringLiteral("Справочник процессоров (ru1251.chm)");
    QTest::newRow("damaged") << QByteArray("ITSF, then nothing a CHM needs") << QString();
  }
  void chmPreview() {
    QFETCH(QByteArray, damage);
    QFETCH(QString, shown);
    WorkFolder work;
    WriteCatalogue(work.File("Main.tvd"), kMain);
    // The book lies outside the working folder, as a downloaded one would, so a copy made too
    // early can be seen there.
    QTemporaryDir downloads;
    const QString book = downloads.filePath("ru1251.chm");
    if (damage.isEmpty())
      QVERIFY(QFile::copy(kRu1251, book));
    else
      WriteBytes(book, damage);
    MessageCatcher boxes;
    Session s;
    QString seen;
    s.Show(book, [&] {
      seen = s.form.Ver->toPlainText();
      s.form.BitBtn2->click();
    });
    QVERIFY(s.sawVisible);
    QCOMPARE(s.form.FileName->text(), book);
    QCOMPARE(seen, shown);
    QCOMPARE(boxes.texts(), damage.isEmpty() ? QStringList() : QStringList{kNotFound});
    // The preview alone copies nothing into the working folder.
    QCOMPARE(QDir(work.path()).entryList(QDir::Files), QStringList{"Main.tvd"});
  }

  // Add with a book: copied beside Main.tvd, imported against the loaded
  // index (its "Intel" is taken), merged; after the restart its topics are
  // in the tree and a click shows the page.
  void addChmAndTheNextStartShowsItsPages() {
    WorkFolder work;
    WriteCatalogue(work.File("Main.tvd"), kMain);
    QTemporaryDir downloads;
    const QString book = downloads.filePath("ru1251.chm");
    QVERIFY(QFile::copy(kRu1251, book));
    MessageCatcher boxes;
    {
      Session s;
      QCOMPARE(s.ShowAndAdd(book), int(QDialog::Accepted));
      QCOMPARE(boxes.texts(), QStringList{kAdded});
      QCOMPARE(s.terminated, 1);
    }
    // The copy is compared byte for byte with the fixture, as the pages are read from it after the
    // restart.
    QCOMPARE(ReadBytes(work.File("ru1251.chm")), ReadBytes(kRu1251));
    QCOMPARE(QDir(work.path()).entryList(QDir::Files | QDir::Hidden),
             (QStringList{"Main.tvd", "ru1251.chm"}));

    auto next = MakeMainForm();
    const QStringList tree = TreeLines(*next);
    QVERIFY(tree.contains("Справочник процессоров"));
    // The title gets its parent's name added because the plain one is in use; otherwise the node
    // would lead to the main catalogue's page.
    QVERIFY(tree.contains("\t\tIntel (Процессоры)"));  // the main catalogue has "Intel"
    QVERIFY(tree.contains("Video"));
    QCOMPARE(next->VersionList.Lines(),
             (std::vector<std::string>{
                 "Video 1.0", tv::ToCp1251(QStringLiteral("Справочник процессоров (ru1251.chm)"))}));
    // Every node of the book names a page the copy holds.
    const auto archive = tv::ChmArchive::Open("ru1251.chm");
    int bookNodes = 0;
    for (const QString& line : tree) {
      // The list is keyed by Windows-1251 text, and the tabs that give the depth are no part of
      // the key, so the line is trimmed and converted first.
      const std::string value = next->IndexList.ValueOf(tv::ToCp1251(line.trimmed()));
      // Nodes that belong to the main catalogue or have no value are passed over.
      if (!value.starts_with("ru1251.chm::")) continue;
      ++bookNodes;
      // The prefix "ru1251.chm::" has 12 characters. In "ru1251.chm::/p4.htm#cache" the # is at
      // 19, so 19 - 12 = 7 characters are taken: "/p4.htm". Without a # the count becomes huge and
      // substr stops at the end of the text.
      const std::string page = value.substr(12, value.find('#') - 12);
      QVERIFY2(archive->Contains(page), qPrintable(line));
    }
    // Its keywords are index lines, not nodes; without video.chm beside it,
    // "Видео" has no page.
    QCOMPARE(bookNodes, 8);

    next->show();
    // Mouse clicks need a window that is really on the screen.
    QVERIFY(QTest::qWaitForWindowExposed(next.get()));
    ClickAndWaitForTitle(*next, "Pentium 4", "Pentium 4");
    // The part after # stays in the address, although the archive was asked for the page without
    // it.
    QCOMPARE(next->Info->address(), QStringLiteral("ms-its:ru1251.chm::/p4.htm#cache"));
    ClickAndWaitForTitle(*next, "Справочник процессоров", "Процессоры");
  }

  // Several books at once: the preview lists those it cannot read, Add
  // imports the others on its thread with the bar counting them, names the
  // bad ones again and adds the rest.
  void addSeveralBooksNamesTheBadOnes() {
    WorkFolder work;
    WriteCatalogue(work.File("Main.tvd"), kMain);
    QTemporaryDir downloads;
    const QString ru = downloads.filePath("ru1251.chm");
    const QString video = downloads.filePath("video.chm");
    const QString bad = downloads.filePath("bad.chm");
    QVERIFY(QFile::copy(kRu1251, ru));
    QVERIFY(QFile::copy(QStringLiteral(TORVANE_BUILD_DIR "/tests/fixtures/video.chm"), video));
    WriteBytes(bad, "This is not a compiled help file.");
    MessageCatcher boxes;
    {
      Session s;
      // Answers with several paths at once. It takes the place of the Session's single-file
      // answer, so the empty string passed to Show below is not used.
      s.form.SetFilesChooser([&](const QString&) { return QStringList{ru, bad, video}; });
      int maximum = 0;
      // Read when the add finishes, because the bar's maximum is set for the running add and the
      // window closes afterwards.
      QObject::connect(&s.form, &tv::TAddBaseForm::addFinished, &s.form,
                       [&] { maximum = s.form.Progress->maximum(); });
      QCOMPARE(s.Show(QString(), [&] {
        QCOMPARE(s.form.Ver->toPlainText(),
                 QStringLiteral("Справочник процессоров (ru1251.chm)\nVideo fixtures (video.chm)"));
        s.form.BitBtn1->click();
        // True directly after the click, so the click returns while the import is still going on.
        QVERIFY(s.form.Running());
      }), int(QDialog::Accepted));
      // The unreadable book counts as a step too: 3 books + 1 merge = 4.
      QCOMPARE(maximum, 4);  // three books, then the merge
      // The bad book is named by the preview and again by Add, as the user may have passed over
      // the first message; the success message comes last.
      QCOMPARE(boxes.texts(),
               (QStringList{QStringLiteral("Эти книги не прочитать, они не будут добавлены:\n"
                                           "bad.chm: это не файл CHM"),
                            QStringLiteral("Эти книги не добавлены:\nbad.chm: это не файл CHM"),
                            kAdded}));
      QCOMPARE(s.terminated, 1);
    }
    // The book that could not be read is not copied.
    QCOMPARE(QDir(work.path()).entryList(QDir::Files | QDir::Hidden),
             (QStringList{"Main.tvd", "ru1251.chm", "video.chm"}));
    auto next = MakeMainForm();
    const QStringList tree = TreeLines(*next);
    QVERIFY(tree.contains("Справочник процессоров"));
    QVERIFY(tree.contains("Video fixtures"));
  }

  // Cancel while the merge writes: no message, the window closes with
  // Cancel, Main.tvd and the folder are as they were.
  void cancelDuringTheAddLeavesMainAsItWas() {
    WorkFolder work;
    WriteCatalogue(work.File("Main.tvd"), kMain);
    const QByteArray before = ReadBytes(work.File("Main.tvd"));
    QTemporaryDir downloads;
    const QString ru = downloads.filePath("ru1251.chm");
    QVERIFY(QFile::copy(kRu1251, ru));
    MessageCatcher boxes;
    Session s;
    // The factory gives the sink the real target and the Cancel button, so the cancel comes when
    // the import is done and the merge is about to write.
    s.form.SetSinkFactory([&] {
      return std::make_unique<CancelOnWriteSink>(work.File("Main.tvd").toStdString(), s.form.BitBtn2);
    });
    // Add was clicked, but the cancel decides the result.
    QCOMPARE(s.ShowAndAdd(ru), int(QDialog::Rejected));
    QCOMPARE(boxes.texts(), QStringList());
    QCOMPARE(s.terminated, 0);
    QCOMPARE(ReadBytes(work.File("Main.tvd")), before);
    // The book's copy has gone too: a cancelled add must not leave a book that no catalogue names.
    QCOMPARE(QDir(work.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"Main.tvd"});
  }

  // A page whose name is Cyrillic with a space: the index value escapes
  // it, and the view still finds the page.
  void addChmWithAPageNamedInCyrillic() {
    WorkFolder work;
    WriteCatalogue(work.File("Main.tvd"), kMain);
    QTemporaryDir downloads;
    const QString book = downloads.filePath("utf8bom.chm");
    QVERIFY(QFile::copy(QStringLiteral(TORVANE_BUILD_DIR "/tests/fixtures/utf8bom.chm"), book));
    MessageCatcher boxes;
    {
      Session s;
      QCOMPARE(s.ShowAndAdd(book), int(QDialog::Accepted));
      QCOMPARE(boxes.texts(), QStringList{kAdded});
    }
    auto next = MakeMainForm();
    next->show();
    QVERIFY(QTest::qWaitForWindowExposed(next.get()));
    ClickAndWaitForTitle(*next, "Вторая страница", "Вторая страница");
    // The address shows the name readable, with its space, and not in the escaped form.
    QCOMPARE(next->Info->address(), QStringLiteral("ms-its:utf8bom.chm::/Страница 2.htm"));
  }

  // The same book there already: no second copy; another file of that
  // name: an error box, and neither the file nor Main.tvd changes.
  void addChmBesideAFileOfThatName_data() {
    QTest::addColumn<bool>("identical");
    QTest::newRow("identical") << true;
    QTest::newRow("different") << false;
  }
  void addChmBesideAFileOfThatName() {
    QFETCH(bool, identical);
    WorkFolder work;
    WriteCatalogue(work.File("Main.tvd"), kMain);
    const QByteArray before = ReadBytes(work.File("Main.tvd"));
    // Either the same bytes as the book to be added or something else under the same name; the
    // name alone does not decide.
    const QByteArray there = identical ? ReadBytes(kRu1251) : QByteArray("another book");
    WriteBytes(work.File("ru1251.chm"), there);
    QTemporaryDir downloads;
    const QString book = downloads.filePath("ru1251.chm");
    QVERIFY(QFile::copy(kRu1251, book));
    MessageCatcher boxes;
    Session s;
    // The window closes as accepted in both rows. Success shows in the messages and the restart
    // count, not in this result.
    QCOMPARE(s.ShowAndAdd(book), int(QDialog::Accepted));
    QCOMPARE(ReadBytes(work.File("ru1251.chm")), there);
    QCOMPARE(QDir(work.path()).entryList(QDir::Files | QDir::Hidden),
             (QStringList{"Main.tvd", "ru1251.chm"}));
    if (identical) {
      QCOMPARE(boxes.texts(), QStringList{kAdded});
      QCOMPARE(s.terminated, 1);
      // The identical file saves the copy but not the merge, so the main catalogue does change.
      QVERIFY(ReadBytes(work.File("Main.tvd")) != before);
    } else {
      // One box here and none from the preview, which could read the book; the clash of names
      // comes up when Add wants to copy it.
      QCOMPARE(boxes.messages().size(), 1);
      QCOMPARE(boxes.messages()[0].icon, QMessageBox::Critical);
      QCOMPARE(boxes.messages()[0].text,
               QStringLiteral("В рабочей папке уже есть другой файл \"ru1251.chm\""));
      QCOMPARE(s.terminated, 0);
      QCOMPARE(ReadBytes(work.File("Main.tvd")), before);
    }
  }

 private:
  // A member, so that the folder lasts for all tests and is deleted together with the test object.
  std::unique_ptr<QTemporaryDir> configHome_;
};

// Defines main with a QApplication and runs the slots. The class with Q_OBJECT stands in this
// source file, so the generated .moc has to be included after it.
QTEST_MAIN(TestAddBase)
#include "tst_addbase.moc"
