// Adding a pack to the main catalogue, files on disk: the whole MergePack,
// and the same steps timed one by one to show where the time goes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "Catalogue.h"
#include "Collation.h"
#include "ListMrg.h"
#include "PackMerge.h"
#include "TextList.h"
#include "store_corpus.h"

namespace tv::bench {
namespace {

namespace fs = std::filesystem;

struct MergeFiles {
  std::string pristine;  // the main catalogue as generated
  std::string main;      // what MergePack rewrites
  std::string pack;
};

void Write(const std::string& path, const Corpus& c, std::string_view index) {
  CatalogueWriter writer(path);
  writer.WriteStream("Version", c.version);
  writer.WriteStream("Index", index);
  writer.WriteStream("Tree", c.tree);
  writer.Commit();
}

// What the pack brings: entries the main catalogue lacks, or the ones it
// holds already (the same pack added a second time).
enum class PackKind { New, Again };

// Main: its index sorted, as a previous merge wrote it. Pack: its index in
// outline order, as an author writes it. New: the outlines share their top.
// Again: the main catalogue is the pack as the first merge left it.
const MergeFiles& FilesOf(std::size_t n, PackKind kind) {
  static const TempFolder folder("torvane-bench");
  static std::map<std::pair<std::size_t, PackKind>, MergeFiles> cache;
  auto it = cache.find({n, kind});
  if (it != cache.end()) return it->second;
  const fs::path dir =
      fs::path(folder.path()) / (std::to_string(n) + (kind == PackKind::Again ? "-again" : ""));
  fs::create_directories(dir);
  MergeFiles files{(dir / "pristine.tvd").string(), (dir / "Main.tvd").string(),
                   (dir / "pack.tvd").string()};
  const Corpus& pack = CorpusOf(n, 2);
  const Corpus& main = kind == PackKind::Again ? pack : CorpusOf(n, 1);
  Write(files.pristine, main, main.indexSorted);
  Write(files.pack, pack, pack.indexNodeOrder);
  return cache.emplace(std::pair{n, kind}, std::move(files)).first->second;
}

void FreshMain(const MergeFiles& files) {
  fs::copy_file(files.pristine, files.main, fs::copy_options::overwrite_existing);
}

void Merge(benchmark::State& state, PackKind kind) {
  const MergeFiles& files = FilesOf(static_cast<std::size_t>(state.range(0)), kind);
  for (auto _ : state) {
    state.PauseTiming();
    FreshMain(files);
    state.ResumeTiming();
    MergePack(files.main, files.pack, ListCollator());
  }
  state.counters["MiB_in"] = static_cast<double>(fs::file_size(files.pristine) + fs::file_size(files.pack)) / (1 << 20);
  state.counters["MiB_out"] = static_cast<double>(fs::file_size(files.main)) / (1 << 20);
}

// The merge's steps through the public store interfaces, each timed on its
// own (seconds per step in the counters).
void MergeSteps(benchmark::State& state) {
  const MergeFiles& files = FilesOf(static_cast<std::size_t>(state.range(0)), PackKind::New);
  using Clock = std::chrono::steady_clock;
  double read = 0, cut = 0, sort = 0, outline = 0, save = 0, write = 0;
  auto seconds = [](Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
  };
  for (auto _ : state) {
    FreshMain(files);
    const auto t0 = Clock::now();
    auto mainFile = Catalogue::Open(files.main);
    auto packFile = Catalogue::Open(files.pack);
    std::string bytes[2][3];
    const char* names[3] = {"Version", "Index", "Tree"};
    for (int s = 0; s < 3; ++s) {
      bytes[0][s] = mainFile->ReadStream(names[s]);
      bytes[1][s] = packFile->ReadStream(names[s]);
    }
    mainFile->Close();
    packFile->Close();
    const auto t1 = Clock::now();
    TextList version(ListCollator()), index(ListCollator()), tree(ListCollator());
    TextList packVersion(ListCollator()), packIndex(ListCollator()), packTree(ListCollator());
    version.Load(bytes[0][0]);
    index.Load(bytes[0][1]);
    tree.Load(bytes[0][2]);
    packVersion.Load(bytes[1][0]);
    packIndex.Load(bytes[1][1]);
    packTree.Load(bytes[1][2]);
    const auto t2 = Clock::now();
    index.AddAll(packIndex);
    index.Sort();
    version.AddAll(packVersion);
    version.Sort();
    const auto t3 = Clock::now();
    TextList merged(ListCollator());
    MergeOutlines(tree, packTree, merged);
    const auto t4 = Clock::now();
    const std::string out[3] = {version.SaveText(), index.SaveText(), merged.SaveText()};
    const auto t5 = Clock::now();
    CatalogueWriter writer(files.main);
    for (int s = 0; s < 3; ++s) writer.WriteStream(names[s], out[s]);
    writer.Commit();
    const auto t6 = Clock::now();
    read += seconds(t0, t1);
    cut += seconds(t1, t2);
    sort += seconds(t2, t3);
    outline += seconds(t3, t4);
    save += seconds(t4, t5);
    write += seconds(t5, t6);
    state.SetIterationTime(seconds(t0, t6));
  }
  const double k = static_cast<double>(state.iterations());
  state.counters["read_s"] = read / k;
  state.counters["load_s"] = cut / k;
  state.counters["sort_s"] = sort / k;
  state.counters["outline_s"] = outline / k;
  state.counters["save_s"] = save / k;
  state.counters["write_s"] = write / k;
}

}  // namespace

void RegisterMergeBenchmarks() {
  const std::pair<std::int64_t, std::int64_t> plans[] = {{10'000, 10}, {100'000, 3}, {1'000'000, 2}};
  for (const auto& [n, iterations] : plans) {
    benchmark::RegisterBenchmark("Merge/ours", Merge, PackKind::New)
        ->Arg(n)->Iterations(iterations)->Unit(benchmark::kMillisecond)->UseRealTime();
  }
  // Every index line and outline line a second time: the sort sees each
  // line twice, the main catalogue's copy first.
  benchmark::RegisterBenchmark("Merge/ours_same_pack_twice", Merge, PackKind::Again)
      ->Arg(1'000'000)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("Merge/ours_steps", MergeSteps)
      ->Arg(1'000'000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();
}

}  // namespace tv::bench
