// Nothing from the libraries on the terminal: tvd writes only its own
// "tvd: " lines and the viewer writes nothing, unless TORVANE_DEBUG asks for
// the libraries' messages. Each case runs a real process: tvd, the viewer
// itself, or this program again as a bare topic view showing a page that
// writes to the console.
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <memory>

#include "Application.h"
#include "BookAccess.h"
#include "TopicView.h"

namespace {

const QString kTvd = QStringLiteral(TORVANE_BUILD_DIR "/tvd");
const QString kViewer = QStringLiteral(TORVANE_BUILD_DIR "/torvane");
const char kConsoleChild[] = "--console-page";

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

// Whether a top-level window whose name begins with title is on the display.
bool WindowShown(const QString& title) {
  QProcess list;
  list.start(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")});
  if (!list.waitForFinished(10000)) return false;
  return list.readAllStandardOutput().contains((QLatin1Char('"') + title).toUtf8());
}

// Runs a program until it exits, or, for the viewer, until its window is up
// and has had a moment to load its first page; then stops it.
Output Run(const QString& program, const QStringList& args, const QString& folder, bool debug, bool untilShown) {
  QProcess process;
  process.setWorkingDirectory(folder);
  process.setProcessEnvironment(Environment(debug));
  process.start(program, args);
  Output result;
  if (!process.waitForStarted(10000)) return result;
  if (untilShown) {
    QElapsedTimer clock;
    clock.start();
    const bool canList = !QStandardPaths::findExecutable(QStringLiteral("xwininfo")).isEmpty();
    while (clock.elapsed() < 30000 && process.state() == QProcess::Running) {
      if (canList && WindowShown(QStringLiteral("Torvane"))) break;
      process.waitForFinished(200);
    }
    process.waitForFinished(3000);  // the first page, the browser's processes
    if (process.state() == QProcess::Running) {
      process.terminate();
      if (!process.waitForFinished(10000)) process.kill();
    }
  }
  process.waitForFinished(60000);
  result.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  result.out = process.readAllStandardOutput();
  result.err = process.readAllStandardError();
  return result;
}

// This program as a bare topic view over the console page: started the
// way the viewer starts, it quits once the page has loaded.
int ConsolePage(int argc, char** argv) {
  tv::TApplication::PrepareProcess();
  QApplication app(argc, argv);
  tv::TopicView view(std::make_shared<const tv::BookAccess>(QDir::currentPath()), {});
  view.resize(400, 300);
  view.show();
  QObject::connect(view.page(), &QWebEnginePage::loadFinished, &app,
                   [] { QTimer::singleShot(1000, qApp, &QCoreApplication::quit); });
  QTimer::singleShot(30000, &app, &QCoreApplication::quit);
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
    run = Run(kTvd, {QStringLiteral("info"), QStringLiteral("Main.tvd")}, folder, debug, false);
    QCOMPARE(run.code, 1);
    QVERIFY(!run.err.isEmpty());
    for (const QByteArray& line : run.err.split('\n')) {
      if (!line.isEmpty()) QVERIFY2(line.startsWith("tvd: "), line.constData());
    }
  } else if (program == QLatin1String("viewer")) {
    run = Run(kViewer, {}, folder, debug, true);
  } else {
    run = Run(QCoreApplication::applicationFilePath(), {QLatin1String(kConsoleChild)}, folder, debug, false);
    QCOMPARE(run.code, 0);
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
  QCoreApplication app(argc, argv);
  TestQuiet test;
  return QTest::qExec(&test, argc, argv);
}

#include "tst_quiet.moc"
