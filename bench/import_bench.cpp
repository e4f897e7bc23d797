// import_bench [BOOK.chm]: how long importing a real CHM book takes
// (default: Debian's lcl.chm), and whether a catalogue made of ten such
// books opens as fast as a generated catalogue of the same size.
//
// "Opens" is what the viewer does with Main.tvd at start-up: open the file,
// load the outline into a tree, load the index and the version lines into
// sorted lists; then the first selection change sorts the tree's siblings.
// Each figure is the median of several runs.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "BookImport.h"
#include "Catalogue.h"
#include "Collation.h"
#include "Outline.h"
#include "TextList.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double TimeMs(const std::function<void()>& f) {
  const auto t0 = Clock::now();
  f();
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// The peak resident memory of f run in a child process of its own, in MiB
// (-1 when the child could not run or failed).
double PeakMiB(const std::function<void()>& f) {
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    try {
      f();
    } catch (...) {
      ::_exit(1);
    }
    ::_exit(0);
  }
  int status = 0;
  struct rusage usage {};
  if (::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return -1;
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

struct OpenFigures {
  double openMs = 0;
  double treeMs = 0, indexMs = 0;
  double sortMs = 0;
  std::size_t nodes = 0, entries = 0;
  double megabytes = 0;
};

OpenFigures OpenAsTheViewer(const std::string& path, const tv::Collator& list,
                            const tv::Collator& tree, int runs) {
  std::vector<double> open, sort, treeLoad, indexLoad;
  OpenFigures f;
  f.megabytes = static_cast<double>(fs::file_size(path)) / (1024.0 * 1024.0);
  for (int i = 0; i < runs; ++i) {
    tv::Outline outline;
    tv::TextList index(list), versions(list);
    index.SetSorted(true);
    versions.SetSorted(true);
    double treeMs = 0, indexMs = 0;
    open.push_back(TimeMs([&] {
      const auto catalogue = tv::Catalogue::Open(path);
      treeMs = TimeMs([&] { tv::LoadOutline(catalogue->ReadStream("Tree"), outline); });
      indexMs = TimeMs([&] { catalogue->ReadInto("Index", index); });
      catalogue->ReadInto("Version", versions);
    }));
    treeLoad.push_back(treeMs);
    indexLoad.push_back(indexMs);
    sort.push_back(TimeMs([&] { outline.SortSiblings(tree); }));
    f.nodes = outline.Size();
    f.entries = index.Size();
  }
  f.openMs = Median(open);
  f.treeMs = Median(treeLoad);
  f.indexMs = Median(indexLoad);
  f.sortMs = Median(sort);
  return f;
}

// Three levels of random names, one index line per node, like a
// hand-written catalogue of hardware topics.
void WriteGenerated(const std::string& path, std::size_t nodes, const tv::Collator& list) {
  std::mt19937 random(7);
  const std::string maker = tv::Utf8ToCp1251("Производитель ");
  const std::string series = tv::Utf8ToCp1251("Серия ");
  const std::string model = tv::Utf8ToCp1251("Модель ");
  std::vector<std::string> tree;
  tv::TextList index(list);
  std::size_t n = 0;
  auto add = [&](int depth, const std::string& text) {
    tree.push_back(std::string(static_cast<std::size_t>(depth), '\t') + text);
    index.Add(text + "=hw" + std::to_string(n % 10) + ".chm::/p" + std::to_string(n) + ".htm");
    ++n;
  };
  while (n < nodes) {
    add(0, maker + std::to_string(n) + " " + std::to_string(random() % 100000));
    for (int s = 0; s < 50 && n < nodes; ++s) {
      add(1, series + std::to_string(n) + " " + std::to_string(random() % 100000));
      for (int m = 0; m < 40 && n < nodes; ++m)
        add(2, model + std::to_string(random() % 10000000) + " rev " + std::to_string(n));
    }
  }
  std::string text;
  for (const std::string& l : tree) text += l + "\r\n";
  tv::CatalogueWriter writer(path);
  writer.WriteStream("Version", std::string("Generated\r\n"));
  writer.WriteStream("Index", index);
  writer.WriteStream("Tree", text);
  writer.Commit();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string book = argc > 1 ? argv[1] : "/usr/share/doc/lazarus/2.2.6/lcl.chm";
  if (!fs::exists(book)) {
    std::fprintf(stderr, "import_bench: %s not found (Debian: lazarus-doc-2.2)\n", book.c_str());
    return 1;
  }
  const fs::path folder = fs::temp_directory_path() / ("torvane-import-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const tv::Collator list(tv::Collator::Strength::Secondary, "ru_RU");
  const tv::Collator tree(tv::Collator::Strength::Tertiary, "ru_RU");

  const int runs = 5;
  fs::copy_file(book, folder / "book0.chm");
  // Ten copies of the book in one pack.
  tv::ImportOptions ten;
  for (int i = 0; i < 10; ++i) {
    const fs::path copy = folder / ("book" + std::to_string(i) + ".chm");
    if (i > 0) fs::copy_file(book, copy);
    ten.books.push_back(copy.string());
  }
  ten.baseDir = folder.string();
  const std::string tenPath = (folder / "ten.tvd").string();
  // One book's data at a time: the batch's peak is the pack's own lines
  // over one book's.
  const double onePeak = PeakMiB([&] {
    tv::ImportOptions options;
    options.books = {(folder / "book0.chm").string()};
    options.baseDir = folder.string();
    tv::ImportResult imported = tv::ImportBooks(options, list);
    tv::WritePackTakingLines(imported, (folder / "peak1.tvd").string(), list);
  });
  const double tenPeak = PeakMiB([&] {
    tv::ImportResult imported = tv::ImportBooks(ten, list);
    tv::WritePackTakingLines(imported, tenPath, list);
  });
  std::printf("peak memory: one book %.0f MiB, ten copies %.0f MiB (%.2f times; target 1.5)\n",
              onePeak, tenPeak, tenPeak / onePeak);

  // One book: open, parse, convert, make unique, sort, write.
  std::vector<double> one;
  tv::ImportResult result;
  for (int i = 0; i < runs; ++i) {
    one.push_back(TimeMs([&] {
      tv::ImportOptions options;
      options.books = {(folder / "book0.chm").string()};
      options.baseDir = folder.string();
      result = tv::ImportBooks(options, list);
      tv::WritePack(result, (folder / "one.tvd").string(), list);
    }));
  }
  std::printf("import of %s: %.0f ms (median of %d; %zu nodes; target 2000 ms)\n",
              fs::path(book).filename().c_str(), Median(one), runs, result.tree.size());
  std::printf("  %s\n", tv::SummaryLine(result.books[0]).c_str());

  double tenMs = TimeMs([&] {
    result = tv::ImportBooks(ten, list);
    tv::WritePack(result, tenPath, list);
  });
  std::printf("import of ten copies into one catalogue: %.0f ms (%zu nodes)\n", tenMs,
              result.tree.size());
  const std::string generatedPath = (folder / "generated.tvd").string();
  WriteGenerated(generatedPath, result.tree.size(), list);

  const OpenFigures imported = OpenAsTheViewer(tenPath, list, tree, runs);
  const OpenFigures generated = OpenAsTheViewer(generatedPath, list, tree, runs);
  // Imported texts and addresses are longer: also a generated catalogue of
  // the same size in bytes.
  const std::string biggerPath = (folder / "generated-bytes.tvd").string();
  WriteGenerated(biggerPath,
                 static_cast<std::size_t>(static_cast<double>(result.tree.size()) *
                                          imported.megabytes / generated.megabytes),
                 list);
  const OpenFigures bigger = OpenAsTheViewer(biggerPath, list, tree, runs);
  std::printf("\nopening as the viewer does (median of 5):\n");
  std::printf("  %-22s %8s %8s %6s %8s %8s %9s %10s %10s\n", "catalogue", "nodes", "entries",
              "MiB", "open ms", "tree ms", "index ms", "ms per MiB", "1st sort ms");
  for (const auto& [name, f] : {std::pair{"ten imported books", imported},
                                std::pair{"generated, same nodes", generated},
                                std::pair{"generated, same bytes", bigger}})
    std::printf("  %-22s %8zu %8zu %6.1f %8.0f %8.0f %9.0f %10.1f %10.0f\n", name, f.nodes,
                f.entries, f.megabytes, f.openMs, f.treeMs, f.indexMs, f.openMs / f.megabytes,
                f.sortMs);
  std::error_code ec;
  fs::remove_all(folder, ec);
  return 0;
}
