// The store benchmarks. Registered by hand, in one fixed order, so that at
// every size ours and the reference algorithm are reported side by side.
#include <benchmark/benchmark.h>

#include "store_corpus.h"

int main(int argc, char** argv) {
  tv::bench::RegisterTextListBenchmarks();
  tv::bench::RegisterFindBenchmarks();
  tv::bench::RegisterMergeBenchmarks();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
