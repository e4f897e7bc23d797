#include "Find.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <thread>

#include "Ascii.h"
#include "StoreError.h"
#include "Parallel.h"

namespace tv {

namespace {

constexpr std::size_t kMaxText = kMaxFindText;

// A pending pair of ranges, ends included. Positions are below 255.
struct Pending {
  std::uint8_t a1, b1, a2, b2;
};

// Matched characters (twice the run lengths) of a and b, 1..255 bytes each.
//
// The pending store cannot overflow: every pair pushed has a non-empty range
// of a strictly shorter than its parent's (the run taken out has at least
// one character), so a pair pushed at depth d of the split tree covers at
// most 255 - d characters of a and d stays below 255. The store works
// depth first: before a pair of depth d is taken, the store holds it and at
// most one waiting sibling for each of the d levels above it, and taking it
// pushes at most two, so it never holds more than d + 2 <= 256 pairs. The
// worst inputs found need about 100.
int MatchedCharacters(const unsigned char* a, int la, const unsigned char* b, int lb) {
  std::array<Pending, kSimilarityPendingPairs> pending;
  std::size_t top = 0;
  pending[top++] = {0, static_cast<std::uint8_t>(la - 1), 0, static_cast<std::uint8_t>(lb - 1)};
  int total = 0;
  while (top > 0) {
    const Pending r = pending[--top];
    const int a1 = r.a1, b1 = r.b1, a2 = r.a2, b2 = r.b2;
    int best = 0, bestP = 0, bestQ = 0;
    // The first longest run in this scan order wins; the bounds shrink as
    // best grows, and positions inside a run just seen are skipped.
    for (int p = a1; p <= b1 - best; ++p) {
      const unsigned char head = a[p];
      for (int q = a2; q <= b2 - best;) {
        if (b[q] != head) {
          ++q;
          continue;
        }
        int n = 1;
        while (p + n <= b1 && q + n <= b2 && a[p + n] == b[q + n]) ++n;
        if (n > best) {
          best = n;
          bestP = p;
          bestQ = q;
        }
        q += n;
      }
    }
    if (best == 0) continue;
    total += 2 * best;
    const int p = bestP, q = bestQ, n = best;
    // A pair of two single characters cannot match: they would have
    // lengthened the run, so such pairs are not pushed.
    if (p > a1 && q > a2 && !(p - 1 == a1 && q - 1 == a2)) {
      pending[top++] = {r.a1, static_cast<std::uint8_t>(p - 1), r.a2,
                        static_cast<std::uint8_t>(q - 1)};
    }
    if (p + n - 1 < b1 && q + n - 1 < b2 && !(p + n == b1 && q + n == b2)) {
      pending[top++] = {static_cast<std::uint8_t>(p + n), r.b1, static_cast<std::uint8_t>(q + n),
                        r.b2};
    }
  }
  return total;
}

int Percent(int matched, int la, int lb) { return (matched * 1000 / (la + lb) + 5) / 10; }

int Similarity(const unsigned char* a, std::size_t la, const unsigned char* b, std::size_t lb) {
  if (la == 0 || lb == 0 || la > kMaxText || lb > kMaxText) return 0;
  const int ia = static_cast<int>(la), ib = static_cast<int>(lb);
  return Percent(MatchedCharacters(a, ia, b, ib), ia, ib);
}

// Scores the nodes of one range of texts against an upper-cased search text.
class Scorer final {
 public:
  explicit Scorer(std::string_view search) : search_(search) {
    for (char c : search_) ++searchCounts_[static_cast<unsigned char>(c)];
  }

  // The node's score when it may reach at least floor, else -1. Every
  // matched character pairs equal bytes, so the bytes the two texts share
  // bound the score from above.
  int ScoreAtLeast(std::string_view node, int floor) {
    const std::size_t la = node.size();
    const std::size_t lb = search_.size();
    if (la == 0 || la > kMaxText) return floor <= 0 ? 0 : -1;
    const int ia = static_cast<int>(la), ib = static_cast<int>(lb);
    if (Percent(2 * std::min(ia, ib), ia, ib) < floor) return -1;
    int shared = 0;
    for (std::size_t k = 0; k < la; ++k) {
      const auto c = static_cast<unsigned char>(UpperAsciiChar(node[k]));
      upper_[k] = c;
      if (used_[c] < searchCounts_[c]) ++shared;
      ++used_[c];
    }
    for (std::size_t k = 0; k < la; ++k) used_[upper_[k]] = 0;
    if (Percent(2 * shared, ia, ib) < floor) return -1;
    return Percent(MatchedCharacters(upper_.data(), ia,
                                     reinterpret_cast<const unsigned char*>(search_.data()), ib),
                   ia, ib);
  }

 private:
  std::string_view search_;
  std::array<int, 256> searchCounts_{};
  std::array<int, 256> used_{};
  std::array<unsigned char, kMaxText> upper_{};
};

constexpr std::size_t kChunk = 1 << 13;

struct ChunkBest {
  int score = -1;  // -1: nothing in the chunk can be the choice
  std::size_t index = 0;
};

}  // namespace

int SimilarityPercent(std::string_view a, std::string_view b) {
  return Similarity(reinterpret_cast<const unsigned char*>(a.data()), a.size(),
                    reinterpret_cast<const unsigned char*>(b.data()), b.size());
}

FindChoice FindBest(const std::vector<std::string_view>& texts, std::string_view search,
                    unsigned threads) {
  if (texts.empty()) throw StoreError(StoreError::Kind::InvalidIndex, "Invalid index");
  const std::string upperSearch = UpperAscii(search);
  // Every node scores 0, so node 0 stays the choice.
  if (upperSearch.empty() || upperSearch.size() > kMaxText) return {0, 0};

  // Chunks are handed out in order; each keeps its earliest best. A node is
  // skipped when it cannot beat its chunk's best (a later node must score
  // strictly higher) or cannot even tie the best found anywhere (the overall
  // maximum is at least that). The earliest node with the overall maximum is
  // therefore never skipped and is the best of its chunk.
  const std::size_t chunks = (texts.size() + kChunk - 1) / kChunk;
  std::vector<ChunkBest> bests(chunks);
  std::atomic<std::size_t> nextChunk{0};
  std::atomic<int> globalBest{-1};
  // Chunks after one holding a perfect score cannot hold the choice.
  std::atomic<std::size_t> perfectChunk{chunks};

  auto work = [&]() {
    Scorer scorer(upperSearch);
    for (;;) {
      const std::size_t c = nextChunk.fetch_add(1, std::memory_order_relaxed);
      if (c >= chunks || c > perfectChunk.load(std::memory_order_relaxed)) return;
      ChunkBest best;
      const std::size_t end = std::min(texts.size(), (c + 1) * kChunk);
      for (std::size_t i = c * kChunk; i < end; ++i) {
        const int floor = std::max(best.score + 1, globalBest.load(std::memory_order_relaxed));
        const int s = scorer.ScoreAtLeast(texts[i], floor);
        if (s > best.score) {
          best = {s, i};
          int seen = globalBest.load(std::memory_order_relaxed);
          while (s > seen && !globalBest.compare_exchange_weak(seen, s, std::memory_order_relaxed)) {
          }
          if (s == 100) break;
        }
      }
      bests[c] = best;
      if (best.score == 100) {
        std::size_t seen = perfectChunk.load(std::memory_order_relaxed);
        while (c < seen && !perfectChunk.compare_exchange_weak(seen, c, std::memory_order_relaxed)) {
        }
      }
    }
  };

  // Each worker takes chunks until none are left. The find is short and
  // reads little memory, so it is not capped like the batches.
  const auto workers =
      static_cast<unsigned>(std::min<std::size_t>(threads != 0 ? threads : AvailableCpus(), chunks));
  ParallelFor(workers, workers, [&](std::size_t, std::size_t, unsigned) { work(); });

  FindChoice choice{-1, 0};
  for (const ChunkBest& b : bests) {
    if (b.score > choice.score) choice = {b.score, b.index};
  }
  return choice;
}

}  // namespace tv
