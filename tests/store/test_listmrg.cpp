#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Collation.h"
#include "ListMrg.h"
#include "TextList.h"

namespace tv {
namespace {

using Lines = std::vector<std::string>;

const Collator& ListCollator() {
  static const Collator collator(Collator::Strength::Secondary, "ru_RU");
  return collator;
}

TextList MakeList(const Lines& lines) {
  TextList list(ListCollator());
  for (const std::string& line : lines) list.Add(line);
  return list;
}

Lines Merge(const Lines& first, const Lines& second) {
  const TextList a = MakeList(first), b = MakeList(second);
  TextList result(ListCollator());
  MergeOutlines(a, b, result);
  return result.Lines().Strings();
}

TEST(OutlineLevel, CountsLeadingTabsOnly) {
  struct Case {
    const char* name;
    std::string line;
    int level;
  } cases[] = {
      {"empty", "", 0},
      {"root", "CPU", 0},
      {"two tabs", "\t\tPentium", 2},
      {"tabs only", "\t\t\t", 3},
      {"spaces do not count", "  AMD", 0},
      {"space stops the count", "\t \tAMD", 1},
      {"inner tab", "A\tB", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(OutlineLevel(c.line), c.level);
  }
}

TEST(CompareOutlineLines, DeeperIsSmallerElseTextOrder) {
  struct Case {
    const char* name;
    std::string x, y;
    int expected;
  } cases[] = {
      {"same text", "CPU", "CPU", 0},
      {"case ignored", "\tcpu", "\tCPU", 0},
      {"text order", "\tAMD", "\tIntel", -1},
      {"text order, swapped", "\tIntel", "\tAMD", 1},
      {"deeper first", "\t\tZ", "\tA", -1},
      {"shallower second", "Z", "\tA", 1},
      {"levels win over text", "A", "\tZ", 1},
      {"spaces are text at level 0", "  B", "A", -1},
      {"Cyrillic case ignored", "\xef\xf0\xee", "\xcf\xd0\xce", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CompareOutlineLines(c.x, c.y, ListCollator()), c.expected);
  }
}

TEST(MergeOutlines, Merges) {
  const Lines worked = {"CPU", "\tAMD", "\tIntel", "\t\tPentium", "Video"};
  struct Case {
    const char* name;
    Lines first, second, expected;
  } cases[] = {
      {"worked example", worked, {"CPU", "\tAMD", "\t\tAthlon"},
       {"CPU", "\tAMD", "\t\tAthlon", "\tIntel", "\t\tPentium", "Video"}},
      {"with itself", worked, worked, worked},
      {"empty second", worked, {}, worked},
      {"empty first", {}, worked, worked},
      {"both empty", {}, {}, {}},
      {"first spelling kept", {"cpu", "\tamd"}, {"CPU", "\tAMD", "\tIntel"}, {"cpu", "\tamd", "\tIntel"}},
      {"unsorted input duplicates", {"CPU", "\tIntel", "\tAMD"}, {"CPU", "\tAMD", "\t\tAthlon"},
       {"CPU", "\tAMD", "\t\tAthlon", "\tIntel", "\tAMD"}},
      {"new roots interleave", {"CPU", "Video"}, {"Audio", "Memory", "Zip"},
       {"Audio", "CPU", "Memory", "Video", "Zip"}},
      {"spaces are level 0", {"CPU", "\tAMD"}, {"CPU", "  Intel"}, {"CPU", "\tAMD", "  Intel"}},
      {"rest of first then rest of second", {"A", "\tB"}, {"A", "\t\tC", "\t\tD"},
       {"A", "\t\tC", "\t\tD", "\tB"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Merge(c.first, c.second), c.expected);
  }
}

TEST(MergeOutlines, AppendsToWhatResultHolds) {
  const TextList a = MakeList({"B"}), b = MakeList({"A"});
  TextList result = MakeList({"Z"});
  MergeOutlines(a, b, result);
  EXPECT_EQ(result.Lines(), (Lines{"Z", "A", "B"}));
}

// Long random outlines exercise the keys computed in parts: the merge must
// decide exactly as the line comparison does.
TEST(MergeOutlines, LongListsAgreeWithTheLineComparison) {
  std::mt19937 rng(3);
  auto randomOutline = [&](std::size_t count) {
    Lines lines;
    int level = 0;
    for (std::size_t i = 0; i < count; ++i) {
      level = std::max(0, std::min(level + static_cast<int>(rng() % 3) - 1, 4));
      std::string line(static_cast<std::size_t>(level), '\t');
      for (std::size_t k = 0, n = 1 + rng() % 3; k < n; ++k) line += "aAbB-\xe0\xc0"[rng() % 7];
      lines.push_back(line);
    }
    return lines;
  };
  const Lines first = randomOutline(70000), second = randomOutline(50000);
  Lines expected;
  std::size_t i = 0, j = 0;
  while (i < first.size() && j < second.size()) {
    const int c = CompareOutlineLines(first[i], second[j], ListCollator());
    if (c == 0) {
      expected.push_back(first[i++]);
      ++j;
    } else if (c > 0) {
      expected.push_back(second[j++]);
    } else {
      expected.push_back(first[i++]);
    }
  }
  expected.insert(expected.end(), first.begin() + static_cast<std::ptrdiff_t>(i), first.end());
  expected.insert(expected.end(), second.begin() + static_cast<std::ptrdiff_t>(j), second.end());
  EXPECT_EQ(Merge(first, second), expected);
}

}  // namespace
}  // namespace tv
