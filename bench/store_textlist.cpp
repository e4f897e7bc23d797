// Sorted load and value-of-name lookup: ours against binary insertion into
// a vector and the linear name scan.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "Collation.h"
#include "TextList.h"
#include "store_corpus.h"

namespace tv::bench {
namespace {

// Each benchmark takes its line count from `state.range(0)`, gets its input from `CorpusOf`, and
// keeps setup and clean-up off the clock, either before the loop or between PauseTiming and
// ResumeTiming. The literal runs are checks as well: after their loops they compare their results
// with TextList's and report a difference through SkipWithError. RegisterTextListBenchmarks binds
// these functions to names, sizes and fixed iteration counts, so it has to be called before the
// benchmark library runs what is registered.
enum class Order { Shuffled, Sorted };

std::string_view IndexBytes(const Corpus& c, Order order) {
  return order == Order::Shuffled ? c.indexShuffled : c.indexSorted;
}

std::unique_ptr<TextList> SortedLoad(std::string_view bytes) {
  auto list = std::make_unique<TextList>(ListCollator());
  // Set before Load, so that the list is already a sorted one when the lines arrive.
  list->SetSorted(true);
  list->Load(bytes);
  return list;
}

void LoadOurs(benchmark::State& state, Order order, bool oneCore) {
  const auto n = static_cast<std::size_t>(state.range(0));
  // A view, not a copy: the corpus bytes must stay alive until the loop ends.
  const std::string_view bytes = IndexBytes(CorpusOf(n), order);
  // Held by pointer so that it is optional and still lives to the end of the function; a local
  // inside the if would be gone before the loop.
  std::unique_ptr<OneCore> pin;
  if (oneCore) pin = std::make_unique<OneCore>();
  std::size_t kept = 0;
  for (auto _ : state) {
    auto list = SortedLoad(bytes);
    state.PauseTiming();
    kept = list->Size();
    list.reset();
    state.ResumeTiming();
  }
  state.counters["kept"] = static_cast<double>(kept);
  // Counts the n lines offered per iteration, not those kept: 5 iterations over 100'000 lines give
  // 500'000 items.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

void LoadLiteral(benchmark::State& state, Order order) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::string_view bytes = IndexBytes(CorpusOf(n), order);
  const OneCore pin;
  std::vector<std::string> lines;
  for (auto _ : state) {
    auto result = std::make_unique<std::vector<std::string>>(LiteralSortedLoad(bytes, ListCollator()));
    state.PauseTiming();
    // The move also frees the previous iteration's lines, so it belongs in the pause. The last
    // result survives the loop for the check below.
    lines = std::move(*result);
    result.reset();
    state.ResumeTiming();
  }
  state.counters["kept"] = static_cast<double>(lines.size());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
  if (SortedLoad(bytes)->Lines() != lines) state.SkipWithError("ours keeps other lines than binary insertion");
}

// Lookups in the index as the viewer holds it: Main.tvd's sorted stream
// loaded into a sorted list.
void LookupOurs(benchmark::State& state) {
  const Corpus& c = CorpusOf(static_cast<std::size_t>(state.range(0)));
  const auto list = SortedLoad(c.indexSorted);
  benchmark::DoNotOptimize(list->ValueOf(c.lookupNames[0]));  // builds the name map
  std::size_t i = 0;
  for (auto _ : state) {
    // Cycles through the names: with three of them, i = 0 to 4 asks for 0, 1, 2, 0, 1. The list of
    // names must not be empty.
    benchmark::DoNotOptimize(list->ValueOf(c.lookupNames[i++ % c.lookupNames.size()]));
  }
}

// The first lookup after a load pays for the name map.
void LookupOursFirst(benchmark::State& state) {
  const Corpus& c = CorpusOf(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    // A new list for every iteration, since a second lookup in the same one would find the map
    // already built.
    auto list = SortedLoad(c.indexSorted);
    state.ResumeTiming();
    benchmark::DoNotOptimize(list->ValueOf(c.lookupNames[0]));
    state.PauseTiming();
    list.reset();
    state.ResumeTiming();
  }
}

void LookupLiteral(benchmark::State& state) {
  const Corpus& c = CorpusOf(static_cast<std::size_t>(state.range(0)));
  const auto list = SortedLoad(c.indexSorted);
  const std::vector<std::string> lines = list->Lines().Strings();  // for the scan
  std::vector<std::string> answers;
  // Room for every answer up front, so that no push_back reallocates while the clock runs.
  answers.reserve(static_cast<std::size_t>(state.max_iterations));
  std::size_t i = 0;
  for (auto _ : state) {
    answers.push_back(LiteralValueOf(lines, c.lookupNames[i++ % c.lookupNames.size()], ListCollator()));
  }
  // Answer k belongs to name k modulo the name count, because the timed loop also counted from 0.
  for (std::size_t k = 0; k < answers.size(); ++k) {
    if (list->ValueOf(c.lookupNames[k % c.lookupNames.size()]) != answers[k]) {
      state.SkipWithError("ours finds another value than the linear scan");
      break;
    }
  }
}

// The pack merge's sort: the main index (sorted) with a pack's index (in
// outline order) appended, as one unsorted list.
void SortOurs(benchmark::State& state, bool oneCore) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const Corpus& main = CorpusOf(n, 1);
  const Corpus& pack = CorpusOf(n, 2);
  // SetSorted is not called here, unlike in SortedLoad, so the ordering is left to the timed Sort.
  TextList appended(ListCollator());
  appended.Load(main.indexSorted);
  TextList packIndex(ListCollator());
  packIndex.Load(pack.indexNodeOrder);
  appended.AddAll(packIndex);
  std::unique_ptr<OneCore> pin;
  if (oneCore) pin = std::make_unique<OneCore>();
  for (auto _ : state) {
    state.PauseTiming();
    // Sort works in place, so each iteration needs its own unsorted copy; otherwise the second
    // would sort a sorted list.
    auto list = std::make_unique<TextList>(appended);
    state.ResumeTiming();
    list->Sort();
    state.PauseTiming();
    list.reset();
    state.ResumeTiming();
  }
  state.counters["lines"] = static_cast<double>(appended.Size());
}

}  // namespace

void RegisterTextListBenchmarks() {
  for (bool oneCore : {true, false}) {
    // oneCore is captured by value because the lambda runs after this loop has ended.
    benchmark::RegisterBenchmark(oneCore ? "Sort/appended/ours_1core" : "Sort/appended/ours_allcores",
                                 [oneCore](benchmark::State& s) { SortOurs(s, oneCore); })
        ->Arg(1'000'000)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
  }
  struct Plan {
    std::int64_t n;
    // Only literalLoad may be 0; oursLoad goes to Iterations untested.
    std::int64_t oursLoad, literalLoad;  // iterations; 0: not run
  };
  // Binary insertion shifts half the vector per line: quadratic, so it stops
  // at 10^5 lines.
  const Plan plans[] = {{10'000, 20, 3}, {100'000, 5, 1}, {1'000'000, 3, 0}};
  for (Order order : {Order::Shuffled, Order::Sorted}) {
    const std::string what = order == Order::Shuffled ? "shuffled" : "sorted";
    for (const Plan& p : plans) {
      // The temporary name may die after this statement, as the library keeps its own copy.
      benchmark::RegisterBenchmark(("Load/" + what + "/ours_1core").c_str(),
                                   [order](benchmark::State& s) { LoadOurs(s, order, true); })
          ->Arg(p.n)->Iterations(p.oursLoad)->Unit(benchmark::kMillisecond)->UseRealTime();
      if (p.n == 1'000'000) {
        benchmark::RegisterBenchmark(("Load/" + what + "/ours_allcores").c_str(),
                                     [order](benchmark::State& s) { LoadOurs(s, order, false); })
            ->Arg(p.n)->Iterations(p.oursLoad)->Unit(benchmark::kMillisecond)->UseRealTime();
      }
      if (p.literalLoad > 0) {
        benchmark::RegisterBenchmark(("Load/" + what + "/literal_1core").c_str(),
                                     [order](benchmark::State& s) { LoadLiteral(s, order); })
            ->Arg(p.n)->Iterations(p.literalLoad)->Unit(benchmark::kMillisecond)->UseRealTime();
      }
    }
  }
  // Iterations fall as the scan lengthens: 10'000 x 2000 and 100'000 x 200 both visit at most 20
  // million lines.
  const std::pair<std::int64_t, std::int64_t> literalLookups[] = {
      {10'000, 2000}, {100'000, 200}, {1'000'000, 30}};
  for (const auto& [n, literalIterations] : literalLookups) {
    benchmark::RegisterBenchmark("Lookup/ours", LookupOurs)
        ->Arg(n)->Iterations(200'000)->Unit(benchmark::kMicrosecond)->UseRealTime();
    // Few iterations, because each one reloads the whole list, which takes real time even with the
    // clock paused.
    benchmark::RegisterBenchmark("Lookup/ours_first", LookupOursFirst)
        ->Arg(n)->Iterations(n < 1'000'000 ? 10 : 3)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("Lookup/literal", LookupLiteral)
        ->Arg(n)->Iterations(literalIterations)->Unit(benchmark::kMicrosecond)->UseRealTime();
  }
}

}  // namespace tv::bench
