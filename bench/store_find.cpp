// The find over every outline node: ours (bounded, on all cores and on one
// thread) against the plain scan that scores every node in turn.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Find.h"
#include "Outline.h"
#include "store_corpus.h"

namespace tv::bench {
namespace {

struct LoadedOutline {
  Outline outline;
  std::vector<std::string_view> texts;  // depth-first, as the find numbers them
};

const LoadedOutline& OutlineOf(std::size_t n) {
  static std::map<std::size_t, std::unique_ptr<LoadedOutline>> cache;
  auto& slot = cache[n];
  if (!slot) {
    slot = std::make_unique<LoadedOutline>();
    LoadOutline(CorpusOf(n).tree, slot->outline);
    for (Outline::NodeId id : slot->outline.DepthFirst()) slot->texts.push_back(slot->outline.Text(id));
  }
  return *slot;
}

enum class Query { Near, Word, Loose };

const std::string& QueryText(const Corpus& c, Query q) {
  switch (q) {
    case Query::Near: return c.findNear;
    case Query::Word: return c.findWord;
    default: return c.findLoose;
  }
}

void FindOurs(benchmark::State& state, Query query, unsigned threads) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto& texts = OutlineOf(n).texts;
  const std::string& search = QueryText(CorpusOf(n), query);
  FindChoice choice;
  for (auto _ : state) {
    choice = FindBest(texts, search, threads);
    benchmark::DoNotOptimize(choice);
  }
  state.counters["score"] = choice.score;
  state.counters["nodes"] = static_cast<double>(texts.size());
}

void FindLiteral(benchmark::State& state, Query query) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto& texts = OutlineOf(n).texts;
  const std::string& search = QueryText(CorpusOf(n), query);
  LiteralChoice choice;
  for (auto _ : state) {
    choice = LiteralFind(texts, search);
    benchmark::DoNotOptimize(choice);
  }
  state.counters["score"] = choice.score;
  state.counters["nodes"] = static_cast<double>(texts.size());
  const FindChoice ours = FindBest(texts, search);
  if (ours.score != choice.score || ours.index != choice.index) {
    state.SkipWithError("ours chooses another node than the plain scan");
  }
}

}  // namespace

void RegisterFindBenchmarks() {
  struct Plan {
    std::int64_t n, ours, literal;  // iterations
  };
  const Plan plans[] = {{10'000, 200, 20}, {100'000, 30, 5}, {1'000'000, 5, 2}};
  // near: a misspelt node text, found early, so the bound prunes most
  // nodes; word: one short word; loose: a phrase that scores low everywhere,
  // so nearly every node is scored in full.
  const std::pair<Query, const char*> queries[] = {
      {Query::Near, "near"}, {Query::Word, "word"}, {Query::Loose, "loose"}};
  for (const auto& [q, what] : queries) {
    for (const Plan& p : plans) {
      benchmark::RegisterBenchmark((std::string("Find/") + what + "/ours_allcores").c_str(),
                                   [q = q](benchmark::State& s) { FindOurs(s, q, 0); })
          ->Arg(p.n)->Iterations(p.ours)->Unit(benchmark::kMillisecond)->UseRealTime();
      benchmark::RegisterBenchmark((std::string("Find/") + what + "/ours_1thread").c_str(),
                                   [q = q](benchmark::State& s) { FindOurs(s, q, 1); })
          ->Arg(p.n)->Iterations(p.ours)->Unit(benchmark::kMillisecond)->UseRealTime();
      benchmark::RegisterBenchmark((std::string("Find/") + what + "/literal_1thread").c_str(),
                                   [q = q](benchmark::State& s) { FindLiteral(s, q); })
          ->Arg(p.n)->Iterations(p.literal)->Unit(benchmark::kMillisecond)->UseRealTime();
    }
  }
}

}  // namespace tv::bench
