#include "TextList.h"

#include "Collation.h"
#include "Lines.h"
#include "StoreError.h"
#include "Parallel.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <atomic>
#include <functional>
#include <mutex>
#include <utility>


namespace tv {

namespace {

constexpr const char* kDuplicateMessage = "String list does not allow duplicates";

// Big batches spread over the cores; smaller ones stay on the calling
// thread.
constexpr std::size_t kParallelFrom = 20000;

template <typename Fn>
void ParallelRanges(std::size_t n, unsigned threads, Fn fn, std::size_t parallel_from = kParallelFrom) {
  ParallelFor(n, n < parallel_from ? 1u : threads, fn);
}

// The first sixteen key bytes as two numbers: most comparisons end there
// without touching the arena (eight were too few: many names share a
// first word).
constexpr std::uint32_t kInline = 16;

struct Item {
  std::uint64_t high;
  std::uint64_t low;
  const char* key;
  std::uint32_t size;
  std::uint32_t index;
};

Item MakeItem(const char* key, std::size_t size, std::size_t index) {
  unsigned char b[kInline] = {};
  std::memcpy(b, key, std::min<std::size_t>(kInline, size));
  std::uint64_t high = 0, low = 0;
  for (std::size_t k = 0; k < 8; ++k) high = (high << 8) | b[k];
  for (std::size_t k = 8; k < kInline; ++k) low = (low << 8) | b[k];
  return Item{high, low, key, static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(index)};
}

int CompareItems(const Item& a, const Item& b) {
  if (a.high != b.high) return a.high < b.high ? -1 : 1;
  if (a.low != b.low) return a.low < b.low ? -1 : 1;
  // Equal inline bytes of two keys of sixteen bytes or more are equal bytes.
  const std::uint32_t skip = std::min<std::uint32_t>({a.size, b.size, kInline});
  const int c = std::memcmp(a.key + skip, b.key + skip, std::min(a.size, b.size) - skip);
  if (c != 0) return c < 0 ? -1 : 1;
  return a.size == b.size ? 0 : (a.size < b.size ? -1 : 1);
}

// Keys of different sizes differ: most neighbours in sorted order need no
// look at their keys' bytes.
bool SameKey(const Item& a, const Item& b) {
  return a.size == b.size && a.high == b.high && a.low == b.low &&
         (a.size <= kInline || std::memcmp(a.key + kInline, b.key + kInline, a.size - kInline) == 0);
}

bool KeyIndexLess(const Item& a, const Item& b) {
  const int r = CompareItems(a, b);
  return r != 0 ? r < 0 : a.index < b.index;
}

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

// A strict total order (key, then index) has one sorted result, so sorting
// chunks on several threads and merging them gives what one sort gives.
void ParallelSort(std::vector<Item>& items, unsigned threads) {
  const auto less = KeyIndexLess;
  if (items.size() < kParallelFrom || threads < 2) {
    SortByKeyIndex(items.data(), items.data() + items.size());
    return;
  }
  std::vector<std::size_t> bounds;
  for (unsigned t = 0; t <= threads; ++t) bounds.push_back(items.size() * t / threads);
  ParallelRanges(threads, threads, [&](std::size_t begin, std::size_t end, unsigned) {
    for (std::size_t t = begin; t < end; ++t)
      SortByKeyIndex(items.data() + bounds[t], items.data() + bounds[t + 1]);
  }, 1);
  std::vector<Item> scratch(items.size());
  while (bounds.size() > 2) {
    const std::size_t pairs = (bounds.size() - 1) / 2;
    ParallelRanges(pairs, threads, [&](std::size_t begin, std::size_t end, unsigned) {
      for (std::size_t k = begin; k < end; ++k) {
        const auto a = items.begin() + static_cast<std::ptrdiff_t>(bounds[2 * k]);
        const auto m = items.begin() + static_cast<std::ptrdiff_t>(bounds[2 * k + 1]);
        const auto b = items.begin() + static_cast<std::ptrdiff_t>(bounds[2 * k + 2]);
        std::merge(a, m, m, b, scratch.begin() + static_cast<std::ptrdiff_t>(bounds[2 * k]), less);
      }
    }, 1);
    std::vector<std::size_t> next;
    for (std::size_t k = 0; k < pairs; ++k) next.push_back(bounds[2 * k]);
    if ((bounds.size() - 1) % 2 == 1) {
      const std::size_t from = bounds[bounds.size() - 2];
      std::copy(items.begin() + static_cast<std::ptrdiff_t>(from), items.end(),
                scratch.begin() + static_cast<std::ptrdiff_t>(from));
      next.push_back(from);
    }
    next.push_back(items.size());
    items.swap(scratch);
    bounds = std::move(next);
  }
}

// Merges items[0, run) (in order) with rest (in order) into items, in
// parts on several threads: each part of the first range takes the lines of
// rest that sort before its successor's first line.
void MergeInParts(std::vector<Item>& items, std::size_t run, const std::vector<Item>& rest,
                  unsigned threads) {
  const std::size_t parts = threads < 2 ? 1 : 4 * std::size_t{threads};
  std::vector<std::size_t> a(parts + 1), b(parts + 1);
  for (std::size_t p = 0; p <= parts; ++p) {
    a[p] = run * p / parts;
    b[p] = p == parts ? rest.size()
                      : static_cast<std::size_t>(
                            std::lower_bound(rest.begin(), rest.end(), items[a[p]], KeyIndexLess) -
                            rest.begin());
  }
  b[0] = 0;
  std::vector<Item> merged(items.size());
  ParallelRanges(parts, threads, [&](std::size_t begin, std::size_t end, unsigned) {
    for (std::size_t p = begin; p < end; ++p) {
      const auto at = [](const std::vector<Item>& v, std::size_t i) {
        return v.begin() + static_cast<std::ptrdiff_t>(i);
      };
      std::merge(at(items, a[p]), at(items, a[p + 1]), at(rest, b[p]), at(rest, b[p + 1]),
                 merged.begin() + static_cast<std::ptrdiff_t>(a[p] + b[p]), KeyIndexLess);
    }
  }, 1);
  items.swap(merged);
}

std::string_view NameOf(const std::string& line, std::size_t eq) {
  return std::string_view(line).substr(0, eq);
}

thread_local std::string t_key_a, t_key_b;

// Eight bytes a slot: item indexes are 32-bit already (see Item).
struct NameSlot {
  std::uint32_t hash = 0;  // 0: empty
  std::uint32_t index = 0;
};

std::uint32_t HashOf(std::string_view key) {
  const std::uint64_t wide = std::hash<std::string_view>{}(key);
  const auto h = static_cast<std::uint32_t>(wide ^ (wide >> 32));
  return h == 0 ? 1 : h;  // 0 marks an empty slot
}

// Sort keys of a batch of lines, each with its line's index, kept only
// while the batch is sorted or merged: they take four times the room of
// the lines. Keys go into blocks that never move, so workers fill their
// own blocks and nothing is copied afterwards.
struct Keys {
  std::vector<std::unique_ptr<char[]>> blocks;
  std::vector<Item> items;
};

Keys KeysOf(const Collator& collator, const std::vector<std::string>& lines, unsigned threads) {
  constexpr std::size_t kBlock = std::size_t{1} << 22;
  Keys keys;
  keys.items.resize(lines.size());
  std::mutex mutex;
  ParallelRanges(lines.size(), threads, [&](std::size_t begin, std::size_t end, unsigned) {
    std::vector<std::unique_ptr<char[]>> own;
    char* at = nullptr;
    std::size_t room = 0;
    std::string key;
    for (std::size_t i = begin; i < end; ++i) {
      key.clear();
      collator.AppendSortKey(lines[i], key);
      if (key.size() > room) {
        room = std::max(kBlock, key.size());
        own.push_back(std::make_unique_for_overwrite<char[]>(room));
        at = own.back().get();
      }
      std::memcpy(at, key.data(), key.size());
      keys.items[i] = MakeItem(at, key.size(), i);
      at += key.size();
      room -= key.size();
    }
    const std::lock_guard<std::mutex> lock(mutex);
    for (auto& block : own) keys.blocks.push_back(std::move(block));
  });
  return keys;
}

}  // namespace

struct TextList::Cache {
  // Name map: open addressing over the hashes of the names' sort keys; an
  // equal hash is confirmed by comparing the keys themselves. Each name
  // maps to the first line (in list order) that has it.
  bool names_built = false;
  std::vector<NameSlot> names;
  std::size_t name_count = 0;

  void ClearNames() {
    names_built = false;
    names.clear();
    name_count = 0;
  }
};

namespace {

// Whether line's name has the key key (held in a buffer other than t_key_a).
bool NameHasKey(const Collator& collator, const std::string& line, std::string_view key) {
  const std::size_t eq = line.find('=');
  if (eq == std::string::npos) return false;
  std::string& own = t_key_a;
  own.clear();
  collator.AppendSortKey(NameOf(line, eq), own);
  return own == key;
}

// Puts (hash, index) in the map unless a line already there has the same
// name key. The map must have room.
void InsertName(const Collator& collator, const std::vector<std::string>& lines,
                std::vector<NameSlot>& slots, std::size_t& count, std::uint32_t hash,
                std::size_t index) {
  const std::size_t mask = slots.size() - 1;
  bool have_key = false;
  std::string& key = t_key_b;
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    NameSlot& slot = slots[at];
    if (slot.hash == 0) {
      slot = {hash, static_cast<std::uint32_t>(index)};
      ++count;
      return;
    }
    if (slot.hash != hash) continue;
    if (!have_key) {
      const std::string& line = lines[index];
      key.clear();
      collator.AppendSortKey(NameOf(line, line.find('=')), key);
      have_key = true;
    }
    if (NameHasKey(collator, lines[slot.index], key)) return;
  }
}

std::size_t SlotsFor(std::size_t names) {
  std::size_t n = 16;
  while (n < 2 * names) n *= 2;
  return n;
}

}  // namespace

TextList::TextList(const Collator& collator)
    : collator_(&collator), cache_(std::make_unique<Cache>()) {}

TextList::~TextList() = default;

TextList::TextList(const TextList& other)
    : collator_(other.collator_),
      lines_(other.lines_),
      sorted_(other.sorted_),
      duplicates_(other.duplicates_),
      threads_(other.threads_),
      cache_(std::make_unique<Cache>(other.cache_ ? *other.cache_ : Cache{})) {}

TextList& TextList::operator=(const TextList& other) {
  if (this != &other) {
    TextList copy(other);
    *this = std::move(copy);
  }
  return *this;
}

TextList::TextList(TextList&&) noexcept = default;
TextList& TextList::operator=(TextList&&) noexcept = default;

unsigned TextList::Threads() const { return ThreadsOr(threads_); }

void TextList::Invalidate() {
  if (!cache_) cache_ = std::make_unique<Cache>();
  cache_->ClearNames();
}

void TextList::SetSorted(bool sorted) {
  if (sorted == sorted_) return;
  if (sorted) Sort();
  sorted_ = sorted;
}

void TextList::Clear() {
  lines_.clear();
  Invalidate();
}

std::size_t TextList::Add(std::string line) {
  if (!cache_) cache_ = std::make_unique<Cache>();
  if (!sorted_) {
    lines_.push_back(std::move(line));
    Cache& c = *cache_;
    if (c.names_built) {
      const std::string& added = lines_.back();
      const std::size_t eq = added.find('=');
      if (eq != std::string::npos) {
        if (2 * (c.name_count + 1) > c.names.size()) {
          c.ClearNames();  // rebuilt, larger, at the next lookup
        } else {
          std::string& key = t_key_a;
          key.clear();
          collator_->AppendSortKey(NameOf(added, eq), key);
          InsertName(*collator_, lines_, c.names, c.name_count, HashOf(key), lines_.size() - 1);
        }
      }
    }
    return lines_.size() - 1;
  }
  // The binary search: with accept, an equal line does not move low, so a
  // new line goes before the equal ones already present. Some twenty keys
  // per line cost less than the vector's insert.
  const std::string key = collator_->SortKey(line);
  std::string& probe = t_key_a;
  std::ptrdiff_t low = 0;
  std::ptrdiff_t high = static_cast<std::ptrdiff_t>(lines_.size()) - 1;
  bool found = false;
  while (high >= low) {
    const std::ptrdiff_t mid = (low + high) / 2;
    probe.clear();
    collator_->AppendSortKey(lines_[static_cast<std::size_t>(mid)], probe);
    const int c = probe.compare(key);
    if (c < 0) {
      low = mid + 1;
    } else {
      high = mid - 1;
      if (c == 0) {
        found = true;
        if (duplicates_ != Duplicates::Accept) low = mid;
      }
    }
  }
  const auto at = static_cast<std::size_t>(low);
  if (found) {
    if (duplicates_ == Duplicates::Ignore) return at;
    if (duplicates_ == Duplicates::Error) throw StoreError(StoreError::Kind::Duplicate, kDuplicateMessage);
  }
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
  cache_->ClearNames();
  return at;
}

void TextList::AddSortedBulk(std::vector<std::string> incoming) {
  // Gives exactly what adding the lines one by one would give. With ignore
  // or error an equal line never gets in, so each run of equal lines keeps
  // its first (error stops at the first duplicate, keeping the lines before
  // it); with accept every new line lands before the equal ones present,
  // so each run ends up newest first, then the older lines.
  if (incoming.empty()) return;
  if (lines_.empty() && AddInOrder(incoming)) return;
  const std::size_t old_count = lines_.size();
  const Keys old_keys = KeysOf(*collator_, lines_, Threads());
  Keys new_keys = KeysOf(*collator_, incoming, Threads());
  std::vector<Item>& fresh = new_keys.items;
  ParallelSort(fresh, Threads());
  const std::vector<Item>& old = old_keys.items;  // already in order

  // Which new lines get in, in the order they are to be placed.
  std::vector<Item> chosen;
  chosen.reserve(fresh.size());
  std::size_t stop = incoming.size();  // the first duplicate with error
  {
    std::size_t o = 0;
    for (std::size_t r = 0; r < fresh.size();) {
      std::size_t e = r + 1;
      while (e < fresh.size() && SameKey(fresh[r], fresh[e])) ++e;
      while (o < old.size() && CompareItems(old[o], fresh[r]) < 0) ++o;
      const bool present = o < old.size() && CompareItems(old[o], fresh[r]) == 0;
      if (duplicates_ == Duplicates::Accept) {
        for (std::size_t k = e; k > r; --k) chosen.push_back(fresh[k - 1]);
      } else {
        if (!present) chosen.push_back(fresh[r]);
        if (duplicates_ == Duplicates::Error) {
          const std::size_t dup = present ? fresh[r].index : (e > r + 1 ? fresh[r + 1].index : stop);
          stop = std::min(stop, dup);
        }
      }
      r = e;
    }
  }
  if (stop < incoming.size())
    std::erase_if(chosen, [stop](const Item& it) { return it.index >= stop; });

  // Merge: at equal keys the new lines come first (only accept has any).
  std::vector<std::string> lines;
  lines.reserve(old_count + chosen.size());
  std::size_t o = 0;
  for (const Item& it : chosen) {
    while (o < old.size() && CompareItems(old[o], it) < 0) {
      lines.push_back(std::move(lines_[o]));
      ++o;
    }
    lines.push_back(std::move(incoming[it.index]));
  }
  for (; o < old.size(); ++o) lines.push_back(std::move(lines_[o]));
  lines_ = std::move(lines);
  cache_->ClearNames();
  if (stop < incoming.size()) throw StoreError(StoreError::Kind::Duplicate, kDuplicateMessage);
}

bool TextList::AddInOrder(std::vector<std::string>& incoming) {
  // Lines already in order (a merge writes the catalogue's lists so) need
  // no keys kept and no sort: each line is at or above the last one in the
  // list, so binary insertion appends it, or finds its equal at the end.
  const std::size_t n = incoming.size();
  std::vector<unsigned char> equal(n, 0);  // equal to the line before
  std::atomic<bool> descent{false};
  ParallelRanges(n, Threads(), [&](std::size_t begin, std::size_t end, unsigned) {
    std::string before, key;
    if (begin > 0) collator_->AppendSortKey(incoming[begin - 1], before);
    for (std::size_t i = begin; i < end; ++i) {
      if (descent.load(std::memory_order_relaxed)) return;
      key.clear();
      collator_->AppendSortKey(incoming[i], key);
      if (i > 0) {
        const int c = key.compare(before);
        if (c < 0) {
          descent.store(true, std::memory_order_relaxed);
          return;
        }
        equal[i] = c == 0 ? 1 : 0;
      }
      before.swap(key);
    }
  });
  if (descent.load()) return false;
  std::size_t stop = n;  // the first duplicate with error
  switch (duplicates_) {
    case Duplicates::Ignore: {
      // The first line of each run of equal lines.
      std::size_t kept = 0;
      for (std::size_t i = 0; i < n; ++i)
        if (equal[i] == 0) {
          if (kept != i) incoming[kept] = std::move(incoming[i]);
          ++kept;
        }
      incoming.resize(kept);
      break;
    }
    case Duplicates::Accept:
      // A line equal to the last ones goes before them: runs end up newest
      // first.
      for (std::size_t r = 0; r < n;) {
        std::size_t e = r + 1;
        while (e < n && equal[e] != 0) ++e;
        std::reverse(incoming.begin() + static_cast<std::ptrdiff_t>(r),
                     incoming.begin() + static_cast<std::ptrdiff_t>(e));
        r = e;
      }
      break;
    case Duplicates::Error:
      stop = static_cast<std::size_t>(std::find(equal.begin(), equal.end(), 1) - equal.begin());
      incoming.resize(stop);
      break;
  }
  lines_ = std::move(incoming);
  Invalidate();
  if (stop < n) throw StoreError(StoreError::Kind::Duplicate, kDuplicateMessage);
  return true;
}

void TextList::AddAll(const TextList& other) {
  if (&other == this) {
    const TextList copy(other);
    AddAll(copy);
    return;
  }
  if (sorted_) {
    AddSortedBulk(other.lines_);
    return;
  }
  // Copied in parallel; the name map is rebuilt at the next lookup.
  const std::size_t old = lines_.size();
  lines_.resize(old + other.lines_.size());
  try {
    ParallelRanges(other.lines_.size(), Threads(), [&](std::size_t begin, std::size_t end, unsigned) {
      for (std::size_t i = begin; i < end; ++i) lines_[old + i] = other.lines_[i];
    });
  } catch (...) {
    lines_.resize(old);
    throw;
  }
  Invalidate();
}

void TextList::Assign(const TextList& other) {
  if (&other == this) return;
  Clear();
  AddAll(other);
}

void TextList::Sort() {
  if (sorted_ || lines_.size() < 2) return;
  // Stable: equal lines keep their order, so after an append the older line
  // of each equal pair stays first. A pivot quick sort would decide that
  // order by chance, and it goes quadratic on a sorted list with the same
  // lines appended (a pack added twice).
  Keys keys = KeysOf(*collator_, lines_, Threads());
  std::vector<Item>& items = keys.items;
  // A merge's lists are sorted lines with more appended: the part already
  // in order needs no sort, only the merge with the rest, which keeps the
  // (key, index) order a sort of the whole would give.
  std::size_t run = 1;
  while (run < items.size() && CompareItems(items[run - 1], items[run]) <= 0) ++run;
  if (run >= kParallelFrom && run < items.size()) {
    std::vector<Item> rest(items.begin() + static_cast<std::ptrdiff_t>(run), items.end());
    ParallelSort(rest, Threads());
    MergeInParts(items, run, rest, Threads());
  } else if (run < items.size()) {
    ParallelSort(items, Threads());
  }
  std::vector<std::string> lines(lines_.size());
  for (std::size_t k = 0; k < items.size(); ++k) lines[k] = std::move(lines_[items[k].index]);
  lines_ = std::move(lines);
  cache_->ClearNames();
}

void TextList::Load(std::string_view bytes) {
  std::vector<std::string> lines;
  lines.reserve(CountLines(bytes).lines);
  ForEachLine(bytes, [&lines](std::string_view line) { lines.emplace_back(line); });
  Clear();
  if (sorted_) {
    AddSortedBulk(std::move(lines));
  } else {
    lines_ = std::move(lines);
  }
}

std::string TextList::SaveText() const {
  // Blocks of lines are measured, then copied into their places, in parallel.
  const std::size_t n = lines_.size();
  const std::size_t blocks = n >= kParallelFrom ? 64 : 1;
  auto first = [&](std::size_t b) { return n * b / blocks; };
  std::vector<std::size_t> at(blocks + 1, 0);
  ParallelRanges(
      blocks, Threads(),
      [&](std::size_t begin, std::size_t end, unsigned) {
        for (std::size_t b = begin; b < end; ++b) {
          std::size_t size = 0;
          for (std::size_t i = first(b); i < first(b + 1); ++i) size += lines_[i].size() + 2;
          at[b + 1] = size;
        }
      },
      2);
  for (std::size_t b = 0; b < blocks; ++b) at[b + 1] += at[b];
  std::string out(at[blocks], '\0');
  ParallelRanges(
      blocks, Threads(),
      [&](std::size_t begin, std::size_t end, unsigned) {
        for (std::size_t b = begin; b < end; ++b) {
          char* p = out.data() + at[b];
          for (std::size_t i = first(b); i < first(b + 1); ++i) {
            const std::string& line = lines_[i];
            std::memcpy(p, line.data(), line.size());
            p += line.size();
            *p++ = '\r';
            *p++ = '\n';
          }
        }
      },
      2);
  return out;
}

std::string TextList::ValueOf(std::string_view name) const {
  std::string value;
  FindValue(name, &value);
  return value;
}

bool TextList::FindValue(std::string_view name, std::string* value) const {
  if (!cache_) cache_ = std::make_unique<Cache>();
  Cache& c = *cache_;
  if (!c.names_built) {
    std::vector<std::uint32_t> hashes(lines_.size(), 0);  // 0: no "="
    ParallelRanges(lines_.size(), Threads(), [&](std::size_t begin, std::size_t end, unsigned) {
      std::string key;
      for (std::size_t i = begin; i < end; ++i) {
        const std::size_t eq = lines_[i].find('=');
        if (eq == std::string::npos) continue;
        key.clear();
        collator_->AppendSortKey(NameOf(lines_[i], eq), key);
        hashes[i] = HashOf(key);
      }
    });
    c.ClearNames();
    std::size_t named = 0;
    for (std::uint32_t h : hashes) named += h != 0 ? 1 : 0;
    c.names.assign(SlotsFor(named + 1), NameSlot{});
    for (std::size_t i = 0; i < lines_.size(); ++i)
      if (hashes[i] != 0) InsertName(*collator_, lines_, c.names, c.name_count, hashes[i], i);
    c.names_built = true;
  }
  std::string& key = t_key_b;
  key.clear();
  collator_->AppendSortKey(name, key);
  const std::uint32_t hash = HashOf(key);
  const std::size_t mask = c.names.size() - 1;
  for (std::size_t at = hash & mask; c.names[at].hash != 0; at = (at + 1) & mask) {
    if (c.names[at].hash != hash || !NameHasKey(*collator_, lines_[c.names[at].index], key)) continue;
    // The text after the first "=", not after the name's length: names that
    // compare equal may differ in length (a soft hyphen, say).
    if (value != nullptr) {
      const std::string& line = lines_[c.names[at].index];
      *value = line.substr(line.find('=') + 1);
    }
    return true;
  }
  if (value != nullptr) value->clear();
  return false;
}

}  // namespace tv
