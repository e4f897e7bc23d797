// Which node the tree selects for a page shown some other way than by a
// click on it.
#include <gtest/gtest.h>

#include <string>

#include "Collation.h"
#include "Outline.h"
#include "TextList.h"
#include "ViewerCatalogue.h"

namespace tv {
namespace {

TEST(PageKey, AddressesOfOnePageMeetInOneKey) {
  EXPECT_EQ(PageKey("ms-its:CPU.chm::/Pages/P4.htm"), "cpu.chm::/pages/p4.htm");
  EXPECT_EQ(PageKey("cpu.chm::pages\\p4.htm#fast"), "cpu.chm::/pages/p4.htm");
  EXPECT_EQ(PageKey("MS-ITS:cpu.chm::/p4.htm"), PageKey("cpu.chm::/P4.HTM"));
  EXPECT_NE(PageKey("cpu.chm::/p4.htm"), PageKey("cpu.chm::/p5.htm"));
  EXPECT_NE(PageKey("a.chm::/p.htm"), PageKey("b.chm::/p.htm"));
  EXPECT_EQ(PageKey("ms-its:a.chm::/my%20page.htm"), PageKey("a.chm::/my page.htm"));
  EXPECT_EQ(PageKey("ms-its:a.chm::/100%25.htm"), "a.chm::/100%.htm");
}

class TopicNodesTest : public ::testing::Test {
 protected:
  const Collator collator{Collator::Strength::Secondary, "ru_RU"};
  TextList index{collator};
  Outline tree;

  void SetUp() override {
    LoadViewerList("Index", "A=b.chm::/a.htm\r\nA2=b.chm::/A.htm#x\r\nC=b.chm::/c.htm\r\nEmpty=\r\n", index);
    LoadOutline("Root\r\n\tA\r\n\tC\r\nOther\r\n\tA2\r\n\tEmpty\r\n\tNo entry\r\n", tree);
  }
  Outline::NodeId Node(std::string_view text) const {
    for (Outline::NodeId n : tree.DepthFirst())
      if (tree.Text(n) == text) return n;
    return Outline::kNone;
  }
};

TEST_F(TopicNodesTest, SelectedNodeFirstThenTheFirstInDepthFirstOrder) {
  for (unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    const TopicNodes nodes(tree, index, threads);
    // A and A2 both show a.htm: the first in order, unless A2 is selected.
    EXPECT_EQ(nodes.NodeFor("ms-its:b.chm::/a.htm", Outline::kNone), Node("A"));
    EXPECT_EQ(nodes.NodeFor("ms-its:b.chm::/a.htm", Node("C")), Node("A"));
    EXPECT_EQ(nodes.NodeFor("ms-its:B.CHM::/a.htm#top", Node("A2")), Node("A2"));
    EXPECT_EQ(nodes.NodeFor("ms-its:b.chm::/c.htm", Node("A")), Node("C"));
    // No node shows these: the blank page, a page of no entry, an empty value.
    EXPECT_EQ(nodes.NodeFor("about:blank", Node("A")), Outline::kNone);
    EXPECT_EQ(nodes.NodeFor("ms-its:b.chm::/z.htm", Outline::kNone), Outline::kNone);
    EXPECT_EQ(nodes.NodeFor("ms-its:", Node("Empty")), Outline::kNone);
  }
  EXPECT_TRUE(ShowsPage(index, "a2", "ms-its:b.chm::/a.htm"));
  EXPECT_FALSE(ShowsPage(index, "A2", "ms-its:b.chm::/c.htm"));
  EXPECT_FALSE(ShowsPage(index, "Empty", "ms-its:"));
}

// One map made before the sort answers for the tree before and after it:
// the first node showing a.htm in the order the tree has at the lookup.
TEST_F(TopicNodesTest, OneMapFollowsTheSiblingOrder) {
  const Collator treeCollator(Collator::Strength::Tertiary, "ru_RU");
  struct Row {
    const char* name;
    const char* tree;
    const char* before;  // the first node in file order
    const char* after;   // once sorted
  };
  const Row rows[] = {
      {"Cousins", "Z\r\n\tA2\r\nY\r\n\tA\r\n", "A2", "A"},
      {"CousinsOfOtherDepths", "Z\r\n\tq\r\n\t\tA2\r\nY\r\n\tA\r\n", "A2", "A"},
      {"AncestorFirst", "Z\r\n\tA2\r\n\t\tA\r\n", "A2", "A2"},
      {"RootAgainstAChild", "Y\r\n\tA\r\nA2\r\n", "A", "A2"},
      {"SiblingsUnderOneParent", "R\r\n\tA2\r\n\tA\r\n", "A2", "A"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Outline outline;
    LoadOutline(row.tree, outline);
    const TopicNodes nodes(outline, index, 2);
    auto first = [&] {
      const Outline::NodeId n = nodes.NodeFor("ms-its:b.chm::/a.htm", Outline::kNone);
      return n == Outline::kNone ? std::string("none") : std::string(outline.Text(n));
    };
    EXPECT_EQ(first(), row.before);
    outline.SortSiblings(treeCollator);
    EXPECT_EQ(first(), row.after);
  }
}

}  // namespace
}  // namespace tv
