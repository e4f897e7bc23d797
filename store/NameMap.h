#pragma once
// A text list's name map, inside the store: for each name (the text before
// a line's first "="), the first line in list order that has it, found by
// the name's sort key. Open addressing over 32-bit hashes of the keys; an
// equal hash is confirmed by comparing the keys themselves.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "Mapped.h"

namespace tv {

class Collator;
class LineArena;

class NameMap final {
 public:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  bool Built() const noexcept { return built_; }
  void Clear() noexcept;
  // Maps every line of lines (hashes on threads).
  void Build(const Collator& collator, const LineArena& lines, unsigned threads);
  // lines.back() was just appended: maps it, or clears the map when it is
  // full (it is built again, larger, at the next lookup). Nothing when the
  // map is not built.
  void Appended(const Collator& collator, const LineArena& lines);
  // The index of the first line whose name compares equal to name, or kNone.
  std::size_t Find(const Collator& collator, const LineArena& lines,
                   std::string_view name) const;

 private:
  // Eight bytes a slot: line indexes are 32-bit in the store's batches.
  struct Slot {
    std::uint32_t hash = 0;  // 0: empty
    std::uint32_t index = 0;
  };
  void Insert(const Collator& collator, const LineArena& lines, std::uint32_t hash,
              std::size_t index);

  bool built_ = false;
  MappedVector<Slot> slots_;
  std::size_t count_ = 0;
};

}  // namespace tv
