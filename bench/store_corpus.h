#pragma once
// Generated catalogues for the store benchmarks, and the plain reference
// algorithms the benchmarks set ours against.
//
// A catalogue is made from a fixed seed, so every run measures the same
// bytes: an outline of hardware topics (Latin and Cyrillic, Windows-1251,
// depth 0 to 4, siblings in ascending text-list order), an index with one
// "Name=file.chm::/path/page.htm" line per node (a few nodes without one, a
// few extra lines that repeat a name in another case) and a few version
// lines. Nothing is written to disk here.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "TempFolder.h"

namespace tv {
class Collator;
}

namespace tv::bench {

struct Corpus {
  std::size_t size = 0;                 // nodes in the outline, lines in the index
  std::string version;                  // stream bytes, CR LF after every line
  std::string tree;                     // depth-first, TAB-indented
  std::string indexNodeOrder;           // as an author writes it: outline order
  std::string indexShuffled;            // as after appending packs: no order
  std::string indexSorted;              // as a merge writes it: ascending
  std::vector<std::string> nodeTexts;   // depth-first order, no indentation
  std::vector<std::string> lookupNames; // hits (some in another case) and misses
  std::string findNear;                 // a node's text, misspelt and lower-cased
  std::string findWord;                 // one short word, as users type it
  std::string findLoose;                // a phrase close to nothing: little to prune
};

// The text-list comparison every benchmark uses: secondary strength, ru_RU.
const Collator& ListCollator();

// Built on first use and kept for the run. seed picks a different catalogue
// over the same vocabulary (a pack shares the top of the outline with the
// main catalogue, not its leaves).
const Corpus& CorpusOf(std::size_t size, std::uint64_t seed = 1);

// The line cutting of a text-list load: CR, LF or CR LF end a line, a NUL
// ends the text, a final break makes no empty line.
std::vector<std::string_view> CutLines(std::string_view bytes);

// Sorted load by binary insertion into a vector, duplicates ignored.
std::vector<std::string> LiteralSortedLoad(std::string_view bytes, const Collator& collator);

// Linear value-of-name scan: the text after the first "=" of the first line
// whose name compares equal; empty when none does.
std::string LiteralValueOf(const std::vector<std::string>& lines, std::string_view name,
                           const Collator& collator);

struct LiteralChoice {
  int score = 0;
  std::size_t index = 0;
};
// Every node scored in turn on one thread, no bound, no early exit.
LiteralChoice LiteralFind(const std::vector<std::string_view>& texts, std::string_view search);

// Pins the calling thread (and threads it starts) to one CPU while alive.
class OneCore final {
 public:
  OneCore();
  ~OneCore();
  OneCore(const OneCore&) = delete;
  OneCore& operator=(const OneCore&) = delete;

 private:
  std::vector<unsigned char> saved_;
  bool pinned_ = false;
};

// The folder the merge benchmark writes in, removed at exit.
using TempFolder = tvtest::TempFolder;

// Registration, called in a fixed order so that ours and the reference
// algorithm sit next to each other at every size.
void RegisterTextListBenchmarks();
void RegisterFindBenchmarks();
void RegisterMergeBenchmarks();

}  // namespace tv::bench
