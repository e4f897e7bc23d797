// viewer_bench [TOPICS] [--runs N]: writes an empty catalogue and one of
// TOPICS topics (default 10^6) into temporary folders, starts the viewer's
// main window on each in a child process, N times (default 3), and prints
// every figure as a range over the runs beside its goal. Then it times the
// command-line tool on the same topics: `tvd lookup` over a catalogue whose
// index is stored in order (as every merge writes it) against
// `LC_ALL=C sort -f` of the same lines, and `tvd find`.
//
// The parent times each child from its spawn to a shown window that has
// painted and answers events; the child then times the first selection
// change, a later one, a click's lookup and a find, and reports its peak
// resident memory. Figures pass from child to parent as "= NAME VALUE" lines.
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QWindow>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "Catalogue.h"
#include "CodePage.h"
#include "Collation.h"
#include "IndexPanel.h"
#include "KeywordIndex.h"
#include "MainForm.h"
#include "Outline.h"
#include "Rendering.h"
#include "Sidebar.h"
#include "TextList.h"
#include "TopicTree.h"
#include "TopicView.h"
#include "TreeModel.h"
#include "ViewerCatalogue.h"

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Three levels: makers, series, models; names drawn at random so that the
// first sort has real work at every level.
struct Written {
  std::string tree, index;
};

Written MakeCatalogue(long topics) {
  const std::string maker = tv::Utf8ToCp1251("Производитель ");
  const std::string series = tv::Utf8ToCp1251("Серия ");
  const std::string model = tv::Utf8ToCp1251("Модель ");
  std::mt19937 random(42);
  if (topics == 0) return {};
  const long makers = 100, seriesPerMaker = 100;
  const long modelsPerSeries = std::max(1L, topics / (makers * seriesPerMaker));
  std::string tree, index;
  tree.reserve(static_cast<std::size_t>(topics) * 32);
  index.reserve(static_cast<std::size_t>(topics) * 48);
  long number = 0;
  for (long m = 0; m < makers; ++m) {
    tree += maker + std::to_string(random() % 100000) + "\r\n";
    for (long s = 0; s < seriesPerMaker; ++s) {
      tree += "\t" + series + std::to_string(random() % 100000) + "\r\n";
      for (long t = 0; t < modelsPerSeries; ++t, ++number) {
        const std::string name = model + std::to_string(random() % 10000000) + " rev " +
                                 std::to_string(number % 97);
        tree += "\t\t" + name + "\r\n";
        index += name + "=cpu.chm::/p" + std::to_string(number % 50) + ".htm\r\n";
      }
    }
  }
  return {std::move(tree), std::move(index)};
}

void WriteCatalogue(const std::string& path, const Written& streams) {
  tv::CatalogueWriter writer(path);
  writer.WriteStream("Version", std::string("Generated catalogue\r\n"));
  writer.WriteStream("Index", streams.index);
  writer.WriteStream("Tree", streams.tree);
  writer.Commit();
}

void Figure(const char* name, double value) { std::printf("= %s %.3f\n", name, value); }

void Settle(int ms) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 10);
}

int Child(int argc, char** argv, Clock::time_point start) {
  tv::ChooseRendering();  // as the viewer starts
  tv::RegisterTopicSchemes();
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Torvane"));
  const tv::Collator listCollator(tv::Collator::Strength::Secondary);
  const tv::Collator treeCollator(tv::Collator::Strength::Tertiary);

  const auto beforeForm = Clock::now();
  tv::TMainForm form(listCollator, treeCollator);
  const double createMs = MsSince(beforeForm);
  form.show();
  while (!form.windowHandle() || !form.windowHandle()->isExposed())
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  QApplication::processEvents();  // the first paint
  const double readyMs = MsSince(start);
  std::printf("ready\n");
  std::fflush(stdout);
  Figure("child_ready_ms", readyMs);
  {
    rusage atReady{};
    getrusage(RUSAGE_SELF, &atReady);
    Figure("rss_at_ready_mb", atReady.ru_maxrss / 1024.0);
    std::printf("  peak memory when shown: %.0f MB\n", atReady.ru_maxrss / 1024.0);
  }
  std::printf("  nodes %zu, index entries %zu\n", form.Tree().Size(), form.IndexList.Size());
  std::printf("  in the child: start-up to usable %.0f ms (main window created, catalogue "
              "loaded: %.0f ms)\n", readyMs, createMs);
  Settle(1500);  // let the web engine finish starting before timing handlers
  if (form.Tree().Empty()) {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    Figure("rss_mb", usage.ru_maxrss / 1024.0);
    return 0;
  }

  tv::TreeModel& model = *form.Model();
  auto select = [&](const QModelIndex& index) {
    const auto t0 = Clock::now();
    form.TreeView->selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QApplication::processEvents();  // the view lays out and repaints
    return MsSince(t0);
  };
  const double firstSelect = select(model.index(50, 0));
  std::printf("  first selection change (sorts the tree): %.0f ms\n", firstSelect);
  Figure("first_select_ms", firstSelect);
  std::printf("  later selection change: %.2f ms\n",
              select(model.index(3, 0, model.index(20, 0))));
  const QModelIndex leaf = model.index(0, 0, model.index(3, 0, model.index(20, 0)));
  select(leaf);
  auto t0 = Clock::now();
  form.TreeViewClick();
  const double firstClick = MsSince(t0);
  std::printf("  first click (lookup and navigate): %.3f ms\n", firstClick);
  Figure("first_click_ms", firstClick);
  select(model.index(1, 0, model.index(3, 0, model.index(20, 0))));
  t0 = Clock::now();
  form.TreeViewClick();
  std::printf("  later click: %.3f ms\n", MsSince(t0));

  form.editFind->setText(QString::fromUtf8("модель 1234567 rev 3"));
  t0 = Clock::now();
  form.btnFindClick();
  std::printf("  find (score every node, select, navigate): %.0f ms\n", MsSince(t0));
  t0 = Clock::now();
  form.btnFindClick();
  std::printf("  find again: %.0f ms\n", MsSince(t0));
  QApplication::processEvents();

  // The «Указатель» tab: its rows made at the first showing, then the jump
  // of each keystroke, the list scrolled and repainted.
  form.SideBar->Open(tv::Sidebar::Index);
  t0 = Clock::now();
  const tv::KeywordIndex& keywords = form.Index->Keywords();
  QApplication::processEvents();
  const double indexOpen = MsSince(t0);
  std::printf("  index tab, first showing (%zu rows): %.0f ms\n", keywords.Size(), indexOpen);
  Figure("index_open_ms", indexOpen);
  double slowestKey = 0;
  const QString typed = QString::fromUtf8("модель 7654321 rev 5");
  for (qsizetype n = 1; n <= typed.size(); ++n) {
    t0 = Clock::now();
    form.Index->JumpTo(typed.left(n));
    QApplication::processEvents();
    slowestKey = std::max(slowestKey, MsSince(t0));
  }
  std::printf("  index keystroke, slowest of %lld: %.2f ms\n", static_cast<long long>(typed.size()), slowestKey);
  Figure("index_key_ms", slowestKey);
  form.SideBar->Open(tv::Sidebar::Contents);

  // The viewer's own peak, its work ahead ended (the nodes' map with it);
  // the maps this benchmark makes below are not the viewer's.
  while (!form.AheadDone()) Settle(5);
  {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("  peak memory of the viewer process: %.0f MB\n", usage.ru_maxrss / 1024.0);
    Figure("rss_mb", usage.ru_maxrss / 1024.0);
  }

  // The tree following the page: which node shows a page, made once, then
  // asked at every page shown.
  t0 = Clock::now();
  const tv::TopicNodes nodes(form.Tree(), form.IndexList);
  const double followBuild = MsSince(t0);
  (void)nodes.NodeFor("ms-its:cpu.chm::/p0.htm", tv::Outline::kNone);  // the first places the nodes
  t0 = Clock::now();
  int found = 0;
  for (int page = 0; page < 50; ++page)
    found += nodes.NodeFor("ms-its:cpu.chm::/p" + std::to_string(page) + ".htm", tv::Outline::kNone) != tv::Outline::kNone;
  const double followLookup = MsSince(t0) / 50;
  std::printf("  tree follows the page: map made in %.0f ms (ahead, off the GUI thread), a later lookup %.3f ms (%d of 50 pages found)\n",
              followBuild, followLookup, found);
  Figure("follow_build_ms", followBuild);
  Figure("follow_lookup_ms", followLookup);
  {
    // What the GUI thread waits at the first follow once the work ahead
    // (started at the first show) has ended: the map handed over, one lookup.
    tv::ViewerAhead ahead(form.Tree(), treeCollator, form.IndexList);
    while (!(ahead.NamesDone() && ahead.SortDone() && ahead.NodesDone())) Settle(5);
    t0 = Clock::now();
    const std::unique_ptr<tv::TopicNodes> taken = ahead.TakeNodes();
    const bool shown = taken && taken->NodeFor("ms-its:cpu.chm::/p7.htm", tv::Outline::kNone) != tv::Outline::kNone;
    const double followFirst = MsSince(t0);
    std::printf("  first follow on the GUI thread, the map made ahead: %.3f ms (%s)\n", followFirst,
                shown ? "found" : "not found");
    Figure("follow_first_ms", followFirst);
  }

  return 0;
}


using Figures = std::map<std::string, std::vector<double>>;

// One child on the catalogue in folder; its figures go into figures.
bool RunChild(const std::string& self, const QString& folder, Figures& figures, bool echo) {
  if (!QDir::setCurrent(folder)) return false;
  std::string command(1, '\'');  // appended: GCC 12 -O3 warns falsely on "lit" + string&&
  command += self;
  command += "' --child 2>/dev/null";
  const auto t0 = Clock::now();
  FILE* child = popen(command.c_str(), "r");
  if (!child) return false;
  char line[512];
  bool ready = false;
  while (std::fgets(line, sizeof line, child)) {
    const std::string text(line);
    if (!ready && text == "ready\n") {
      ready = true;
      figures["spawn_to_ready_ms"].push_back(MsSince(t0));
      continue;
    }
    if (text.rfind("= ", 0) == 0) {
      char name[64];
      double value = 0;
      if (std::sscanf(line, "= %63s %lf", name, &value) == 2) figures[name].push_back(value);
      continue;
    }
    if (echo) std::fputs(line, stdout);
  }
  return pclose(child) == 0 && ready;
}

// Wall-clock milliseconds of a shell command, its output discarded.
double TimeCommand(const std::string& command) {
  const auto t0 = Clock::now();
  const int status = std::system((command + " >/dev/null 2>&1").c_str());
  const double ms = MsSince(t0);
  return status == 0 ? ms : -1;
}

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

double Low(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }
double High(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

std::string Range(const std::vector<double>& v, const char* unit, int decimals = 0) {
  if (v.empty()) return "(not run)";
  char text[96];
  char low[32], high[32];
  std::snprintf(low, sizeof low, "%.*f", decimals, Low(v));
  std::snprintf(high, sizeof high, "%.*f", decimals, High(v));
  if (std::string(low) == high)
    std::snprintf(text, sizeof text, "%.*f %s", decimals, Low(v), unit);
  else
    std::snprintf(text, sizeof text, "%.*f to %.*f %s", decimals, Low(v), decimals, High(v), unit);
  return text;
}

void Row(const char* figure, const std::string& now, const char* goal, bool met) {
  std::printf("| %s | %s | %s | %s |\n", figure, now.c_str(), goal, met ? "met" : "NOT met");
}

}  // namespace

int main(int argc, char** argv) {
  const auto start = Clock::now();
  if (argc > 1 && std::string(argv[1]) == "--child") return Child(argc, argv, start);

  long topics = 1000000;
  int runs = 3;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else {
      topics = std::atol(argv[i]);
    }
  }
  QTemporaryDir empty, full, ordered, config;
  if (!empty.isValid() || !full.isValid() || !ordered.isValid() || !config.isValid()) return 1;
  auto t0 = Clock::now();
  const Written streams = MakeCatalogue(topics);
  WriteCatalogue(empty.filePath(QStringLiteral("Main.tvd")).toStdString(), Written{});
  WriteCatalogue(full.filePath(QStringLiteral("Main.tvd")).toStdString(), streams);
  std::printf("catalogue of %ld topics written in %.0f ms\n", topics, MsSince(t0));

  // The same index in order, as a merge stores it, and its lines for sort -f.
  const tv::Collator listCollator(tv::Collator::Strength::Secondary);
  tv::TextList sorted(listCollator);
  sorted.SetSorted(true);
  sorted.Load(streams.index);
  WriteCatalogue(ordered.filePath(QStringLiteral("Main.tvd")).toStdString(), Written{streams.tree, sorted.SaveText()});
  {
    std::ofstream lines(ordered.filePath(QStringLiteral("lines.txt")).toStdString(), std::ios::binary);
    for (const std::string_view line : sorted.Lines()) lines << line << '\n';
  }
  const std::string probeName =
      sorted.Size() > 0 ? std::string(sorted[sorted.Size() / 2].substr(0, sorted[sorted.Size() / 2].find('='))) : "x";

  // The child is this program again, found before the working folder changes.
  const std::string self = QFileInfo(QString::fromLocal8Bit(argv[0])).absoluteFilePath().toStdString();
  setenv("XDG_CONFIG_HOME", config.path().toLocal8Bit().constData(), 1);
  if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);

  Figures none, many;
  for (int run = 0; run < runs; ++run) {
    if (!RunChild(self, empty.path(), none, false)) return 1;
    std::printf("run %d of %d, %ld topics:\n", run + 1, runs, topics);
    if (!RunChild(self, full.path(), many, true)) return 1;
  }
  std::vector<double> extra;
  for (std::size_t i = 0; i < std::min(none["spawn_to_ready_ms"].size(), many["spawn_to_ready_ms"].size()); ++i)
    extra.push_back(many["spawn_to_ready_ms"][i] - none["spawn_to_ready_ms"][i]);

  // The command-line tool: the name is passed in the terminal's encoding.
  const std::string tvd = TORVANE_TVD_PATH;
  std::vector<double> lookup, sortF, ratio, find;
  const std::string utf8Name = tv::Cp1251ToUtf8(probeName);
  for (int run = 0; run < runs; ++run) {
    const double ours = TimeCommand(Quoted(tvd) + " lookup " + Quoted(ordered.filePath(QStringLiteral("Main.tvd")).toStdString()) + " " + Quoted(utf8Name));
    const double theirs = TimeCommand("LC_ALL=C sort -f " + Quoted(ordered.filePath(QStringLiteral("lines.txt")).toStdString()));
    lookup.push_back(ours);
    sortF.push_back(theirs);
    ratio.push_back(ours / theirs);
    find.push_back(TimeCommand(Quoted(tvd) + " find " + Quoted(full.filePath(QStringLiteral("Main.tvd")).toStdString()) + " " + Quoted("модель 1234567 rev 3")));
  }

  std::printf("\nFigures over %d runs (%ld topics; empty catalogue beside it):\n\n", runs, topics);
  std::printf("| figure | now | goal | |\n|---|---|---|---|\n");
  Row("empty catalogue: spawn to a shown window with its caption", Range(none["spawn_to_ready_ms"], "ms"), "<= 600 ms", High(none["spawn_to_ready_ms"]) <= 600);
  Row("10^6 topics over the empty catalogue", "+" + Range(extra, "ms"), "<= +500 ms", High(extra) <= 500);
  Row("peak RSS with 10^6 topics", Range(many["rss_mb"], "MB") + " (empty: " + Range(none["rss_mb"], "MB") +
      "; when shown: " + Range(many["rss_at_ready_mb"], "MB") + ")", "<= 300 MB", High(many["rss_mb"]) <= 300);
  Row("tvd lookup of a 10^6-line sorted index, against LC_ALL=C sort -f", Range(ratio, "x", 2) + " (" + Range(lookup, "ms") + " against " + Range(sortF, "ms") + ")", "<= 1.0x", High(ratio) <= 1.0);
  Row("tvd find: load plus find over 10^6 nodes", Range(find, "ms"), "<= 1000 ms", High(find) <= 1000);
  Row("first click (the name map)", Range(many["first_click_ms"], "ms", 1), "<= 20 ms", High(many["first_click_ms"]) <= 20);
  Row("first selection change (the sorted tree)", Range(many["first_select_ms"], "ms", 1), "<= 30 ms", High(many["first_select_ms"]) <= 30);
  Row("index tab: a keystroke's jump over 10^6 lines (slowest)", Range(many["index_key_ms"], "ms", 2), "<= 16 ms", High(many["index_key_ms"]) <= 16);
  Row("index tab: first showing (its rows made)", Range(many["index_open_ms"], "ms"), "", true);
  Row("tree follows the page: node map of 10^6 nodes made (ahead, off the GUI thread)", Range(many["follow_build_ms"], "ms"), "", true);
  Row("tree follows the page: the first follow on the GUI thread", Range(many["follow_first_ms"], "ms", 3), "", true);
  Row("tree follows the page: a later lookup", Range(many["follow_lookup_ms"], "ms", 3), "", true);
  return 0;
}
