#include "ListMrg.h"

#include "Collation.h"
#include "TextList.h"

namespace tv {

int OutlineLevel(std::string_view line) {
  const std::size_t n = line.find_first_not_of('\t');
  return static_cast<int>(n == std::string_view::npos ? line.size() : n);
}

int CompareOutlineLines(std::string_view x, std::string_view y, const Collator& collator) {
  const int lx = OutlineLevel(x), ly = OutlineLevel(y);
  if (lx != ly) return lx < ly ? 1 : -1;
  return collator.Compare(x, y);
}

void MergeOutlines(const TextList& first, const TextList& second, TextList& result) {
  // Each step compares one pair once, and lines at different depths are
  // decided by their levels alone, so direct comparison beats building keys.
  const Collator& collator = first.collator();
  const std::size_t n1 = first.Size(), n2 = second.Size();
  std::size_t i = 0, j = 0;
  while (i < n1 && j < n2) {
    const int c = CompareOutlineLines(first[i], second[j], collator);
    if (c == 0) {
      result.Add(first[i]);
      ++i;
      ++j;
    } else if (c > 0) {
      result.Add(second[j]);
      ++j;
    } else {
      result.Add(first[i]);
      ++i;
    }
  }
  for (; i < n1; ++i) result.Add(first[i]);
  for (; j < n2; ++j) result.Add(second[j]);
}

}  // namespace tv
