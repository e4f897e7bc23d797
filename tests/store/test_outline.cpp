// The outline tree: loading with the level rules, the walk that carries on
// past a level error, the sibling sort and the arrays that follow appends.
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "Collation.h"
#include "Outline.h"
#include "StoreError.h"
#include "TextList.h"

using tv::Outline;
using tv::StoreError;
using NodeId = tv::Outline::NodeId;

namespace {

// One line per node, depth-first through Child(), indented by Depth() with
// TABs; checks on the way that parent, row, depth and DepthFirst() agree.
std::string Dump(const Outline& o) {
  std::string out;
  std::vector<NodeId> order;
  auto walk = [&](auto&& self, NodeId parent) -> void {
    for (std::uint32_t r = 0; r < o.ChildCount(parent); ++r) {
      const NodeId n = o.Child(parent, r);
      EXPECT_EQ(o.Parent(n), parent);
      EXPECT_EQ(o.Row(n), r);
      EXPECT_EQ(o.Depth(n), parent == Outline::kNone ? 0u : o.Depth(parent) + 1);
      order.push_back(n);
      out += std::string(o.Depth(n), '\t');
      out += o.Text(n);
      out += '|';
      self(self, n);
    }
  };
  walk(walk, Outline::kNone);
  EXPECT_EQ(order.size(), o.Size());
  EXPECT_EQ(o.DepthFirst(), order);
  return out;
}

TEST(OutlineLoad, LevelRules) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string tree;   // Dump() after loading
    std::string error;  // empty: no error
  };
  const Case cases[] = {
      {"two roots with children", "CPU\r\n\tIntel\r\n\t\tPentium\r\n\tAMD\r\nVideo\r\n",
       "CPU|\tIntel|\t\tPentium|\tAMD|Video|", ""},
      {"indented first line is a root of depth 0, same indent again fails", "\t\tX\r\n\t\tY\r\n",
       "X|", "Invalid level (2) for item \"Y\""},
      {"after an indented first line, level 1 is its child", "\t\tX\r\n\tY\r\nZ\r\n", "X|\tY|Z|", ""},
      {"jump of two levels keeps the root", "A\r\n\t\tB\r\nC\r\n", "A|", "Invalid level (2) for item \"B\""},
      {"error deeper down keeps everything before it", "A\r\n\tB\r\n\tC\r\n\t\t\tD\r\n",
       "A|\tB|\tC|", "Invalid level (3) for item \"D\""},
      {"spaces count one level each", "A\r\n B\r\n  C\r\n   D\r\n    E\r\n",
       "A|\tB|\t\tC|\t\t\tD|\t\t\t\tE|", ""},
      {"four spaces after a root are four levels", "A\r\n    E\r\n", "A|", "Invalid level (4) for item \"E\""},
      {"TAB and SPACE mixed", "A\n\tB\n \tC\n\t D\n", "A|\tB|\t\tC|\t\tD|", ""},
      {"walk up several levels", "A\n\tB\n\t\tC\n\t\t\tD\n\tE\nF\n\tG\n\t\tH\n\tI\n",
       "A|\tB|\t\tC|\t\t\tD|\tE|F|\tG|\t\tH|\tI|", ""},
      {"walk up from deep to root", "A\n\tB\n\t\tC\n\t\t\tD\nE\n", "A|\tB|\t\tC|\t\t\tD|E|", ""},
      {"text keeps inner and trailing blanks", "A \t b \n", "A \t b |", ""},
      {"empty stream", "", "", ""},
      {"CR LF only: one empty root", "\r\n", "|", ""},
      {"blank lines are roots", "A\r\r\nB\n\rC", "A||B||C|", ""},
      {"NUL ends the text", std::string("A\n\tB\0\t\t\tC\n", 10), "A|\tB|", ""},
      {"message quotes the text in UTF-8", "A\n\t\t\t\xCF\xF0\xE8\r\n", "A|",
       "Invalid level (3) for item \"\xD0\x9F\xD1\x80\xD0\xB8\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outline o;
    o.Append(Outline::kNone, "left over from before");
    std::string error;
    try {
      tv::LoadOutline(c.bytes, o);
    } catch (const StoreError& e) {
      EXPECT_EQ(e.kind(), StoreError::Kind::InvalidLevel);
      error = e.what();
    }
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(Dump(o), c.tree);
  }
}

// The walk the loader and the check share: with CarryOn a bad line goes one
// below the line before it, marked, and the walk goes on; with Stop it
// throws before the bad line.
TEST(OutlineWalk, CarriesOnPastALevelErrorOrStops) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string walked;  // depth, '!' for a bad level, the text; '|' after each
    std::string stopMessage;  // empty: Stop walks it all too
  };
  const Case cases[] = {
      {"sound", "a\r\n\tb\r\n\t\tc\r\nd", "0a|1b|2c|0d|", ""},
      {"indented first line is a root", "\t\ta\n\tb", "0a|1b|", ""},
      {"spaces count as levels", "a\n b\n  c", "0a|1b|2c|", ""},
      {"jump of two", "a\n\t\tb\n\tc", "0a|!1b|1c|", "Invalid level (2) for item \"b\""},
      {"each jump once", "a\n\t\t\tb\n\t\t\t\tc\nd", "0a|!1b|!2c|0d|",
       "Invalid level (3) for item \"b\""},
      {"NUL ends it", std::string("a\n\tb\0\t\t\tc", 9), "0a|1b|", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string walked;
    std::size_t number = 0;
    tv::WalkOutline(c.bytes, tv::LevelErrors::CarryOn, [&](const tv::OutlineLine& line) {
      EXPECT_EQ(line.number, ++number);
      walked += (line.badLevel ? "!" : "") + std::to_string(line.depth) + std::string(line.text) + "|";
    });
    EXPECT_EQ(walked, c.walked);
    std::string message;
    try {
      tv::WalkOutline(c.bytes, tv::LevelErrors::Stop, [](const tv::OutlineLine&) {});
    } catch (const StoreError& e) {
      EXPECT_EQ(e.kind(), StoreError::Kind::InvalidLevel);
      message = e.what();
    }
    EXPECT_EQ(message, c.stopMessage);
  }
}

TEST(OutlineSort, OrdersEveryLevelStablyAndOnlyOnce) {
  tv::Collator tertiary(tv::Collator::Strength::Tertiary, "");
  Outline o;
  tv::LoadOutline("b\n\tz\n\ty\n\t\tq\n\t\tp\nB\nm\na\nA\nm\n", o);
  const NodeId firstM = 6, secondM = 9;
  ASSERT_EQ(o.Text(firstM), "m");
  ASSERT_EQ(o.Text(secondM), "m");

  EXPECT_TRUE(o.SortSiblings(tertiary));
  EXPECT_EQ(Dump(o), "a|A|b|\ty|\t\tp|\t\tq|\tz|B|m|m|");
  EXPECT_EQ(o.Child(Outline::kNone, 4), firstM);  // equal texts keep their order
  EXPECT_EQ(o.Child(Outline::kNone, 5), secondM);
  EXPECT_FALSE(o.SortSiblings(tertiary));

  // A new node goes last among its siblings, after the sorted ones, until the next sort.
  const NodeId late = o.Append(0, "c");
  EXPECT_EQ(Dump(o), "a|A|b|\ty|\t\tp|\t\tq|\tz|\tc|B|m|m|");
  EXPECT_EQ(o.Row(late), 2u);
  EXPECT_TRUE(o.SortSiblings(tertiary));
  EXPECT_EQ(Dump(o), "a|A|b|\tc|\ty|\t\tp|\t\tq|\tz|B|m|m|");

  // Already in order: nothing moves, also for another collator.
  tv::Collator secondary(tv::Collator::Strength::Secondary, "");
  EXPECT_FALSE(o.SortSiblings(secondary));
  EXPECT_EQ(Dump(o), "a|A|b|\tc|\ty|\t\tp|\t\tq|\tz|B|m|m|");
}

// Large enough to sort on several threads: every group must come out as a
// plain stable sort of its children in file order would leave it.
TEST(OutlineSort, ManyGroupsMatchAPlainStableSort) {
  tv::Collator tertiary(tv::Collator::Strength::Tertiary, "");
  std::mt19937 rng(7);
  const char* words[] = {"cpu", "CPU", "Video", "video", "\xC0\xEC\xE4", "\xE0\xEC\xE4", "co-op",
                         "coop", "Intel", "amd", "AMD", "b"};
  std::string bytes;
  std::vector<NodeId> parentOf;
  int depth = 0;
  for (int i = 0; i < 60000; ++i) {
    depth = i == 0 ? 0 : std::uniform_int_distribution<int>(0, std::min(depth + 1, 4))(rng);
    bytes.append(static_cast<std::size_t>(depth), '\t');
    bytes += words[rng() % std::size(words)];
    bytes += std::to_string(rng() % 3);
    bytes += "\r\n";
  }
  Outline o;
  tv::LoadOutline(bytes, o);
  ASSERT_EQ(o.Size(), 60000u);

  // The expected order per parent, from the file order.
  std::vector<std::vector<NodeId>> expected(o.Size() + 1);
  auto slot = [](NodeId parent) { return parent == Outline::kNone ? 0u : parent + 1; };
  for (NodeId n = 0; n < o.Size(); ++n) expected[slot(o.Parent(n))].push_back(n);
  for (auto& group : expected)
    std::stable_sort(group.begin(), group.end(), [&](NodeId a, NodeId b) {
      return tertiary.Compare(o.Text(a), o.Text(b)) < 0;
    });

  // On one thread, on several, and on the default number.
  for (unsigned threads : {1u, 3u, 0u}) {
    SCOPED_TRACE(threads);
    Outline fresh;
    tv::LoadOutline(bytes, fresh);
    EXPECT_TRUE(fresh.SortSiblings(tertiary, threads));
    for (std::size_t s = 0; s < expected.size(); ++s) {
      const NodeId parent = s == 0 ? Outline::kNone : static_cast<NodeId>(s - 1);
      ASSERT_EQ(fresh.ChildCount(parent), expected[s].size());
      for (std::uint32_t row = 0; row < expected[s].size(); ++row) {
        ASSERT_EQ(fresh.Child(parent, row), expected[s][row]) << "parent slot " << s << " row " << row;
        ASSERT_EQ(fresh.Row(expected[s][row]), row);
      }
    }

    // Planned on another thread, applied on this one: the same tree.
    Outline planned;
    tv::LoadOutline(bytes, planned);
    Outline::SortPlan plan;
    std::thread([&] { plan = planned.PlanSort(tertiary, threads); }).join();
    EXPECT_TRUE(planned.ApplySort(std::move(plan), tertiary, threads));
    EXPECT_EQ(Dump(planned), Dump(fresh));
  }
}

// A plan fits only the tree, the order and the collator it was made for;
// otherwise ApplySort sorts afresh, so the result is always SortSiblings'.
TEST(OutlineSort, APlanThatNoLongerFitsIsNotUsed) {
  const tv::Collator tertiary(tv::Collator::Strength::Tertiary, "");
  const tv::Collator secondary(tv::Collator::Strength::Secondary, "");
  const std::string bytes = "b\n\tz\n\ty\nB\na\nA\n";
  struct Case {
    const char* name;
    const tv::Collator* planWith;
    void (*change)(Outline&, const tv::Collator&);
    const char* sorted;
  };
  const Case cases[] = {
      {"fits", &tertiary, [](Outline&, const tv::Collator&) {}, "a|A|b|\ty|\tz|B|"},
      {"node appended after planning", &tertiary, [](Outline& o, const tv::Collator&) { o.Append(0, "x"); },
       "a|A|b|\tx|\ty|\tz|B|"},
      {"sorted another way after planning", &tertiary, [](Outline& o, const tv::Collator& by) { o.SortSiblings(by); },
       "a|A|b|\ty|\tz|B|"},
      {"planned for another collator", &secondary, [](Outline&, const tv::Collator&) {}, "a|A|b|\ty|\tz|B|"},
      {"planned for another tree", nullptr, [](Outline&, const tv::Collator&) {}, "a|A|b|\ty|\tz|B|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outline o;
    tv::LoadOutline(bytes, o);
    Outline other;
    tv::LoadOutline("q\np\n", other);
    Outline::SortPlan plan = c.planWith ? o.PlanSort(*c.planWith) : other.PlanSort(tertiary);
    c.change(o, secondary);
    o.ApplySort(std::move(plan), tertiary);
    EXPECT_EQ(Dump(o), c.sorted);
    EXPECT_EQ(Dump(other), "q|p|");  // planning never changes a tree
  }
}

TEST(OutlineTree, EmptyMovedAndOutOfRange) {
  Outline o;
  EXPECT_TRUE(o.Empty());
  EXPECT_EQ(o.ChildCount(Outline::kNone), 0u);
  EXPECT_TRUE(o.DepthFirst().empty());
  EXPECT_THROW(o.Text(0), std::out_of_range);
  EXPECT_THROW(o.Append(3, "x"), std::out_of_range);

  tv::LoadOutline("A\n\tB\n", o);
  EXPECT_THROW(o.Child(0, 1), std::out_of_range);
  EXPECT_THROW(o.Child(Outline::kNone, 1), std::out_of_range);
  EXPECT_THROW(o.Row(2), std::out_of_range);

  Outline moved(std::move(o));
  EXPECT_EQ(Dump(moved), "A|\tB|");
  EXPECT_EQ(o.Size(), 0u);  // NOLINT(bugprone-use-after-move): moved-from stays usable
  o.Append(Outline::kNone, "C");
  EXPECT_EQ(Dump(o), "C|");
  moved = std::move(o);
  EXPECT_EQ(Dump(moved), "C|");
  moved.Clear();
  EXPECT_TRUE(moved.Empty());
  EXPECT_EQ(Dump(moved), "");
}

}  // namespace
