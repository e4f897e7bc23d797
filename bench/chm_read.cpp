// Page reads from a real book, Debian's lcl.chm (170 MB of content behind
// one LZX stream): a page far into the content right after one near its
// start, and the jump back. libmspack decompresses forward from where it
// stands; the reader restarts at a reset point when that is nearer.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "ChmArchive.h"

namespace {

const char* const kBook = "/usr/share/doc/lazarus/2.2.6/lcl.chm";
const char* const kEarly = "/lcltype/r2_black.html";  // about 2 MB into the content
const char* const kFar = "/lcl/index.html";           // about 153 MB into it

// Reads `measured` after `before`, timing only the first.
void ReadAfter(benchmark::State& state, const char* before, const char* measured) {
  if (!std::filesystem::exists(kBook)) {
    state.SkipWithError("lcl.chm is missing: install lazarus-doc-2.2");
    return;
  }
  auto archive = tv::ChmArchive::Open(kBook);
  for (auto _ : state) {
    state.PauseTiming();
    benchmark::DoNotOptimize(archive->Read(before));
    state.ResumeTiming();
    benchmark::DoNotOptimize(archive->Read(measured));
  }
}

void BM_ChmFarPageAfterEarly(benchmark::State& state) { ReadAfter(state, kEarly, kFar); }
void BM_ChmEarlyPageAfterFar(benchmark::State& state) { ReadAfter(state, kFar, kEarly); }
void BM_ChmSamePageAgain(benchmark::State& state) { ReadAfter(state, kFar, kFar); }

}  // namespace

BENCHMARK(BM_ChmFarPageAfterEarly)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ChmEarlyPageAfterFar)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ChmSamePageAgain)->Unit(benchmark::kMillisecond)->Iterations(10);

BENCHMARK_MAIN();
