#pragma once
// The plain algorithms the store's fast paths must agree with, written the
// obvious way and slowly: binary insertion into a vector, the quick sort with
// the middle pivot, a stable sort, the linear value scan and the find that
// scores every node. Shared by the tests and the benchmark (which checks its
// answers against them); they use only the collator and the scorer, never
// the code they check.
#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "Ascii.h"
#include "Collation.h"
#include "Find.h"
#include "StoreError.h"
#include "TextList.h"

namespace tv::plain {

// A list of lines with sorted-mode insertion, its policy on duplicates, and
// the sorts, compared through the collator only.
struct PlainList {
  const Collator& coll;
  Duplicates policy;
  bool sorted;
  std::vector<std::string> lines;

  std::size_t Add(const std::string& s) {
    if (!sorted) {
      lines.push_back(s);
      return lines.size() - 1;
    }
    long low = 0, high = static_cast<long>(lines.size()) - 1;
    bool found = false;
    while (high >= low) {
      const long mid = (low + high) / 2;
      const int c = coll.Compare(lines[static_cast<std::size_t>(mid)], s);
      if (c < 0) {
        low = mid + 1;
      } else {
        high = mid - 1;
        if (c == 0) {
          found = true;
          if (policy != Duplicates::Accept) low = mid;
        }
      }
    }
    if (found && policy == Duplicates::Ignore) return static_cast<std::size_t>(low);
    if (found && policy == Duplicates::Error) throw StoreError(StoreError::Kind::Duplicate, "dup");
    lines.insert(lines.begin() + low, s);
    return static_cast<std::size_t>(low);
  }

  void QuickSort(long low, long high) {
    long i = 0;
    do {
      i = low;
      long j = high, p = (low + high) / 2;
      do {
        while (coll.Compare(lines[static_cast<std::size_t>(i)], lines[static_cast<std::size_t>(p)]) < 0) ++i;
        while (coll.Compare(lines[static_cast<std::size_t>(j)], lines[static_cast<std::size_t>(p)]) > 0) --j;
        if (i <= j) {
          std::swap(lines[static_cast<std::size_t>(i)], lines[static_cast<std::size_t>(j)]);
          if (p == i)
            p = j;
          else if (p == j)
            p = i;
          ++i;
          --j;
        }
      } while (i <= j);
      if (low < j) QuickSort(low, j);
      low = i;
    } while (i < high);
  }

  void StableSort() {
    std::stable_sort(lines.begin(), lines.end(),
                     [this](const std::string& a, const std::string& b) { return coll.Compare(a, b) < 0; });
  }

  std::string ValueOf(std::string_view name) const;
};

// The text after the first "=" of the first line whose name compares equal
// to name; empty when none does.
inline std::string ValueOf(const std::vector<std::string>& lines, std::string_view name,
                           const Collator& coll) {
  for (const std::string& l : lines) {
    const std::size_t eq = l.find('=');
    if (eq != std::string::npos && coll.Compare(std::string_view(l).substr(0, eq), name) == 0)
      return l.substr(eq + 1);
  }
  return "";
}

inline std::string PlainList::ValueOf(std::string_view name) const {
  return plain::ValueOf(lines, name, coll);
}

// The choice made the plain way: every node scored, a later one must score
// strictly higher. texts must not be empty.
inline FindChoice FindScan(const std::vector<std::string_view>& texts, std::string_view search) {
  const std::string t = UpperAscii(search);
  FindChoice best{SimilarityPercent(UpperAscii(texts[0]), t), 0};
  for (std::size_t i = 1; i < texts.size(); ++i) {
    const int s = SimilarityPercent(UpperAscii(texts[i]), t);
    if (s > best.score) best = {s, i};
  }
  return best;
}

}  // namespace tv::plain
