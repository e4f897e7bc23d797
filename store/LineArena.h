#pragma once
// The lines of a text list in one block of text: each line is a span (a
// 32-bit start and length) into it, eight bytes a line instead of a string
// object and a heap block each. Lines are read as string_views, valid until
// the list next changes. Text is only ever appended: a line inserted or
// moved changes its span, not its bytes.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "Mapped.h"

namespace tv {

class LineArena final {
 public:
  struct Span {
    std::uint32_t start;
    std::uint32_t size;
  };

  class Iterator final {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using reference = std::string_view;
    using pointer = void;

    Iterator() = default;
    Iterator(const char* text, const Span* at) noexcept : text_(text), at_(at) {}

    std::string_view operator*() const noexcept { return {text_ + at_->start, at_->size}; }
    std::string_view operator[](difference_type k) const noexcept { return *(*this + k); }
    Iterator& operator++() noexcept { ++at_; return *this; }
    Iterator operator++(int) noexcept { Iterator was = *this; ++at_; return was; }
    Iterator& operator--() noexcept { --at_; return *this; }
    Iterator operator--(int) noexcept { Iterator was = *this; --at_; return was; }
    Iterator& operator+=(difference_type k) noexcept { at_ += k; return *this; }
    Iterator& operator-=(difference_type k) noexcept { at_ -= k; return *this; }
    friend Iterator operator+(Iterator i, difference_type k) noexcept { return i += k; }
    friend Iterator operator+(difference_type k, Iterator i) noexcept { return i += k; }
    friend Iterator operator-(Iterator i, difference_type k) noexcept { return i -= k; }
    friend difference_type operator-(const Iterator& a, const Iterator& b) noexcept { return a.at_ - b.at_; }
    friend bool operator==(const Iterator& a, const Iterator& b) noexcept { return a.at_ == b.at_; }
    friend auto operator<=>(const Iterator& a, const Iterator& b) noexcept { return a.at_ <=> b.at_; }

   private:
    const char* text_ = nullptr;
    const Span* at_ = nullptr;
  };

  std::size_t size() const noexcept { return spans_.size(); }
  bool empty() const noexcept { return spans_.empty(); }
  std::string_view operator[](std::size_t i) const noexcept {
    const Span s = spans_[i];
    return {text_.data() + s.start, s.size};
  }
  Iterator begin() const noexcept { return {text_.data(), spans_.data()}; }
  Iterator end() const noexcept { return {text_.data(), spans_.data() + spans_.size()}; }

  // The lines as strings, for small lists and tests.
  std::vector<std::string> Strings() const { return {begin(), end()}; }
  friend bool operator==(const LineArena& a, const std::vector<std::string>& b) { return SameLines(a, b); }
  friend bool operator==(const LineArena& a, const LineArena& b) { return SameLines(a, b); }

  // Building, for the text list.
  // Throws StoreError(TooLarge) when more bytes of text would pass the
  // spans' 32-bit reach.
  static void CheckRoom(std::size_t have, std::size_t more);
  // Frees both blocks.
  void Clear() noexcept;
  // Appends line's bytes to the text (spans untouched) and gives their span;
  // CheckRoom's error past 4 GiB of text.
  Span Store(std::string_view line);
  // A new line at the end.
  void PushBack(std::string_view line) { spans_.push_back(Store(line)); }
  // A new line at position at.
  void Insert(std::size_t at, std::string_view line);
  // The spans, to reorder or choose lines in place; each must stay within
  // the text.
  MappedVector<Span>& Spans() noexcept { return spans_; }
  const MappedVector<Span>& Spans() const noexcept { return spans_; }
  MappedVector<char>& Text() noexcept { return text_; }
  const MappedVector<char>& Text() const noexcept { return text_; }
  // Copies the text when more than half of it belongs to no line (lines
  // dropped as duplicates), so that kept lists hold little dead text.
  void Compact();

 private:
  template <typename Other>
  static bool SameLines(const LineArena& a, const Other& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (a[i] != b[i]) return false;
    return true;
  }

  MappedVector<char> text_;
  MappedVector<Span> spans_;
};

}  // namespace tv
