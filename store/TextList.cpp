#include "TextList.h"

#include "Collation.h"
#include "StoreError.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <thread>
#include <unordered_map>
#include <utility>

namespace tv {

namespace {

constexpr const char* kDuplicateMessage = "String list does not allow duplicates";

// Sort keys cost an ICU call each; big batches spread over the cores.
constexpr std::size_t kParallelFrom = 20000;

template <typename Fn>
void ParallelRanges(std::size_t n, Fn fn, std::size_t parallel_from = kParallelFrom) {
  unsigned threads = std::thread::hardware_concurrency();
  if (threads > 8) threads = 8;
  if (threads > n) threads = static_cast<unsigned>(n);
  if (n < parallel_from || threads < 2) {
    fn(std::size_t{0}, n);
    return;
  }
  std::vector<std::thread> pool;
  std::vector<std::exception_ptr> errors(threads);
  const std::size_t chunk = (n + threads - 1) / threads;
  for (unsigned t = 0; t < threads; ++t) {
    const std::size_t begin = t * chunk;
    const std::size_t end = std::min(n, begin + chunk);
    if (begin >= end) break;
    pool.emplace_back([&fn, &errors, t, begin, end] {
      try {
        fn(begin, end);
      } catch (...) {
        errors[t] = std::current_exception();
      }
    });
  }
  for (std::thread& th : pool) th.join();
  for (const std::exception_ptr& e : errors)
    if (e) std::rethrow_exception(e);
}

std::vector<std::string> KeysOf(const Collator& collator, const std::vector<std::string>& texts) {
  std::vector<std::string> keys(texts.size());
  ParallelRanges(texts.size(), [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) keys[i] = collator.SortKey(texts[i]);
  });
  return keys;
}

// The first eight key bytes as a number: most comparisons end there
// without touching the key's heap block.
std::uint64_t Prefix(const std::string& key) {
  unsigned char b[8] = {};
  std::memcpy(b, key.data(), std::min<std::size_t>(8, key.size()));
  std::uint64_t p = 0;
  for (unsigned char c : b) p = (p << 8) | c;
  return p;
}

struct Item {
  std::uint64_t prefix;
  const std::string* key;
  std::uint32_t index;
};

int CompareItems(const Item& a, const Item& b) {
  if (a.prefix != b.prefix) return a.prefix < b.prefix ? -1 : 1;
  const int c = a.key->compare(*b.key);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// A strict total order (key, then index) has one sorted result, so sorting
// chunks on several threads and merging them gives what std::sort gives.
template <typename Less>
void ParallelSort(std::vector<Item>& items, Less less) {
  unsigned threads = std::thread::hardware_concurrency();
  if (threads > 8) threads = 8;
  if (items.size() < kParallelFrom || threads < 2) {
    std::sort(items.begin(), items.end(), less);
    return;
  }
  std::vector<std::size_t> bounds;
  for (unsigned t = 0; t <= threads; ++t) bounds.push_back(items.size() * t / threads);
  ParallelRanges(threads, [&](std::size_t begin, std::size_t end) {
    for (std::size_t t = begin; t < end; ++t)
      std::sort(items.begin() + static_cast<std::ptrdiff_t>(bounds[t]),
                items.begin() + static_cast<std::ptrdiff_t>(bounds[t + 1]), less);
  }, 1);
  std::vector<Item> scratch(items.size());
  while (bounds.size() > 2) {
    const std::size_t pairs = (bounds.size() - 1) / 2;
    ParallelRanges(pairs, [&](std::size_t begin, std::size_t end) {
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

std::vector<Item> ItemsOf(const std::vector<std::string>& keys) {
  std::vector<Item> items(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i)
    items[i] = Item{Prefix(keys[i]), &keys[i], static_cast<std::uint32_t>(i)};
  return items;
}

std::string_view NameOf(const std::string& line, std::size_t eq) {
  return std::string_view(line).substr(0, eq);
}

}  // namespace

struct TextList::Cache {
  // Empty, or one entry per line; an empty entry is not computed yet (a
  // real key is never empty).
  std::vector<std::string> keys;
  bool names_built = false;
  // Name key -> index of the first line (in list order) with that name.
  std::unordered_map<std::string, std::size_t> names;
};

TextList::TextList(const Collator& collator)
    : collator_(&collator), cache_(std::make_unique<Cache>()) {}

TextList::~TextList() = default;

TextList::TextList(const TextList& other)
    : collator_(other.collator_),
      lines_(other.lines_),
      sorted_(other.sorted_),
      duplicates_(other.duplicates_),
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

void TextList::Invalidate() {
  if (!cache_) cache_ = std::make_unique<Cache>();
  cache_->keys.clear();
  cache_->names_built = false;
  cache_->names.clear();
}

const std::string& TextList::KeyAt(std::size_t i) const {
  if (!cache_) cache_ = std::make_unique<Cache>();
  std::vector<std::string>& keys = cache_->keys;
  if (keys.size() != lines_.size()) keys.assign(lines_.size(), std::string());
  if (keys[i].empty()) keys[i] = collator_->SortKey(lines_[i]);
  return keys[i];
}

void TextList::EnsureKeys() const {
  if (!cache_) cache_ = std::make_unique<Cache>();
  std::vector<std::string>& keys = cache_->keys;
  if (keys.size() != lines_.size()) keys.assign(lines_.size(), std::string());
  ParallelRanges(lines_.size(), [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i)
      if (keys[i].empty()) keys[i] = collator_->SortKey(lines_[i]);
  });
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
    if (!c.keys.empty()) c.keys.emplace_back();
    if (c.names_built) {
      const std::string& added = lines_.back();
      const std::size_t eq = added.find('=');
      if (eq != std::string::npos)
        c.names.emplace(collator_->SortKey(NameOf(added, eq)), lines_.size() - 1);
    }
    return lines_.size() - 1;
  }
  // The binary search: with accept, an equal line does not move low, so a
  // new line goes before the equal ones already present.
  std::string key = collator_->SortKey(line);
  std::ptrdiff_t low = 0;
  std::ptrdiff_t high = static_cast<std::ptrdiff_t>(lines_.size()) - 1;
  bool found = false;
  while (high >= low) {
    const std::ptrdiff_t mid = (low + high) / 2;
    const int c = KeyAt(static_cast<std::size_t>(mid)).compare(key);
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
  std::vector<std::string>& keys = cache_->keys;  // sized by KeyAt, or empty for an empty list
  if (keys.size() == lines_.size())
    keys.insert(keys.begin() + static_cast<std::ptrdiff_t>(at), std::move(key));
  else
    keys.clear();
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
  cache_->names_built = false;
  cache_->names.clear();
  return at;
}

void TextList::AddSortedBulk(std::vector<std::string> incoming) {
  // Gives exactly what adding the lines one by one would give. With ignore
  // or error an equal line never gets in, so each run of equal lines keeps
  // its first (error stops at the first duplicate, keeping the lines before
  // it); with accept every new line lands before the equal ones present,
  // so each run ends up newest first, then the older lines.
  if (incoming.empty()) return;
  EnsureKeys();
  std::vector<std::string>& keys = cache_->keys;
  std::vector<std::string> new_keys = KeysOf(*collator_, incoming);
  std::vector<Item> fresh = ItemsOf(new_keys);
  ParallelSort(fresh, [](const Item& a, const Item& b) {
    const int c = CompareItems(a, b);
    return c != 0 ? c < 0 : a.index < b.index;
  });
  const std::vector<Item> old = ItemsOf(keys);  // already in order

  // Which new lines get in, in the order they are to be placed.
  std::vector<Item> chosen;
  chosen.reserve(fresh.size());
  std::size_t stop = incoming.size();  // the first duplicate with error
  {
    std::size_t o = 0;
    for (std::size_t r = 0; r < fresh.size();) {
      std::size_t e = r + 1;
      while (e < fresh.size() && CompareItems(fresh[r], fresh[e]) == 0) ++e;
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
  std::vector<std::string> merged_keys;
  lines.reserve(lines_.size() + chosen.size());
  merged_keys.reserve(lines_.size() + chosen.size());
  std::size_t o = 0;
  for (const Item& it : chosen) {
    while (o < old.size() && CompareItems(old[o], it) < 0) {
      lines.push_back(std::move(lines_[o]));
      merged_keys.push_back(std::move(keys[o]));
      ++o;
    }
    lines.push_back(std::move(incoming[it.index]));
    merged_keys.push_back(std::move(new_keys[it.index]));
  }
  for (; o < old.size(); ++o) {
    lines.push_back(std::move(lines_[o]));
    merged_keys.push_back(std::move(keys[o]));
  }
  lines_ = std::move(lines);
  keys = std::move(merged_keys);
  cache_->names_built = false;
  cache_->names.clear();
  if (stop < incoming.size()) throw StoreError(StoreError::Kind::Duplicate, kDuplicateMessage);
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
  lines_.reserve(lines_.size() + other.lines_.size());
  for (const std::string& line : other.lines_) Add(line);
}

void TextList::Assign(const TextList& other) {
  if (&other == this) return;
  Clear();
  AddAll(other);
}

void TextList::Sort() {
  if (sorted_ || lines_.size() < 2) return;
  EnsureKeys();
  std::vector<std::string>& keys = cache_->keys;
  std::vector<Item> items = ItemsOf(keys);
  // The quick sort with the middle pivot whose index follows the pivot line
  // through exchanges; it decides the order of equal lines. The ranges it
  // leaves are disjoint, so a stack in place of the nested call changes
  // nothing but the depth of recursion.
  std::vector<std::pair<std::ptrdiff_t, std::ptrdiff_t>> ranges;
  ranges.emplace_back(0, static_cast<std::ptrdiff_t>(items.size()) - 1);
  while (!ranges.empty()) {
    auto [low, high] = ranges.back();
    ranges.pop_back();
    std::ptrdiff_t i = 0;
    do {
      i = low;
      std::ptrdiff_t j = high;
      std::ptrdiff_t p = (low + high) / 2;
      do {
        while (CompareItems(items[static_cast<std::size_t>(i)], items[static_cast<std::size_t>(p)]) < 0) ++i;
        while (CompareItems(items[static_cast<std::size_t>(j)], items[static_cast<std::size_t>(p)]) > 0) --j;
        if (i <= j) {
          std::swap(items[static_cast<std::size_t>(i)], items[static_cast<std::size_t>(j)]);
          if (p == i)
            p = j;
          else if (p == j)
            p = i;
          ++i;
          --j;
        }
      } while (i <= j);
      if (low < j) ranges.emplace_back(low, j);
      low = i;
    } while (i < high);
  }
  std::vector<std::string> lines(lines_.size());
  std::vector<std::string> sorted_keys(lines_.size());
  for (std::size_t k = 0; k < items.size(); ++k) {
    lines[k] = std::move(lines_[items[k].index]);
    sorted_keys[k] = std::move(keys[items[k].index]);
  }
  lines_ = std::move(lines);
  keys = std::move(sorted_keys);
  cache_->names_built = false;
  cache_->names.clear();
}

void TextList::Load(std::string_view bytes) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  const std::size_t n = bytes.size();
  while (pos < n && bytes[pos] != '\0') {
    const std::size_t start = pos;
    while (pos < n && bytes[pos] != '\0' && bytes[pos] != '\r' && bytes[pos] != '\n') ++pos;
    lines.emplace_back(bytes.substr(start, pos - start));
    if (pos < n && bytes[pos] == '\r') ++pos;
    if (pos < n && bytes[pos] == '\n') ++pos;
  }
  Clear();
  if (sorted_) {
    AddSortedBulk(std::move(lines));
  } else {
    lines_ = std::move(lines);
  }
}

std::string TextList::SaveText() const {
  std::size_t size = 0;
  for (const std::string& line : lines_) size += line.size() + 2;
  std::string out;
  out.reserve(size);
  for (const std::string& line : lines_) {
    out += line;
    out += "\r\n";
  }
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
    std::vector<std::size_t> eqs(lines_.size(), std::string::npos);
    std::vector<std::string> name_keys(lines_.size());
    ParallelRanges(lines_.size(), [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) {
        eqs[i] = lines_[i].find('=');
        if (eqs[i] != std::string::npos) name_keys[i] = collator_->SortKey(NameOf(lines_[i], eqs[i]));
      }
    });
    c.names.clear();
    c.names.reserve(lines_.size());
    for (std::size_t i = 0; i < lines_.size(); ++i)
      if (eqs[i] != std::string::npos) c.names.emplace(std::move(name_keys[i]), i);
    c.names_built = true;
  }
  const auto it = c.names.find(collator_->SortKey(name));
  if (it == c.names.end()) {
    if (value != nullptr) value->clear();
    return false;
  }
  // The text after the first "=", not after the name's length: names that
  // compare equal may differ in length (a soft hyphen, say).
  if (value != nullptr) {
    const std::string& line = lines_[it->second];
    *value = line.substr(line.find('=') + 1);
  }
  return true;
}

}  // namespace tv
