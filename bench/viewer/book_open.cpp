// book_open_bench [BOOK.chm] [--runs N] [--title TEXT] [--mark RRGGBB:PIXELS]:
// how soon `torvane BOOK.chm` shows the book's default topic, from the
// process start to that page on screen, on a first open (empty cache: the
// import runs) and on the next one (the catalogue read from the cache),
// beside KchmViewer and xCHM when they are installed (Debian kchmviewer,
// xchm; only for this benchmark).
//
// Our child is this program running the viewer's own start (Run.h). Every
// program is timed the same way by the screen: from spawn to the page's mark
// (a colour the page paints solid over many pixels; by default lcl.chm's blue
// bar) showing. The peers are also timed to their window mapped with the
// book's title, and our child reports its page loaded and painted itself.

#include <unistd.h>

#include <QApplication>
#include <QProcess>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Application.h"
#include "Collation.h"
#include "MainForm.h"
#include "Run.h"
#include "ScreenWatch.h"
#include "StartPlan.h"
#include "TopicView.h"

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int Child(int argc, char** argv, Clock::time_point start) {
  // As the viewer starts (main.cpp).
  tv::TApplication::PrepareProcess();
  tv::TApplication app(argc, argv);
  // Stamps of the steps on the way, for looking into where the time goes.
  std::printf("- application %.1f\n", MsSince(start));
  tv::RunStart ahead(tv::ParseCommandLine({argv[2]}));
  std::unique_ptr<QObject> engine = tv::StartPageEngine();
  std::printf("- engine %.1f\n", MsSince(start));
  ahead.plan();
  ahead.list();
  std::printf("- ahead %.1f\n", MsSince(start));
  tv::Run run(ahead, {});
  engine.reset();
  if (!run.mainForm()) return 1;
  std::printf("- window %.1f\n", MsSince(start));
  tv::TMainForm& form = *run.mainForm();
  // Ends when the benchmark closes our input, once it has seen the page on
  // screen and the whole catalogue is in (on a first open the tree comes
  // before the keywords, and the catalogue is written meanwhile, for the
  // next open to read). Ending by itself, it could take its page off the
  // screen before a benchmark short of processor time has looked.
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, &app, [] { QApplication::quit(); });
  QObject::connect(form.Info, &QWebEngineView::loadFinished, &form, [&](bool ok) {
    // One frame later the page is on screen.
    QTimer::singleShot(0, &form, [&, ok] {
      form.Info->repaint();
      std::printf("= page %.1f %d\n", MsSince(start), ok ? 1 : 0);
      std::fflush(stdout);
    });
  }, Qt::SingleShotConnection);
  auto treeIn = [&] {
    std::printf("= tree %.1f\n", MsSince(start));
    std::fflush(stdout);
  };
  auto indexIn = [&] {
    std::printf("= index %.1f\n", MsSince(start));
    std::fflush(stdout);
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

// How long to wait at most for the screen to change before looking at the
// programs again.
constexpr int kWaitMs = 2;
constexpr double kPageAfterTitleMs = 5000;

// The page's mark: a colour the book's default topic paints solid over many
// pixels (lcl.chm's: the light blue bar atop its pages).
struct Mark {
  std::uint32_t rgb = 0xA0C0FF;
  long pixels = 4000;
};

struct Open {
  double page = -1;     // spawn to the page painted, as the child reports it
  double painted = -1;  // spawn to the page's mark on screen
  double tree = -1;     // spawn to the tree in
  double index = -1;    // spawn to the keywords in (the whole catalogue)
};

// A program gone may leave its page on screen a moment: each open starts
// from a screen without the mark.
void AwaitMarkGone(tv::bench::ScreenWatch& screen, const Mark& mark) {
  const auto start = Clock::now();
  while (screen.valid() && screen.Count(mark.rgb) >= mark.pixels && MsSince(start) < 10000) screen.Changed(50);
  screen.Changed(0);  // what is drawn from here on is the next program's
}

Open OwnOpen(tv::bench::ScreenWatch& screen, const Mark& mark, const std::string& self,
             const std::string& book, const QString& cache) {
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("XDG_CACHE_HOME"), cache);
  child.setProcessEnvironment(env);
  AwaitMarkGone(screen, mark);
  const auto start = Clock::now();
  child.start(QString::fromStdString(self), {QStringLiteral("--child"), QString::fromStdString(book)});
  Open open;
  while (MsSince(start) < 60000 && child.state() != QProcess::NotRunning) {
    if (screen.Changed(kWaitMs) && open.painted < 0 && screen.Count(mark.rgb) >= mark.pixels)
      open.painted = MsSince(start);
    child.waitForReadyRead(0);
    while (child.canReadLine()) {
      const QByteArray line = child.readLine();
      if (line.startsWith("= page")) open.page = MsSince(start);
      if (line.startsWith("= tree")) open.tree = MsSince(start);
      if (line.startsWith("= index")) open.index = MsSince(start);
    }
    if (open.page >= 0 && open.index >= 0 && (open.painted >= 0 || !screen.valid())) break;
  }
  child.closeWriteChannel();  // the child's cue to end
  if (!child.waitForFinished(30000)) child.kill();
  child.waitForFinished(5000);
  return open;
}

struct PeerTimes {
  double titled = -1;   // spawn to a mapped window with the book's title
  double painted = -1;  // spawn to the page's mark on screen
};

PeerTimes PeerOpen(tv::bench::ScreenWatch& screen, const Mark& mark, const QString& program,
                   const std::string& book, const std::string& title) {
  QProcess peer;
  AwaitMarkGone(screen, mark);
  const auto start = Clock::now();
  peer.start(program, {QString::fromStdString(book)});
  PeerTimes times;
  if (!peer.waitForStarted(10000)) return times;
  // A page that never shows its mark (xCHM draws no CSS colours) is given
  // up on a while after the window came.
  const auto pageDue = [&] { return screen.valid() && MsSince(start) < times.titled + kPageAfterTitleMs; };
  while (MsSince(start) < 30000 && (times.titled < 0 || (times.painted < 0 && pageDue()))) {
    if (screen.Changed(kWaitMs) && times.painted < 0 && screen.Count(mark.rgb) >= mark.pixels)
      times.painted = MsSince(start);
    // A title may come without drawing anything.
    if (times.titled < 0 && screen.Titled(title)) times.titled = MsSince(start);
  }
  peer.kill();
  peer.waitForFinished(5000);
  return times;
}

std::string Figure(double ms) { return ms < 0 ? std::string("-") : std::to_string(std::lround(ms)); }

}  // namespace

int main(int argc, char** argv) {
  const auto start = Clock::now();
  if (argc > 2 && std::string(argv[1]) == "--child") return Child(argc, argv, start);

  QCoreApplication app(argc, argv);
  std::string book = "/usr/share/doc/lazarus/2.2.6/lcl.chm";
  std::string title = "Lazarus Component Library";
  Mark mark;
  int runs = 3;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      runs = std::atoi(argv[++i]);
    } else if (arg == "--title" && i + 1 < argc) {
      title = argv[++i];
    } else if (arg == "--mark" && i + 1 < argc) {
      // RRGGBB:PIXELS
      const std::string value = argv[++i];
      mark.rgb = static_cast<std::uint32_t>(std::strtoul(value.c_str(), nullptr, 16));
      const auto colon = value.find(':');
      if (colon != std::string::npos) mark.pixels = std::atol(value.c_str() + colon + 1);
    } else {
      book = arg;
    }
  }
  tv::bench::ScreenWatch screen;
  if (!screen.valid()) std::printf("no X screen to watch: pages on screen are not timed\n");
  const std::string self = QCoreApplication::applicationFilePath().toStdString();
  for (int run = 0; run < runs; ++run) {
    QTemporaryDir cache;
    const Open first = OwnOpen(screen, mark, self, book, cache.path());
    const Open next = OwnOpen(screen, mark, self, book, cache.path());
    std::printf("run %d: torvane first open: page on screen %s ms (loaded %s), tree %s ms, keywords %s ms; "
                "next open: page on screen %s ms (loaded %s), tree %s ms\n",
                run + 1, Figure(first.painted).c_str(), Figure(first.page).c_str(), Figure(first.tree).c_str(),
                Figure(first.index).c_str(), Figure(next.painted).c_str(), Figure(next.page).c_str(),
                Figure(next.tree).c_str());
    for (const char* peer : {"kchmviewer", "xchm"}) {
      const QString program = QStandardPaths::findExecutable(QLatin1String(peer));
      if (program.isEmpty()) continue;
      const PeerTimes times = PeerOpen(screen, mark, program, book, title);
      std::printf("run %d: %s page on screen %s ms, window with the book's title %s ms\n", run + 1, peer,
                  Figure(times.painted).c_str(), Figure(times.titled).c_str());
    }
    std::fflush(stdout);
  }
  return 0;
}
