#include "LineArena.h"

#include <cstdint>
#include <limits>

#include "StoreError.h"

namespace tv {

void LineArena::Clear() noexcept {
  MappedVector<char>().swap(text_);
  MappedVector<Span>().swap(spans_);
}

void LineArena::CheckRoom(std::size_t have, std::size_t more) {
  constexpr std::size_t kReach = std::numeric_limits<std::uint32_t>::max();
  if (have > kReach || more > kReach - have)
    throw StoreError(StoreError::Kind::TooLarge, "A text list of 4 GiB or more cannot be held");
}

LineArena::Span LineArena::Store(std::string_view line) {
  // A line of this very list (list.Add(list[0])) is copied first: the
  // insert may move the text.
  const auto at = reinterpret_cast<std::uintptr_t>(line.data());
  const auto base = reinterpret_cast<std::uintptr_t>(text_.data());
  if (!line.empty() && at >= base && at < base + text_.size()) {
    const std::string own(line);
    return Store(own);
  }
  const std::size_t start = text_.size();
  CheckRoom(start, line.size());
  text_.insert(text_.end(), line.begin(), line.end());
  return Span{static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(line.size())};
}

void LineArena::Insert(std::size_t at, std::string_view line) {
  const Span span = Store(line);
  spans_.insert(spans_.begin() + static_cast<std::ptrdiff_t>(at), span);
}

void LineArena::Compact() {
  std::size_t live = 0;
  for (const Span& s : spans_) live += s.size;
  if (2 * live >= text_.size()) return;
  MappedVector<char> text;
  text.reserve(live);
  for (Span& s : spans_) {
    const auto start = static_cast<std::uint32_t>(text.size());
    text.insert(text.end(), text_.data() + s.start, text_.data() + s.start + s.size);
    s.start = start;
  }
  text_.swap(text);
}

}  // namespace tv
