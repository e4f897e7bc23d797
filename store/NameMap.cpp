#include "NameMap.h"

#include <functional>
#include <string>

#include "Collation.h"
#include "LineArena.h"
#include "Parallel.h"

namespace tv {

namespace {

std::string_view NameOf(std::string_view line, std::size_t eq) { return line.substr(0, eq); }

// Key buffers: no allocation per lookup once they have room.
thread_local std::string t_key_a, t_key_b;

std::uint32_t HashOf(std::string_view key) {
  const std::uint64_t wide = std::hash<std::string_view>{}(key);
  const auto h = static_cast<std::uint32_t>(wide ^ (wide >> 32));
  return h == 0 ? 1 : h;  // 0 marks an empty slot
}

// Whether line's name has the key key (held in a buffer other than t_key_a).
bool NameHasKey(const Collator& collator, std::string_view line, std::string_view key) {
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  std::string& own = t_key_a;
  own.clear();
  collator.AppendSortKey(NameOf(line, eq), own);
  return own == key;
}

std::size_t SlotsFor(std::size_t names) {
  std::size_t n = 16;
  while (n < 2 * names) n *= 2;
  return n;
}

}  // namespace

void NameMap::Clear() noexcept {
  built_ = false;
  MappedVector<Slot>().swap(slots_);
  count_ = 0;
}

// Puts (hash, index) in the map unless a line already there has the same
// name key. The map must have room.
void NameMap::Insert(const Collator& collator, const LineArena& lines,
                     std::uint32_t hash, std::size_t index) {
  const std::size_t mask = slots_.size() - 1;
  bool have_key = false;
  std::string& key = t_key_b;
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    Slot& slot = slots_[at];
    if (slot.hash == 0) {
      slot = {hash, static_cast<std::uint32_t>(index)};
      ++count_;
      return;
    }
    if (slot.hash != hash) continue;
    if (!have_key) {
      const std::string_view line = lines[index];
      key.clear();
      collator.AppendSortKey(NameOf(line, line.find('=')), key);
      have_key = true;
    }
    if (NameHasKey(collator, lines[slot.index], key)) return;
  }
}

void NameMap::Build(const Collator& collator, const LineArena& lines,
                    unsigned threads) {
  MappedVector<std::uint32_t> hashes(lines.size(), 0);  // 0: no "="
  ParallelFor(lines.size(), lines.size() < kParallelBatchFrom ? 1u : threads,
              [&](std::size_t begin, std::size_t end, unsigned) {
                std::string key;
                for (std::size_t i = begin; i < end; ++i) {
                  const std::size_t eq = lines[i].find('=');
                  if (eq == std::string_view::npos) continue;
                  key.clear();
                  collator.AppendSortKey(NameOf(lines[i], eq), key);
                  hashes[i] = HashOf(key);
                }
              });
  Clear();
  std::size_t named = 0;
  for (std::uint32_t h : hashes) named += h != 0 ? 1 : 0;
  slots_.assign(SlotsFor(named + 1), Slot{});
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (hashes[i] != 0) Insert(collator, lines, hashes[i], i);
  built_ = true;
}

void NameMap::Appended(const Collator& collator, const LineArena& lines) {
  if (!built_) return;
  const std::string_view added = lines[lines.size() - 1];
  const std::size_t eq = added.find('=');
  if (eq == std::string_view::npos) return;
  if (2 * (count_ + 1) > slots_.size()) {
    Clear();
    return;
  }
  std::string& key = t_key_a;
  key.clear();
  collator.AppendSortKey(NameOf(added, eq), key);
  Insert(collator, lines, HashOf(key), lines.size() - 1);
}

std::size_t NameMap::Find(const Collator& collator, const LineArena& lines,
                          std::string_view name) const {
  std::string& key = t_key_b;
  key.clear();
  collator.AppendSortKey(name, key);
  const std::uint32_t hash = HashOf(key);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = hash & mask; slots_[at].hash != 0; at = (at + 1) & mask)
    if (slots_[at].hash == hash && NameHasKey(collator, lines[slots_[at].index], key))
      return slots_[at].index;
  return kNone;
}

}  // namespace tv
