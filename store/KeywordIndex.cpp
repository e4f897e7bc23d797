#include "KeywordIndex.h"

#include <algorithm>

#include "Collation.h"
#include "StoreError.h"
#include "TextList.h"

namespace tv {
namespace {

std::string_view NameOf(std::string_view line) { return line.substr(0, line.find('=')); }

std::string_view ValueOf(std::string_view line) {
  const std::size_t eq = line.find('=');
  return eq == std::string_view::npos ? std::string_view() : line.substr(eq + 1);
}

// How far past the sorted position a text that begins with the prefix is
// still looked for: ignored marks (hyphens, apostrophes) can put a few such
// texts after others that do not begin so.
constexpr std::size_t kJumpLookahead = 64;

}  // namespace

KeywordIndex::KeywordIndex(const TextList& index) : index_(index) {
  const std::size_t n = index.Size();
  if (n > UINT32_MAX) throw StoreError(StoreError::Kind::TooLarge, "The index has too many lines");
  const Collator& collator = index.collator();
  std::string_view previous;
  for (std::size_t i = 0; i < n; ++i) {
    const std::string_view name = NameOf(index[i]);
    // Equal bytes need no collator.
    if (i > 0 && (name == previous || collator.Compare(name, previous) == 0)) continue;
    first_.push_back(static_cast<std::uint32_t>(i));
    previous = name;
  }
}

std::string_view KeywordIndex::Text(std::size_t row) const { return NameOf(index_[first_.at(row)]); }

std::vector<std::string_view> KeywordIndex::Values(std::size_t row) const {
  const std::size_t end = row + 1 < first_.size() ? first_[row + 1] : index_.Size();
  std::vector<std::string_view> values;
  for (std::size_t i = first_.at(row); i < end; ++i) {
    const std::string_view value = ValueOf(index_[i]);
    if (!value.empty() && std::find(values.begin(), values.end(), value) == values.end())
      values.push_back(value);
  }
  return values;
}

bool KeywordIndex::BeginsWith(std::size_t row, std::string_view prefix) const {
  // Windows-1251: one byte a character, so the cut never splits one.
  const std::string_view text = Text(row);
  return text.size() >= prefix.size() && index_.collator().Compare(text.substr(0, prefix.size()), prefix) == 0;
}

std::size_t KeywordIndex::Jump(std::string_view prefix) const {
  if (prefix.empty() || first_.empty()) return 0;
  const Collator& collator = index_.collator();
  const auto at = std::partition_point(first_.begin(), first_.end(), [&](std::uint32_t line) {
    return collator.Compare(NameOf(index_[line]), prefix) < 0;
  });
  const std::size_t sorted = static_cast<std::size_t>(at - first_.begin());
  const std::size_t last = std::min(first_.size(), sorted + kJumpLookahead);
  for (std::size_t row = sorted; row < last; ++row)
    if (BeginsWith(row, prefix)) return row;
  return sorted;
}

}  // namespace tv
