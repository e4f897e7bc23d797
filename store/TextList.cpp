#include "TextList.h"

#include "Collation.h"
#include "Lines.h"
#include "StoreError.h"
#include "NameMap.h"
#include "Parallel.h"
#include "SortKeys.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <atomic>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>


namespace tv {

using sortkeys::Item;
using sortkeys::Keys;
using sortkeys::ParallelRanges;

namespace {

constexpr const char* kDuplicateMessage = "String list does not allow duplicates";

// The binary search's probe: no allocation per Add once it has room.
thread_local std::string t_probe;

}  // namespace

// Kept apart so that moving a list never moves its map's memory.
struct TextList::Cache {
  NameMap names;
  std::uint64_t generation = 0;  // moves on with every change of the lines
};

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
  cache_->names.Clear();
  ++cache_->generation;
}

void TextList::SetSorted(bool sorted) {
  if (sorted == sorted_) return;
  if (sorted) Sort();
  sorted_ = sorted;
}

void TextList::Clear() {
  lines_.Clear();
  Invalidate();
}

std::size_t TextList::Add(std::string_view line) {
  if (!cache_) cache_ = std::make_unique<Cache>();
  if (!sorted_) {
    lines_.PushBack(line);
    cache_->names.Appended(*collator_, lines_);
    ++cache_->generation;
    return lines_.size() - 1;
  }
  // The binary search: with accept, an equal line does not move low, so a
  // new line goes before the equal ones already present. Some twenty keys
  // per line cost less than the vector's insert.
  const std::string key = collator_->SortKey(line);
  std::string& probe = t_probe;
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
  lines_.Insert(at, line);
  Invalidate();
  return at;
}

void TextList::AddSortedBulk(LineArena incoming) {
  // Gives exactly what adding the lines one by one would give. With ignore
  // or error an equal line never gets in, so each run of equal lines keeps
  // its first (error stops at the first duplicate, keeping the lines before
  // it); with accept every new line lands before the equal ones present,
  // so each run ends up newest first, then the older lines.
  if (incoming.empty()) return;
  if (lines_.empty() && AddInOrder(incoming)) return;
  // Into an empty list the incoming text becomes the list's own: only the
  // spans are rearranged, and no line is copied.
  const bool adopt = lines_.empty();
  const std::size_t count = incoming.size();
  MappedVector<LineArena::Span> spans;
  std::size_t stop = count;  // the first duplicate with error
  {
    // The keys live only in this block: they are gone before the lines
    // are used again.
    const Keys old_keys = sortkeys::KeysOf(*collator_, lines_, Threads());
    Keys new_keys = sortkeys::KeysOf(*collator_, incoming, Threads());
    MappedVector<Item>& fresh = new_keys.items;
    const MappedVector<std::uint32_t> order = sortkeys::SortedOrder(fresh, Threads());
    auto ranked = [&](std::size_t k) -> const Item& { return fresh[order[k]]; };  // in sorted order
    const MappedVector<Item>& old = old_keys.items;  // already in order

    // Which new lines get in (their ranks in the sorted order), in the
    // order they are to be placed.
    MappedVector<std::uint32_t> chosen;
    chosen.reserve(fresh.size());
    {
      std::size_t o = 0;
      for (std::size_t r = 0; r < fresh.size();) {
        std::size_t e = r + 1;
        while (e < fresh.size() && sortkeys::SameKey(ranked(r), ranked(e))) ++e;
        while (o < old.size() && sortkeys::CompareItems(old[o], ranked(r)) < 0) ++o;
        const bool present = o < old.size() && sortkeys::CompareItems(old[o], ranked(r)) == 0;
        if (duplicates_ == Duplicates::Accept) {
          for (std::size_t k = e; k > r; --k) chosen.push_back(static_cast<std::uint32_t>(k - 1));
        } else {
          if (!present) chosen.push_back(static_cast<std::uint32_t>(r));
          if (duplicates_ == Duplicates::Error) {
            const std::size_t dup = present ? ranked(r).index : (e > r + 1 ? ranked(r + 1).index : stop);
            stop = std::min(stop, dup);
          }
        }
        r = e;
      }
    }
    if (stop < count)
      std::erase_if(chosen, [&](std::uint32_t c) { return ranked(c).index >= stop; });

    // Merge: at equal keys the new lines come first (only accept has any).
    if (!adopt) {
      std::size_t bytes = lines_.Text().size();
      for (const std::uint32_t c : chosen) bytes += incoming.Spans()[ranked(c).index].size;
      lines_.Text().reserve(bytes);
    }
    const MappedVector<LineArena::Span>& present = lines_.Spans();
    spans.reserve(present.size() + chosen.size());
    std::size_t o = 0;
    for (const std::uint32_t c : chosen) {
      const Item& it = ranked(c);
      while (o < old.size() && sortkeys::CompareItems(old[o], it) < 0) spans.push_back(present[old[o++].index]);
      spans.push_back(adopt ? incoming.Spans()[it.index] : lines_.Store(incoming[it.index]));
    }
    for (; o < old.size(); ++o) spans.push_back(present[old[o].index]);
  }
  if (adopt) lines_ = std::move(incoming);
  lines_.Spans().swap(spans);
  if (adopt) lines_.Compact();
  Invalidate();
  if (stop < count) throw StoreError(StoreError::Kind::Duplicate, kDuplicateMessage);
}

bool TextList::AddInOrder(LineArena& incoming) {
  // Lines already in order (a merge writes the catalogue's lists so) need
  // no keys kept and no sort: each line is at or above the last one in the
  // list, so binary insertion appends it, or finds its equal at the end.
  const std::size_t n = incoming.size();
  MappedVector<unsigned char> equal(n, 0);  // equal to the line before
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
  MappedVector<LineArena::Span>& spans = incoming.Spans();
  switch (duplicates_) {
    case Duplicates::Ignore: {
      // The first line of each run of equal lines.
      std::size_t kept = 0;
      for (std::size_t i = 0; i < n; ++i)
        if (equal[i] == 0) spans[kept++] = spans[i];
      spans.resize(kept);
      break;
    }
    case Duplicates::Accept:
      // A line equal to the last ones goes before them: runs end up newest
      // first.
      for (std::size_t r = 0; r < n;) {
        std::size_t e = r + 1;
        while (e < n && equal[e] != 0) ++e;
        std::reverse(spans.begin() + static_cast<std::ptrdiff_t>(r),
                     spans.begin() + static_cast<std::ptrdiff_t>(e));
        r = e;
      }
      break;
    case Duplicates::Error:
      stop = static_cast<std::size_t>(std::find(equal.begin(), equal.end(), 1) - equal.begin());
      spans.resize(stop);
      break;
  }
  lines_ = std::move(incoming);
  lines_.Compact();
  Invalidate();
  if (stop < n) throw StoreError(StoreError::Kind::Duplicate, kDuplicateMessage);
  return true;
}

void TextList::AddAll(const TextList& other) {
  if (&other == this) {
    const TextList copy(other);  // NOLINT(performance-unnecessary-copy-initialization): other is *this
    AddAll(copy);
    return;
  }
  if (sorted_) {
    AddSortedBulk(other.lines_);
    return;
  }
  // The other text goes in whole (dead bytes of its dropped lines too), its
  // spans moved by where it starts; the name map is rebuilt at the next
  // lookup.
  const std::size_t base = lines_.Text().size();
  LineArena::CheckRoom(base, other.lines_.Text().size());
  lines_.Text().insert(lines_.Text().end(), other.lines_.Text().begin(), other.lines_.Text().end());
  MappedVector<LineArena::Span>& spans = lines_.Spans();
  spans.reserve(spans.size() + other.lines_.size());
  for (const LineArena::Span& s : other.lines_.Spans())
    spans.push_back({static_cast<std::uint32_t>(s.start + base), s.size});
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
  Keys keys = sortkeys::KeysOf(*collator_, lines_, Threads());
  MappedVector<Item>& items = keys.items;
  // A merge's lists are sorted lines with more appended: the part already
  // in order needs no sort, only the merge with the rest, which keeps the
  // (key, index) order a sort of the whole would give.
  std::size_t run = 1;
  while (run < items.size() && sortkeys::CompareItems(items[run - 1], items[run]) <= 0) ++run;
  if (run == items.size()) return;
  MappedVector<std::uint32_t> order = sortkeys::SortedOrder(items, Threads(), run >= kParallelBatchFrom ? run : 0);
  // Only the line order is needed now: the keys go before the new spans come.
  for (std::uint32_t& k : order) k = items[k].index;
  keys = Keys{};
  const MappedVector<LineArena::Span>& present = lines_.Spans();
  MappedVector<LineArena::Span> spans(present.size());
  for (std::size_t k = 0; k < order.size(); ++k) spans[k] = present[order[k]];
  lines_.Spans().swap(spans);
  Invalidate();
}

namespace {

// Big streams are cut in parts on threads: each part ends just after a line
// break, so its lines are exactly those ForEachLine gives there. Parts are
// counted first, then each fills its own range of the text and the spans.
LineArena CutLines(std::string_view bytes, unsigned threads) {
  constexpr std::size_t kBytesPerPart = 1 << 20;
  bytes = TextOf(bytes);
  const std::size_t parts = std::max<std::size_t>(
      1, threads <= 1 ? 1 : std::min<std::size_t>(threads * 4, bytes.size() / kBytesPerPart));
  std::vector<std::size_t> start(parts + 1, bytes.size());
  start[0] = 0;
  for (std::size_t k = 1; k < parts; ++k) {
    std::size_t at = std::max(start[k - 1], bytes.size() * k / parts);
    while (at < bytes.size() && bytes[at] != '\r' && bytes[at] != '\n') ++at;
    if (at < bytes.size() && bytes[at] == '\r') ++at;
    if (at < bytes.size() && bytes[at] == '\n') ++at;
    start[k] = at;
  }
  auto part = [&](std::size_t k) { return bytes.substr(start[k], start[k + 1] - start[k]); };
  std::vector<LineCount> first(parts + 1);
  ParallelFor(parts, threads, [&](std::size_t begin, std::size_t end, unsigned) {
    for (std::size_t k = begin; k < end; ++k) first[k + 1] = CountLines(part(k));
  });
  for (std::size_t k = 0; k < parts; ++k) {
    first[k + 1].lines += first[k].lines;
    first[k + 1].textBytes += first[k].textBytes;
  }
  LineArena lines;
  LineArena::CheckRoom(0, first[parts].textBytes);
  lines.Text().resize(first[parts].textBytes);
  lines.Spans().resize(first[parts].lines);
  ParallelFor(parts, threads, [&](std::size_t begin, std::size_t end, unsigned) {
    for (std::size_t k = begin; k < end; ++k) {
      LineArena::Span* span = lines.Spans().data() + first[k].lines;
      std::size_t at = first[k].textBytes;
      ForEachLine(part(k), [&](std::string_view line) {
        if (!line.empty()) std::memcpy(lines.Text().data() + at, line.data(), line.size());
        *span++ = {static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(line.size())};
        at += line.size();
      });
    }
  });
  return lines;
}

}  // namespace

void TextList::Load(std::string_view bytes) { Replace(CutLines(bytes, Threads())); }

void TextList::LoadFrom(std::string&& bytes) {
  LineArena lines = CutLines(bytes, Threads());
  std::string().swap(bytes);
  Replace(std::move(lines));
}

void TextList::Replace(LineArena lines) {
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
  const std::size_t blocks = n >= kParallelBatchFrom ? 64 : 1;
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
            const std::string_view line = lines_[i];
            if (!line.empty()) std::memcpy(p, line.data(), line.size());
            p += line.size();
            *p++ = '\r';
            *p++ = '\n';
          }
        }
      },
      2);
  return out;
}

TextList::PreparedNames TextList::PrepareNames() const {
  PreparedNames prepared;
  if (!cache_) return prepared;
  prepared.owner_ = cache_.get();
  prepared.generation_ = cache_->generation;
  prepared.map_ = std::make_shared<NameMap>();
  prepared.map_->Build(*collator_, lines_, Threads());
  return prepared;
}

// NOLINTNEXTLINE(performance-unnecessary-value-param): a sink, the caller hands the names over
bool TextList::AdoptNames(PreparedNames prepared) const {
  if (!cache_ || !prepared.map_ || prepared.owner_ != cache_.get() ||
      prepared.generation_ != cache_->generation)
    return false;
  cache_->names = std::move(*prepared.map_);
  return true;
}

TextList::PreparedNames TextList::PreparedNames::Copy() const {
  PreparedNames copy = *this;
  if (map_) copy.map_ = std::make_shared<NameMap>(*map_);
  return copy;
}

std::string TextList::ValueOf(const PreparedNames& names, std::string_view name) const {
  if (!cache_ || !names.map_ || names.owner_ != cache_.get() || names.generation_ != cache_->generation) return {};
  const std::size_t at = names.map_->Find(*collator_, lines_, name);
  if (at == NameMap::kNone) return {};
  return std::string(lines_[at].substr(lines_[at].find('=') + 1));
}

bool TextList::NamesReady() const noexcept { return cache_ && cache_->names.Built(); }

std::string TextList::ValueOf(std::string_view name, Lookups lookups) const {
  std::string value;
  FindValue(name, &value, lookups);
  return value;
}

bool TextList::FindValue(std::string_view name, std::string* value, Lookups lookups) const {
  if (!cache_) cache_ = std::make_unique<Cache>();
  NameMap& names = cache_->names;
  std::size_t at = NameMap::kNone;
  if (names.Built() || lookups == Lookups::Many) {
    if (!names.Built()) names.Build(*collator_, lines_, Threads());
    at = names.Find(*collator_, lines_, name);
  } else {
    // Each range finds its first line with the name; the earliest range wins.
    const std::string wanted = collator_->SortKey(name);
    std::atomic<std::size_t> first{NameMap::kNone};
    ParallelRanges(lines_.size(), Threads(), [&](std::size_t begin, std::size_t end, unsigned) {
      std::string key;
      for (std::size_t i = begin; i < end && i < first.load(std::memory_order_relaxed); ++i) {
        const std::size_t eq = lines_[i].find('=');
        if (eq == std::string_view::npos) continue;
        key.clear();
        collator_->AppendSortKey(lines_[i].substr(0, eq), key);
        if (key != wanted) continue;
        std::size_t seen = first.load();
        while (i < seen && !first.compare_exchange_weak(seen, i)) {
        }
        return;
      }
    });
    at = first.load();
  }
  if (at == NameMap::kNone) {
    if (value != nullptr) value->clear();
    return false;
  }
  // The text after the first "=", not after the name's length: names that
  // compare equal may differ in length (a soft hyphen, say).
  if (value != nullptr) value->assign(lines_[at].substr(lines_[at].find('=') + 1));
  return true;
}

}  // namespace tv
