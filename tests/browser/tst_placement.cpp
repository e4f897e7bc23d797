// Window placement across runs: first run, round trip, maximised exit,
// odd State values, a collapsed tree, values of the wrong type.
#include "MainForm.h"
#include "support/TestMain.h"
#include "support/Waits.h"

using tvtest::MessageCatcher;
using tvtest::StoredSettings;
using tvtest::WorkFolder;
using tvtest::WriteSettingsText;

// Each test gets a new folder, cleared settings and a catalogue with one node. Destroying the form
// stands for the program's exit, so stored settings are read, or a second form started, once the
// first form is gone.
class TestPlacement final : public QObject {
  Q_OBJECT

  std::unique_ptr<WorkFolder> folder_;

  // A window that is not exposed in time only warns here: QVERIFY returns without a value, so it
  // cannot be used in a function that returns the form.
  static std::unique_ptr<tv::TMainForm> Start() {
    auto form = tvtest::MakeMainForm();
    form->show();
    if (!QTest::qWaitForWindowExposed(form.get())) qWarning("window not exposed");
    return form;
  }

 private slots:
  // The catalogue's name is relative, so the work folder has to be set up before it is written.
  void init() {
    tvtest::ClearSettings();
    folder_ = std::make_unique<WorkFolder>();
    tvtest::WriteCatalogue("Main.tvd", {"v1"}, {"A=a.chm::/a.htm"}, {"A"});
  }
  void cleanup() { folder_.reset(); }

  void firstRunUsesTheDesignAndSavesAll() {
    QVERIFY(!QFile::exists(tvtest::SettingsPath()));
    auto form = Start();
    QCOMPARE(form->geometry(), QRect(24, -1, 757, 564));
    QCOMPARE(form->TreeWidth(), 289);
    // The exit does the saving, so the form must go before the stored settings are compared.
    form.reset();
    // The whole map is compared: an extra key fails the test just as a missing one does.
    const QMap<QString, QString> expected{{"LeftPos", "24"}, {"TopPos", "-1"},
                                          {"Width", "757"},  {"Height", "564"},
                                          {"State", "0"},    {"TreeWidth", "289"}};
    QCOMPARE(StoredSettings(), expected);
  }

  void roundTrip() {
    {
      auto form = Start();
      // All five numbers differ from the design's, so a value that fell back to its default would
      // show.
      form->setGeometry(40, 30, 640, 480);
      form->SetTreeWidth(150);
    }
    auto form = Start();
    QCOMPARE(form->geometry(), QRect(40, 30, 640, 480));
    QCOMPARE(form->TreeWidth(), 150);
    QVERIFY(!form->isMaximized());
  }

  void maximisedExitKeepsTheNormalPlacement() {
    WriteSettingsText("LeftPos=50\nTopPos=60\nWidth=600\nHeight=400\nState=0\nTreeWidth=200\n");
    {
      auto form = Start();
      form->showMaximized();
      // The window system answers the request to maximise later, so the state is waited for before
      // the form is closed.
      QVERIFY(tvtest::WaitUntil([&] { return form->isMaximized(); }));
      form->SetTreeWidth(180);
    }
    // The tree width is the one at exit, 180, while the position and size stay those of the normal
    // window: 50 and 600, not the maximised ones.
    const QMap<QString, QString> stored = StoredSettings();
    QCOMPARE(stored.value("State"), QStringLiteral("1"));
    QCOMPARE(stored.value("TreeWidth"), QStringLiteral("180"));
    QCOMPARE(stored.value("LeftPos"), QStringLiteral("50"));
    QCOMPARE(stored.value("Width"), QStringLiteral("600"));

    auto form = Start();
    QVERIFY(form->isMaximized());
    QCOMPARE(form->TreeWidth(), 180);
    form->showNormal();
    QVERIFY(tvtest::WaitUntil([&] { return !form->isMaximized(); }));
    QVERIFY2(tvtest::WaitUntil([&] { return form->geometry() == QRect(50, 60, 600, 400); }),
             qPrintable(QStringLiteral("%1,%2 %3x%4").arg(form->x()).arg(form->y()).arg(form->width()).arg(form->height())));
  }

  void stateOtherThanOneIsNormal() {
    WriteSettingsText("State=2\n");
    auto form = Start();
    QVERIFY(!form->isMaximized());
    QCOMPARE(form->geometry(), QRect(24, -1, 757, 564));
  }

  void collapsedTreeComesBackCollapsed() {
    // Zero is a stored width like another and must not be taken for a missing value, which would
    // give 289.
    WriteSettingsText("TreeWidth=0\n");
    auto form = Start();
    QCOMPARE(form->TreeWidth(), 0);
    form.reset();
    QCOMPARE(StoredSettings().value("TreeWidth"), QStringLiteral("0"));
  }

  // The expected geometry shows how far the restore came before the bad value stopped it. In the
  // first row the position 10, 20 is taken, Width fails, and Height=300 is no longer applied,
  // which leaves the design's 757 by 564.
  void badValues_data() {
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QRect>("geometry");
    QTest::newRow("text") << "LeftPos=10\nTopPos=20\nWidth=wide\nHeight=300\nTreeWidth=99\n"
                          << "Invalid data type for 'Width'" << QRect(10, 20, 757, 564);
    // 4294967296 is 2 to the power 32: a proper number, but too big, so the message differs from
    // the one for text.
    QTest::newRow("number beyond 32 bits")
        << "LeftPos=10\nTopPos=20\nWidth=500\nHeight=4294967296\nTreeWidth=99\n"
        << "Failed to get data for 'Height'" << QRect(10, 20, 500, 564);
    QTest::newRow("below 32 bits") << "LeftPos=-2147483649\nTreeWidth=99\n"
                                   << "Failed to get data for 'LeftPos'" << QRect(24, -1, 757, 564);
    QTest::newRow("empty") << "State=\nTreeWidth=99\n" << "Invalid data type for 'State'"
                           << QRect(24, -1, 757, 564);
    QTest::newRow("list") << "TreeWidth=1, 2\n" << "Invalid data type for 'TreeWidth'"
                          << QRect(24, -1, 757, 564);
  }

  void badValues() {
    QFETCH(QString, settings);
    QFETCH(QString, message);
    QFETCH(QRect, geometry);
    WriteSettingsText(settings);
    // The message comes while the form is being made, so the catcher must be there first.
    MessageCatcher catcher;
    auto form = tvtest::MakeMainForm();
    // The quote ends the text, so no period is added.
    QCOMPARE(catcher.texts(), QStringList{message});
    QCOMPARE(catcher.messages().front().icon, QMessageBox::Critical);
    QCOMPARE(form->geometry(), geometry);
    QCOMPARE(form->TreeWidth(), 289);  // the values after the bad one are left alone
  }

  void noRestoreNoSave() {
    // A stream error stops the creation handler before the restore, and
    // then the exit writes nothing either.
    tvtest::WriteCatalogue("Main.tvd", {{"Version", {"v1"}}, {"Index", {"A=a"}}});
    MessageCatcher catcher;
    { auto form = tvtest::MakeMainForm(); }
    QCOMPARE(catcher.messages().size(), 1);
    QVERIFY(StoredSettings().isEmpty());
  }

  void notFoundStillRestores() {
    // Unlike a stream error, a missing catalogue is reported and the restore still goes on.
    QFile::remove("Main.tvd");
    WriteSettingsText("LeftPos=70\nTreeWidth=120\n");
    MessageCatcher catcher;
    auto form = tvtest::MakeMainForm();
    QCOMPARE(catcher.texts(), QStringList{"File \"Main.tvd\" not found or corrupted"});
    QCOMPARE(form->x(), 70);
    QCOMPARE(form->TreeWidth(), 120);
  }

  void closingTheWindowSaves() {
    auto form = Start();
    form->SetTreeWidth(111);
    form->close();
    form.reset();
    QCOMPARE(StoredSettings().value("TreeWidth"), QStringLiteral("111"));
  }
};

TORVANE_GUI_TEST_MAIN(TestPlacement)
#include "tst_placement.moc"
