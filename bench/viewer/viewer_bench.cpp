// viewer_bench [TOPICS]: writes a catalogue of TOPICS topics (default 10^6)
// into a temporary folder, starts the viewer's main window on it in a child
// process and prints how long things take there.
//
// The parent times the child from its spawn to a shown window that has
// painted and answers events; the child then times the first selection
// change (which sorts the whole tree), a later one, a click's lookup and a
// find, and reports its peak resident memory.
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
#include <random>
#include <string>

#include "Catalogue.h"
#include "Collation.h"
#include "MainForm.h"
#include "Outline.h"
#include "TopicTree.h"
#include "TopicView.h"
#include "TreeModel.h"

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Three levels: makers, series, models; names drawn at random so that the
// first sort has real work at every level.
void WriteCatalogue(const std::string& path, long topics) {
  const std::string maker = tv::Utf8ToCp1251("Производитель ");
  const std::string series = tv::Utf8ToCp1251("Серия ");
  const std::string model = tv::Utf8ToCp1251("Модель ");
  std::mt19937 random(42);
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
  tv::CatalogueWriter writer(path);
  writer.WriteStream("Version", std::string("Generated catalogue\r\n"));
  writer.WriteStream("Index", index);
  writer.WriteStream("Tree", tree);
  writer.Commit();
}

void Settle(int ms) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 10);
}

int Child(int argc, char** argv, Clock::time_point start) {
  tv::RegisterTopicSchemes();
  QApplication application(argc, argv);
  QApplication::setApplicationName("Torvane");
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
  std::printf("  nodes %zu, index entries %zu\n", form.Tree().Size(), form.IndexList.Count());
  std::printf("  in the child: start-up to usable %.0f ms (main window created, catalogue "
              "loaded: %.0f ms)\n", readyMs, createMs);
  Settle(1500);  // let the web engine finish starting before timing handlers

  tv::TreeModel& model = *form.Model();
  auto select = [&](const QModelIndex& index) {
    const auto t0 = Clock::now();
    form.TreeView->selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QApplication::processEvents();  // the view lays out and repaints
    return MsSince(t0);
  };
  std::printf("  first selection change (sorts the tree): %.0f ms\n",
              select(model.index(50, 0)));
  std::printf("  later selection change: %.2f ms\n",
              select(model.index(3, 0, model.index(20, 0))));
  const QModelIndex leaf = model.index(0, 0, model.index(3, 0, model.index(20, 0)));
  select(leaf);
  auto t0 = Clock::now();
  form.TreeViewClick();
  std::printf("  first click (lookup and navigate): %.3f ms\n", MsSince(t0));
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

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("  peak memory of the viewer process: %.0f MB\n", usage.ru_maxrss / 1024.0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const auto start = Clock::now();
  if (argc > 1 && std::string(argv[1]) == "--child") return Child(argc, argv, start);

  const long topics = argc > 1 ? std::atol(argv[1]) : 1000000;
  QTemporaryDir folder;
  QTemporaryDir config;
  if (!folder.isValid() || !config.isValid()) return 1;
  auto t0 = Clock::now();
  WriteCatalogue(folder.filePath("Main.tvd").toStdString(), topics);
  std::printf("catalogue of %ld topics written in %.0f ms\n", topics, MsSince(t0));
  // The child is this program again, found before the working folder changes.
  const std::string self = QFileInfo(QString::fromLocal8Bit(argv[0])).absoluteFilePath().toStdString();
  if (!QDir::setCurrent(folder.path())) return 1;
  setenv("XDG_CONFIG_HOME", config.path().toLocal8Bit().constData(), 1);
  if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);

  std::string command(1, '\'');  // appended: GCC 12 -O3 warns falsely on "lit" + string&&
  command += self;
  command += "' --child";
  t0 = Clock::now();
  FILE* child = popen(command.c_str(), "r");
  if (!child) return 1;
  char line[512];
  bool ready = false;
  while (std::fgets(line, sizeof line, child)) {
    if (!ready && std::string(line) == "ready\n") {
      ready = true;
      std::printf("start-up to a shown, usable window (process spawn included): %.0f ms\n",
                  MsSince(t0));
      continue;
    }
    std::fputs(line, stdout);
  }
  return pclose(child) == 0 && ready ? 0 : 1;
}
