// How the viewer draws: software without a GPU, and pages still paint.
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "BookAccess.h"
#include "Rendering.h"
#include "TopicView.h"
#include "support/Waits.h"
#include "support/Workspace.h"

namespace {

// Checks which drawing back end gets chosen and that a page really reaches the screen with it. The
// choice is made once, in main, before the application object exists; it leaves its result in two
// globals and in the process environment, which the tests then read. The tests therefore share one
// environment, and a test that changes a variable has to put it back for those after it.
tv::Rendering g_chosen = tv::Rendering::OpenGl;
bool g_renderNode = false;

QString Fixtures() { return QStringLiteral(TORVANE_BUILD_DIR "/tests/fixtures"); }

// The libraries of Mesa's OpenGL drivers mapped into this process.
QStringList MappedGlDrivers() {
  QFile maps(QStringLiteral("/proc/self/maps"));
  // An unreadable map yields a non-empty list, so a comparison with an empty list fails instead of
  // passing unchecked.
  if (!maps.open(QIODevice::ReadOnly)) return {QStringLiteral("<no maps>")};
  QStringList found;
  for (const QByteArray& line : maps.readAll().split('\n')) {
    if (line.contains("_dri.so") || line.contains("libLLVM")) {
      // The path is the last field and holds the line's first slash: "7f10-7f20 r-xp 0 08:01 42
      // /usr/lib/x_dri.so" gives "/usr/lib/x_dri.so". One library is mapped in several segments,
      // hence the duplicate check.
      const QString path = QString::fromLocal8Bit(line.mid(line.indexOf('/')));
      if (!found.contains(path)) found << path;
    }
  }
  return found;
}

}  // namespace

class TestRendering final : public QObject {
  Q_OBJECT
 private slots:
  void renderNodes_data();
  void renderNodes();
  void softwareWithoutAGpu();
  void aNamedBackEndIsLeftAlone();
  void pagesPaint();
};

void TestRendering::renderNodes_data() {
  QTest::addColumn<QStringList>("files");
  QTest::addColumn<bool>("expected");
  QTest::newRow("none") << QStringList{} << false;
  QTest::newRow("card only") << QStringList{QStringLiteral("card0")} << false;
  QTest::newRow("render node") << QStringList{QStringLiteral("card0"), QStringLiteral("renderD128")} << true;
}

void TestRendering::renderNodes() {
  QFETCH(QStringList, files);
  QFETCH(bool, expected);
  QTemporaryDir dir;
  // Empty ordinary files stand in for devices, so the expected results rest on file names alone.
  for (const QString& name : files) {
    QFile file(dir.filePath(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
  }
  QCOMPARE(tv::HasRenderNode(dir.path().toStdString()), expected);
  QVERIFY(!tv::HasRenderNode(dir.filePath(QStringLiteral("missing")).toStdString()));
}

void TestRendering::softwareWithoutAGpu() {
  if (g_renderNode) QSKIP("this machine has a GPU render node");
  QCOMPARE(g_chosen, tv::Rendering::Software);
  QCOMPARE(qgetenv("QT_XCB_GL_INTEGRATION"), QByteArray("none"));
  QCOMPARE(qgetenv("QT_QUICK_BACKEND"), QByteArray("software"));
  QVERIFY(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").contains("--disable-gpu"));
}

void TestRendering::aNamedBackEndIsLeftAlone() {
  // The first choice set the variables; a second call sees them as the
  // user's own, and changes nothing.
  const QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  qputenv("QT_OPENGL", "desktop");
  QCOMPARE(tv::ChooseRendering(), tv::Rendering::Environment);
  QCOMPARE(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"), flags);
  qunsetenv("QT_OPENGL");
}

void TestRendering::pagesPaint() {
  // Declared before the view, so both are destroyed after it.
  QList<QUrl> opened;
  bool loading = false;
  QVERIFY(QDir::setCurrent(Fixtures()));
  std::unique_ptr<tv::TopicView> view(
      tvtest::ShowTopicView(std::make_shared<const tv::BookAccess>(Fixtures()), opened, loading));
  QVERIFY(QTest::qWaitForWindowExposed(view.get()));
  tvtest::PageLoads loads(*view);
  QVERIFY(loads.Show(QStringLiteral("ms-its:cpu.chm::/p4.htm"), QStringLiteral("Pentium 4")));
  tvtest::Js(*view, QStringLiteral("document.body.style.background = 'rgb(200, 0, 0)'; 1"));

  // What the X server shows in the window, not what the view thinks it drew.
  const auto centre = [&] {
    const QImage shot = view->screen()->grabWindow(view->winId()).toImage();
    // A failed grab gives an invalid colour, which never equals the red, so the wait goes on. An
    // 800x600 shot is sampled at (400, 450).
    return shot.isNull() ? QColor() : shot.pixelColor(shot.width() / 2, shot.height() * 3 / 4);
  };
  QVERIFY2(tvtest::WaitUntil([&] { return centre() == QColor(200, 0, 0); }),
           qPrintable(centre().name()));

  // Drawing in software loaded no OpenGL driver at all.
  if (g_chosen == tv::Rendering::Software) QCOMPARE(MappedGlDrivers(), QStringList{});
}

int main(int argc, char** argv) {
  // Chromium refuses to start as root with its sandbox on.
  if (geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  // Values inherited from the shell would otherwise decide the choice.
  for (const char* name : {"QT_XCB_GL_INTEGRATION", "QT_QUICK_BACKEND", "QT_OPENGL"}) qunsetenv(name);
  g_renderNode = tv::HasRenderNode();
  g_chosen = tv::ChooseRendering();
  tvtest::IsolateSettings();
  // Qt WebEngine needs custom schemes registered before the application object is created.
  tv::RegisterTopicSchemes();
  QApplication app(argc, argv);
  TestRendering test;
  return QTest::qExec(&test, argc, argv);
}

#include "tst_rendering.moc"
