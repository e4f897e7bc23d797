// Nothing from the libraries on the terminal: tvd writes only its own
// "tvd: " lines and the viewer writes nothing, unless TORVANE_DEBUG asks for
// the libraries' messages. Each case runs a real process: tvd, or this
// program again, either as the viewer (the program entry's steps, ending
// once the first page has loaded) or as a bare topic view showing a page
// that writes to the console.
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebEngineView>
#include <memory>

#include "Application.h"
#include "BookAccess.h"
#include "Collation.h"
#include "MainForm.h"
#include "Run.h"
#include "StartPlan.h"
#include "TopicView.h"
#include "Waits.h"

namespace {

const QString kTvd = QStringLiteral(TORVANE_BUILD_DIR "/tvd");
const char kConsoleChild[] = "--console-page";
const char kViewerChild[] = "--viewer";

// Answers each message box as soon as it shows, the way a user would.
class AnswerBoxes final : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show) {
      if (auto* box = qobject_cast<QMessageBox*>(watched))
        QMetaObject::invokeMethod(box, &QDialog::accept, Qt::QueuedConnection);
    }
    return false;
  }
};

struct Output {
  int code = -1;
  QByteArray out;
  QByteArray err;
};

void WriteFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(bytes);
}

// A catalogue big enough to span many sectors, written by tvd itself.
// damaged: the directory near the end is overwritten, so the header (which
// the store checks before libgsf reads anything) is sound and libgsf itself
// meets the damage.
void MakeCatalogue(const QString& folder, const QString& name, bool damaged) {
  QByteArray tree, index;
  for (int i = 0; i < 3000; ++i) {
    tree += "Node " + QByteArray::number(i) + "\n";
    index += "Node " + QByteArray::number(i) + "=cpu.chm::/p" + QByteArray::number(i) + ".htm\n";
  }
  WriteFile(folder + QLatin1String("/tree.txt"), tree);
  WriteFile(folder + QLatin1String("/index.txt"), index);
  WriteFile(folder + QLatin1String("/version.txt"), "v1\n");
  QProcess tvd;
  tvd.setWorkingDirectory(folder);
  tvd.start(kTvd, {QStringLiteral("create"), name, QStringLiteral("--version"), QStringLiteral("version.txt"),
                   QStringLiteral("--index"), QStringLiteral("index.txt"), QStringLiteral("--tree"),
                   QStringLiteral("tree.txt"), QStringLiteral("--utf8"), QStringLiteral("--force")});
  QVERIFY(tvd.waitForFinished(30000));
  QCOMPARE(tvd.exitCode(), 0);
  if (damaged) {
    QFile file(folder + QLatin1Char('/') + name);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.seek(file.size() - 1536));
    QCOMPARE(file.write(QByteArray(1024, '\xFF')), qint64(1024));
  }
}

QProcessEnvironment Environment(bool debug) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove(QStringLiteral("TORVANE_DEBUG"));
  env.remove(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"));
  env.remove(QStringLiteral("QT_LOGGING_RULES"));
  if (debug) env.insert(QStringLiteral("TORVANE_DEBUG"), QStringLiteral("1"));
  return env;
}

// Runs a program until it exits. Each wait is a bound, not a pause: the
// children end on their own once their page has loaded.
Output Run(const QString& program, const QStringList& args, const QString& folder, bool debug) {
  QProcess process;
  process.setWorkingDirectory(folder);
  process.setProcessEnvironment(Environment(debug));
  process.start(program, args);
  Output result;
  if (!process.waitForStarted(tvtest::Timeout())) return result;
  if (!process.waitForFinished(2 * tvtest::Timeout())) {
    process.kill();
    process.waitForFinished(tvtest::Timeout());
  }
  result.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  result.out = process.readAllStandardOutput();
  result.err = process.readAllStandardError();
  return result;
}

// Quits the run once view has finished its first load; exits 3 should it
// never come.
void QuitAfterFirstLoad(QWebEngineView& view) {
  QObject::connect(&view, &QWebEngineView::loadFinished, qApp, [] { QCoreApplication::quit(); },
                   Qt::SingleShotConnection);
  QTimer::singleShot(tvtest::Timeout(), qApp, [] { QCoreApplication::exit(3); });
}

// This program as the viewer: the program entry's own steps in the working
// folder, message boxes answered as they show, ending once the window's
// first page has loaded.
int Viewer(int argc, char** argv) {
  tv::TApplication::PrepareProcess();
  tv::TApplication app(argc, argv);
  AnswerBoxes answer;
  app.installEventFilter(&answer);
  const tv::Collator listCollator(tv::Collator::Strength::Secondary);
  const tv::Collator treeCollator(tv::Collator::Strength::Tertiary);
  tv::Run run(tv::ParseCommandLine({}), listCollator, treeCollator);
  if (!run.mainForm()) return 2;
  QuitAfterFirstLoad(*run.mainForm()->Info);
  run.mainForm()->show();
  return tv::TApplication::exec();
}

// This program as a bare topic view over the console page: started the
// way the viewer starts, it quits once the page has loaded.
int ConsolePage(int argc, char** argv) {
  tv::TApplication::PrepareProcess();
  QApplication app(argc, argv);
  tv::TopicView view(std::make_shared<const tv::BookAccess>(QDir::currentPath()), {});
  view.resize(400, 300);
  view.show();
  QuitAfterFirstLoad(view);
  view.Navigate(QStringLiteral("ms-its:hostile.chm::/console.htm"));
  return app.exec();
}

}  // namespace

class TestQuiet final : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase();
  void terminalStaysQuiet_data();
  void terminalStaysQuiet();

 private:
  QTemporaryDir good_;       // Main.tvd whole, hostile.chm
  QTemporaryDir truncated_;  // Main.tvd with its directory damaged
};

void TestQuiet::initTestCase() {
  QVERIFY(good_.isValid() && truncated_.isValid());
  MakeCatalogue(good_.path(), QStringLiteral("Main.tvd"), false);
  QVERIFY(QFile::copy(QStringLiteral(TORVANE_BUILD_DIR "/tests/fixtures/hostile.chm"), good_.filePath(QStringLiteral("hostile.chm"))));
  MakeCatalogue(truncated_.path(), QStringLiteral("Main.tvd"), true);
}

void TestQuiet::terminalStaysQuiet_data() {
  QTest::addColumn<QString>("program");  // "tvd", "viewer" or "console"
  QTest::addColumn<bool>("truncated");
  QTest::addColumn<bool>("debug");
  QTest::addColumn<QByteArray>("debugShows");  // what TORVANE_DEBUG=1 brings out
  for (const bool debug : {false, true}) {
    const char* mode = debug ? ", TORVANE_DEBUG=1" : "";
    QTest::newRow(qPrintable(QStringLiteral("tvd, damaged catalogue%1").arg(QLatin1String(mode))))
        << "tvd" << true << debug << QByteArray("libgsf");
    QTest::newRow(qPrintable(QStringLiteral("viewer, start%1").arg(QLatin1String(mode))))
        << "viewer" << false << debug << QByteArray("qt.webenginecontext");
    QTest::newRow(qPrintable(QStringLiteral("viewer, damaged catalogue%1").arg(QLatin1String(mode))))
        << "viewer" << true << debug << QByteArray("libgsf");
    QTest::newRow(qPrintable(QStringLiteral("page writing to the console%1").arg(QLatin1String(mode))))
        << "console" << false << debug << QByteArray("console-probe: log");
  }
}

void TestQuiet::terminalStaysQuiet() {
  QFETCH(QString, program);
  QFETCH(bool, truncated);
  QFETCH(bool, debug);
  QFETCH(QByteArray, debugShows);
  const QString folder = truncated ? truncated_.path() : good_.path();
  Output run;
  if (program == QLatin1String("tvd")) {
    run = Run(kTvd, {QStringLiteral("info"), QStringLiteral("Main.tvd")}, folder, debug);
    QCOMPARE(run.code, 1);
    QVERIFY(!run.err.isEmpty());
    for (const QByteArray& line : run.err.split('\n')) {
      if (!line.isEmpty()) QVERIFY2(line.startsWith("tvd: "), line.constData());
    }
  } else {
    const char* child = program == QLatin1String("viewer") ? kViewerChild : kConsoleChild;
    run = Run(QCoreApplication::applicationFilePath(), {QLatin1String(child)}, folder, debug);
    QVERIFY2(run.code == 0, run.err.constData());
  }
  if (debug) {
    QVERIFY2(run.err.contains(debugShows), run.err.constData());
  } else {
    QVERIFY2(!run.err.contains(debugShows), run.err.constData());
    if (program != QLatin1String("tvd")) {
      QVERIFY2(run.err.isEmpty(), run.err.constData());
      QVERIFY2(run.out.isEmpty(), run.out.constData());
    }
  }
}

int main(int argc, char** argv) {
  if (argc > 1 && qstrcmp(argv[1], kConsoleChild) == 0) return ConsolePage(argc, argv);
  if (argc > 1 && qstrcmp(argv[1], kViewerChild) == 0) return Viewer(argc, argv);
  QCoreApplication app(argc, argv);
  TestQuiet test;
  return QTest::qExec(&test, argc, argv);
}

#include "tst_quiet.moc"
