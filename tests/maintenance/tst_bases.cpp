// The installed-packs window: the main window's version lines, copied once.
#include <QAbstractTextDocumentLayout>
#include <QFile>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextDocument>

#include "Bases.h"
#include "MainForm.h"
#include "support/Workbench.h"

using namespace testing_support;

class TestBases final : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    configHome_ = std::make_unique<QTemporaryDir>();
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome_->path()));
  }

  void listsTheLoadedVersionsInOrder_data() {
    QTest::addColumn<QStringList>("versions");
    QTest::addColumn<QString>("shown");
    QTest::newRow("sorted on load") << QStringList{"Video 1.0", "CPU 2.1"}
                                    << QStringLiteral("CPU 2.1\nVideo 1.0");
    QTest::newRow("duplicates once, case ignored")
        << QStringList{"Video 1.0", "CPU 2.1", "cpu 2.1", "Video 1.0"}
        << QStringLiteral("CPU 2.1\nVideo 1.0");
    QTest::newRow("Cyrillic") << QStringList{"Ядро 2", "Видео 1"}
                              << QStringLiteral("Видео 1\nЯдро 2");
    QTest::newRow("no versions") << QStringList{} << QString();
  }
  void listsTheLoadedVersionsInOrder() {
    QFETCH(QStringList, versions);
    QFETCH(QString, shown);
    WorkFolder work;
    WriteCatalogue(work.File("Main.tvd"), {versions, {"A=a.chm::/a.htm"}, {"A"}});
    auto main = MakeMainForm();
    tv::TBasesForm bases(*main);
    QCOMPARE(bases.mVers->toPlainText(), shown);
    QCOMPARE(bases.windowTitle(), QStringLiteral("Установленные базы"));
  }

  // Where the window stands, in the numbers of its design table: the memo
  // fills the fixed client area.
  void layout() {
    WorkFolder work;
    WriteCatalogue(work.File("Main.tvd"), {{"CPU 2.1"}, {}, {}});
    auto main = MakeMainForm();
    tv::TBasesForm bases(*main);
    QCOMPARE(bases.pos(), QPoint(193, 133));
    QCOMPARE(bases.minimumSize(), bases.maximumSize());
    bases.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bases));
    QCOMPARE(bases.size(), QSize(238, 199));
    QCOMPARE(bases.mVers->geometry(), QRect(0, 0, 238, 199));
  }

  void emptyWhenTheMainCatalogueFailedToLoad() {
    WorkFolder work;
    MessageCatcher boxes;  // answers the main window's not-found message
    auto main = MakeMainForm();
    tv::TBasesForm bases(*main);
    QVERIFY(bases.mVers->toPlainText().isEmpty());
  }

  // Filled once: later changes to the list and the user's edits are not
  // replaced by a second showing; long lines wrap at the window's width.
  void filledOnceAndEditable() {
    WorkFolder work;
    const QString longLine = QString("Pack ") + QString(60, QLatin1Char('x')) + " 1.0";
    WriteCatalogue(work.File("Main.tvd"), {{"CPU 2.1", longLine}, {}, {}});
    auto main = MakeMainForm();
    tv::TBasesForm bases(*main);
    main->VersionList.Add("Zeta 9");

    QVERIFY(!bases.mVers->isReadOnly());
    QCOMPARE(bases.mVers->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    qreal visualLines = 0;
    WhenVisible(&bases, [&] {
      bases.mVers->moveCursor(QTextCursor::End);
      QTest::keyClicks(bases.mVers, " edited");
      visualLines = bases.mVers->document()->documentLayout()->documentSize().height();
      bases.close();
    });
    bases.ShowModal();
    // Two lines, the second wrapped at the window's width.
    QVERIFY2(visualLines > 2, qPrintable(QString::number(visualLines)));
    WhenVisible(&bases, [&] { bases.close(); });
    bases.ShowModal();
    QCOMPARE(bases.mVers->toPlainText(), QString("CPU 2.1\n") + longLine + " edited");
  }

 private:
  std::unique_ptr<QTemporaryDir> configHome_;
};

QTEST_MAIN(TestBases)
#include "tst_bases.moc"
