#include "SortKeys.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "Collation.h"
#include "LineArena.h"

namespace tv::sortkeys {

namespace {

Item MakeItem(const char* key, std::size_t size, std::size_t index) {
  unsigned char b[kInline] = {};
  std::memcpy(b, key, std::min<std::size_t>(kInline, size));
  std::uint64_t high = 0, low = 0;
  for (std::size_t k = 0; k < 8; ++k) high = (high << 8) | b[k];
  for (std::size_t k = 8; k < kInline; ++k) low = (low << 8) | b[k];
  return Item{high, low, key, static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(index)};
}

}  // namespace

int CompareItems(const Item& a, const Item& b) {
  if (a.high != b.high) return a.high < b.high ? -1 : 1;
  if (a.low != b.low) return a.low < b.low ? -1 : 1;
  // Equal inline bytes of two keys of sixteen bytes or more are equal bytes.
  const std::uint32_t skip = std::min<std::uint32_t>({a.size, b.size, kInline});
  const int c = std::memcmp(a.key + skip, b.key + skip, std::min(a.size, b.size) - skip);
  if (c != 0) return c < 0 ? -1 : 1;
  return a.size == b.size ? 0 : (a.size < b.size ? -1 : 1);
}

bool SameKey(const Item& a, const Item& b) {
  return a.size == b.size && a.high == b.high && a.low == b.low &&
         (a.size <= kInline || std::memcmp(a.key + kInline, b.key + kInline, a.size - kInline) == 0);
}

bool KeyIndexLess(const Item& a, const Item& b) {
  const int r = CompareItems(a, b);
  return r != 0 ? r < 0 : a.index < b.index;
}

namespace {

// Eight key bytes from byte 8 * depth on, big-endian, zeros past the end.
std::uint64_t WordAt(const Item& item, std::size_t depth) {
  if (depth == 0) return item.high;
  if (depth == 1) return item.low;
  const std::size_t from = 8 * depth;
  unsigned char b[8] = {};
  if (from < item.size) std::memcpy(b, item.key + from, std::min<std::size_t>(8, item.size - from));
  std::uint64_t w = 0;
  for (unsigned char c : b) w = (w << 8) | c;
  return w;
}

// Sorts by (key, index), as std::sort with KeyIndexLess does (a strict
// total order has one result), but as a three-way radix quick sort on
// eight key bytes at a time: many keys share long beginnings, and this
// reads each key's bytes past the shared part about once per level instead
// of once per comparison. No key is a proper prefix of another (each kind
// of key ends with its only 0 byte), so when a group ties on a word in
// which its keys end, they are equal keys and only the index is left.
// budget bounds the nesting; past it std::sort finishes the range.
void RadixSort(Item* a, std::size_t n, std::size_t depth, int budget) {
  while (n > 16) {
    if (budget-- <= 0) {
      std::sort(a, a + n, KeyIndexLess);
      return;
    }
    const std::uint64_t x = WordAt(a[0], depth), y = WordAt(a[n / 2], depth), z = WordAt(a[n - 1], depth);
    const std::uint64_t pivot = std::max(std::min(x, y), std::min(std::max(x, y), z));
    std::size_t lt = 0, i = 0, gt = n;
    while (i < gt) {
      const std::uint64_t w = WordAt(a[i], depth);
      if (w < pivot) {
        std::swap(a[lt++], a[i++]);
      } else if (w > pivot) {
        std::swap(a[i], a[--gt]);
      } else {
        ++i;
      }
    }
    RadixSort(a, lt, depth, budget);
    RadixSort(a + gt, n - gt, depth, budget);
    a += lt;
    n = gt - lt;
    if (8 * (depth + 1) >= a[0].size) {
      std::sort(a, a + n, [](const Item& p, const Item& q) { return p.index < q.index; });
      return;
    }
    ++depth;
  }
  for (std::size_t k = 1; k < n; ++k) {
    const Item v = a[k];
    std::size_t j = k;
    for (; j > 0 && KeyIndexLess(v, a[j - 1]); --j) a[j] = a[j - 1];
    a[j] = v;
  }
}

void SortByKeyIndex(Item* first, Item* last) {
  const auto n = static_cast<std::size_t>(last - first);
  int budget = 64;
  for (std::size_t m = n; m > 1; m /= 2) budget += 4;
  RadixSort(first, n, 0, budget);
}

// Merges the runs (each in order by (key, index)) into out as positions in
// items, one part on each worker: the parts are cut at items of the longest
// run, and every run is cut at the same items, so the parts never meet.
// A small heap picks the next run: only positions are written, so no second
// copy of the items is ever made.
void MergeRuns(const MappedVector<Item>& items, const std::vector<std::size_t>& bounds,
               MappedVector<std::uint32_t>& out, unsigned threads) {
  const std::size_t runs = bounds.size() - 1;
  const std::size_t n = items.size();
  const std::size_t parts = threads < 2 || n < 2 * kParallelBatchFrom ? 1 : 4 * std::size_t{threads};
  std::size_t longest = 0;
  for (std::size_t r = 1; r < runs; ++r)
    if (bounds[r + 1] - bounds[r] > bounds[longest + 1] - bounds[longest]) longest = r;
  // cut[p * runs + r]: where part p starts in run r.
  std::vector<std::size_t> cut((parts + 1) * runs);
  for (std::size_t r = 0; r < runs; ++r) {
    cut[r] = bounds[r];
    cut[parts * runs + r] = bounds[r + 1];
  }
  for (std::size_t p = 1; p < parts; ++p) {
    const std::size_t from = bounds[longest], size = bounds[longest + 1] - from;
    const Item& at = items[from + size * p / parts];
    for (std::size_t r = 0; r < runs; ++r)
      cut[p * runs + r] = static_cast<std::size_t>(
          std::lower_bound(items.begin() + static_cast<std::ptrdiff_t>(bounds[r]),
                           items.begin() + static_cast<std::ptrdiff_t>(bounds[r + 1]), at, KeyIndexLess) -
          items.begin());
  }
  out.resize(n);
  ParallelFor(parts, threads, [&](std::size_t begin, std::size_t end, unsigned) {
    std::vector<std::size_t> next(runs), stop(runs), heap;
    for (std::size_t p = begin; p < end; ++p) {
      std::size_t write = 0;
      heap.clear();
      for (std::size_t r = 0; r < runs; ++r) {
        next[r] = cut[p * runs + r];
        stop[r] = cut[(p + 1) * runs + r];
        write += next[r] - bounds[r];
        if (next[r] < stop[r]) heap.push_back(r);
      }
      // The heap's top is the run whose next item comes first; after it
      // gives an item it sinks to its place (or the last run takes its
      // place when it ends), one pass down.
      auto before = [&](std::size_t x, std::size_t y) { return KeyIndexLess(items[next[x]], items[next[y]]); };
      auto sink = [&] {
        const std::size_t size = heap.size();
        for (std::size_t at = 0;;) {
          std::size_t least = at;
          const std::size_t left = 2 * at + 1, right = left + 1;
          if (left < size && before(heap[left], heap[least])) least = left;
          if (right < size && before(heap[right], heap[least])) least = right;
          if (least == at) return;
          std::swap(heap[at], heap[least]);
          at = least;
        }
      };
      std::make_heap(heap.begin(), heap.end(), [&](std::size_t x, std::size_t y) { return before(y, x); });
      while (!heap.empty()) {
        const std::size_t r = heap.front();
        out[write++] = static_cast<std::uint32_t>(next[r]++);
        if (next[r] == stop[r]) {
          heap.front() = heap.back();
          heap.pop_back();
        }
        sink();
      }
    }
  });
}

}  // namespace

// A strict total order (key, then index) has one sorted result, so sorting
// chunks on several threads and merging them gives what one sort gives.
MappedVector<std::uint32_t> SortedOrder(MappedVector<Item>& items, unsigned threads, std::size_t inOrder) {
  const std::size_t n = items.size();
  const std::size_t first = inOrder >= 2 && inOrder <= n ? inOrder : 0;
  const std::size_t chunks = n - first < kParallelBatchFrom || threads < 2 ? 1 : threads;
  std::vector<std::size_t> bounds;
  if (first > 0) bounds.push_back(0);
  for (std::size_t t = 0; t <= chunks; ++t) bounds.push_back(first + (n - first) * t / chunks);
  ParallelRanges(chunks, threads, [&](std::size_t begin, std::size_t end, unsigned) {
    for (std::size_t t = begin; t < end; ++t) {
      const std::size_t b = bounds.size() - 1 - chunks + t;
      SortByKeyIndex(items.data() + bounds[b], items.data() + bounds[b + 1]);
    }
  }, 1);
  MappedVector<std::uint32_t> order;
  if (bounds.size() == 2) {
    order.resize(n);
    for (std::size_t k = 0; k < n; ++k) order[k] = static_cast<std::uint32_t>(k);
  } else {
    MergeRuns(items, bounds, order, threads);
  }
  return order;
}

Keys KeysOf(const Collator& collator, const LineArena& lines, unsigned threads) {
  constexpr std::size_t kBlock = std::size_t{1} << 22;
  Keys keys;
  keys.items.resize(lines.size());
  std::mutex mutex;
  ParallelRanges(lines.size(), threads, [&](std::size_t begin, std::size_t end, unsigned) {
    std::vector<MappedVector<char>> own;
    char* at = nullptr;
    std::size_t room = 0;
    std::string key;
    for (std::size_t i = begin; i < end; ++i) {
      key.clear();
      collator.AppendSortKey(lines[i], key);
      if (key.size() > room) {
        room = std::max(kBlock, key.size());
        own.emplace_back(room);
        at = own.back().data();
      }
      std::memcpy(at, key.data(), key.size());  // NOLINT(bugprone-not-null-terminated-result): counted bytes
      keys.items[i] = MakeItem(at, key.size(), i);
      at += key.size();
      room -= key.size();
    }
    const std::lock_guard<std::mutex> lock(mutex);
    for (auto& block : own) keys.blocks.push_back(std::move(block));
  });
  return keys;
}


}  // namespace tv::sortkeys
