#pragma once
// The sort keys of a text list's batches and their sorts: inside the store,
// used by TextList only. A batch's keys sort by (key, line index), a strict
// total order, so every way of sorting gives one result: that of a stable
// sort of the lines.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Mapped.h"
#include "Parallel.h"

namespace tv {

class Collator;
class LineArena;

namespace sortkeys {

template <typename Fn>
void ParallelRanges(std::size_t n, unsigned threads, Fn fn, std::size_t parallel_from = kParallelBatchFrom) {
  ParallelFor(n, n < parallel_from ? 1u : threads, fn);
}

// The first sixteen key bytes as two numbers: most comparisons end there
// without touching the key blocks (eight were too few: many names share a
// first word).
inline constexpr std::uint32_t kInline = 16;

struct Item {
  std::uint64_t high;
  std::uint64_t low;
  const char* key;
  std::uint32_t size;
  std::uint32_t index;
};

// -1, 0 or +1 by key.
int CompareItems(const Item& a, const Item& b);
// Equal keys; keys of different sizes differ, so most neighbours in sorted
// order need no look at their keys' bytes.
bool SameKey(const Item& a, const Item& b);
// By key, then by index.
bool KeyIndexLess(const Item& a, const Item& b);

// The order of items by (key, index), as positions in items: chunks are
// sorted in place on threads (items[0, inOrder) is taken as one chunk already
// in order), then merged into the positions. Four bytes an item on top of
// the items, not a second copy of them.
MappedVector<std::uint32_t> SortedOrder(MappedVector<Item>& items, unsigned threads,
                                        std::size_t inOrder = 0);

// Sort keys of a batch of lines, each with its line's index, kept only
// while the batch is sorted or merged: keys and items take about twice the
// room of the lines' text. Keys go into blocks that never move, so workers
// fill their own blocks and nothing is copied afterwards; the blocks are
// mapped, so they go back to the system when the keys go.
struct Keys {
  std::vector<MappedVector<char>> blocks;
  MappedVector<Item> items;
};

Keys KeysOf(const Collator& collator, const LineArena& lines, unsigned threads);

}  // namespace sortkeys
}  // namespace tv
