// book_open_bench [BOOK.chm] [--runs N]: how soon `torvane BOOK.chm` shows
// the book's default topic, from the process start to that page loaded and
// painted, on a first open (empty cache: the import runs) and on the next one
// (the catalogue read from the cache), beside KchmViewer and xCHM when they
// are installed (Debian kchmviewer, xchm; only for this benchmark).
//
// Our child is this program running the viewer's own start (Run.h). The
// peers are timed from spawn to their main window mapped with the book's
// title (xwininfo), which comes no later than their page is drawn, so the
// comparison favours them.
#include <unistd.h>

#include <QApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "Collation.h"
#include "MainForm.h"
#include "Rendering.h"
#include "Run.h"
#include "StartPlan.h"
#include "TopicView.h"

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int Child(int argc, char** argv, Clock::time_point start) {
  if (geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  tv::ChooseRendering();
  tv::RegisterTopicSchemes();
  QApplication app(argc, argv);
  // Stamps of the steps on the way, for looking into where the time goes.
  std::printf("- application %.1f\n", MsSince(start));
  // As the viewer starts (main.cpp).
  tv::RunStart ahead(tv::ParseCommandLine({argv[2]}));
  std::unique_ptr<QObject> engine = tv::StartPageEngine();
  tv::Run run(ahead, {});
  engine.reset();
  if (!run.mainForm()) return 1;
  std::printf("- window %.1f\n", MsSince(start));
  tv::TMainForm& form = *run.mainForm();
  // Ends once the page is painted and the whole catalogue is in (on a
  // first open the tree comes before the keywords, and the catalogue is
  // written meanwhile, for the next open to read).
  bool page = false;
  bool index = false;
  QObject::connect(form.Info, &QWebEngineView::loadFinished, &form, [&](bool ok) {
    // One frame later the page is on screen.
    QTimer::singleShot(0, &form, [&, ok] {
      form.Info->repaint();
      std::printf("= page %.1f %d\n", MsSince(start), ok ? 1 : 0);
      std::fflush(stdout);
      page = true;
      if (index) QApplication::quit();
    });
  }, Qt::SingleShotConnection);
  auto treeIn = [&] {
    std::printf("= tree %.1f\n", MsSince(start));
    std::fflush(stdout);
  };
  auto indexIn = [&] {
    std::printf("= index %.1f\n", MsSince(start));
    std::fflush(stdout);
    index = true;
    if (page) QApplication::quit();
  };
  if (form.CatalogueReady()) {
    QTimer::singleShot(0, &form, treeIn);
    QTimer::singleShot(0, &form, indexIn);
  } else {
    QObject::connect(&form, &tv::TMainForm::ContentsAdopted, &form, treeIn);
    QObject::connect(&form, &tv::TMainForm::CatalogueAdopted, &form, indexIn);
  }
  form.show();
  std::printf("- shown %.1f\n", MsSince(start));
  QObject::connect(form.Info, &QWebEngineView::loadStarted, &form,
                   [&] { std::printf("- load started %.1f\n", MsSince(start)); }, Qt::SingleShotConnection);
  QObject::connect(form.Info, &QWebEngineView::loadProgress, &form,
                   [&](int p) { std::printf("- progress %d %.1f\n", p, MsSince(start)); });
  return QApplication::exec();
}

struct Open {
  double page = -1;   // spawn to the page painted
  double tree = -1;   // spawn to the tree in
  double index = -1;  // spawn to the keywords in (the whole catalogue)
};

Open OwnOpen(const std::string& self, const std::string& book, const QString& cache) {
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("XDG_CACHE_HOME"), cache);
  child.setProcessEnvironment(env);
  const auto start = Clock::now();
  child.start(QString::fromStdString(self), {QStringLiteral("--child"), QString::fromStdString(book)});
  Open open;
  while (child.waitForReadyRead(60000) || child.canReadLine()) {
    while (child.canReadLine()) {
      const QByteArray line = child.readLine();
      if (line.startsWith("= page")) open.page = MsSince(start);
      if (line.startsWith("= tree")) open.tree = MsSince(start);
      if (line.startsWith("= index")) open.index = MsSince(start);
    }
    if (open.page >= 0 && open.index >= 0) break;
  }
  child.waitForFinished(30000);
  return open;
}

// Spawn to a mapped window whose name holds title.
double PeerOpen(const QString& program, const std::string& book, const QString& title) {
  QProcess peer;
  const auto start = Clock::now();
  peer.start(program, {QString::fromStdString(book)});
  if (!peer.waitForStarted(10000)) return -1;
  double shown = -1;
  while (MsSince(start) < 30000) {
    QProcess look;
    look.start(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")});
    look.waitForFinished(5000);
    for (const QByteArray& line : look.readAllStandardOutput().split('\n')) {
      if (line.contains(title.toUtf8()) && !line.contains("has no name")) shown = MsSince(start);
    }
    if (shown >= 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  peer.kill();
  peer.waitForFinished(5000);
  return shown;
}

}  // namespace

int main(int argc, char** argv) {
  const auto start = Clock::now();
  if (argc > 2 && std::string(argv[1]) == "--child") return Child(argc, argv, start);

  QCoreApplication app(argc, argv);
  std::string book = "/usr/share/doc/lazarus/2.2.6/lcl.chm";
  int runs = 3;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc)
      runs = std::atoi(argv[++i]);
    else
      book = arg;
  }
  const std::string self = QCoreApplication::applicationFilePath().toStdString();
  for (int run = 0; run < runs; ++run) {
    QTemporaryDir cache;
    const Open first = OwnOpen(self, book, cache.path());
    const Open next = OwnOpen(self, book, cache.path());
    std::printf("run %d: torvane first open: page %.0f ms, tree %.0f ms, keywords %.0f ms; "
                "next open: page %.0f ms, tree %.0f ms\n",
                run + 1, first.page, first.tree, first.index, next.page, next.tree);
    for (const char* peer : {"kchmviewer", "xchm"}) {
      const QString program = QStandardPaths::findExecutable(QLatin1String(peer));
      if (program.isEmpty()) continue;
      std::printf("run %d: %s window with the book's title %.0f ms\n", run + 1, peer,
                  PeerOpen(program, book, QStringLiteral("Lazarus Component Library")));
    }
    std::fflush(stdout);
  }
  return 0;
}
