#pragma once
// The keyword index as the viewer lists it: every name of the catalogue's
// Index once, in the list's own (collation) order, each with the values of
// its lines. A name's lines sit side by side in the sorted list, so a row is
// the position of its first line and nothing is copied: four bytes a row.
//
// The index must outlive this object and must not change while it lives.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tv {

class TextList;

class KeywordIndex final {
 public:
  explicit KeywordIndex(const TextList& index);

  std::size_t Size() const noexcept { return first_.size(); }
  // The row's name: the text before its first line's "=".
  std::string_view Text(std::size_t row) const;
  // The distinct non-empty values of the row's lines, in list order.
  std::vector<std::string_view> Values(std::size_t row) const;
  // The first row whose text begins with prefix, case and what else the
  // list's collator ignores ignored; when none does, the row where prefix
  // would sort (Size() past the end). An empty prefix is row 0.
  std::size_t Jump(std::string_view prefix) const;

 private:
  bool BeginsWith(std::size_t row, std::string_view prefix) const;

  const TextList& index_;
  std::vector<std::uint32_t> first_;  // each row's first line
};

}  // namespace tv
