// The viewer's work ahead: whenever the click, the first follow of a page
// or the first selection change comes (before the jobs end, after, or
// never), the answers are those of the plain lookup, map and sort.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "Collation.h"
#include "Outline.h"
#include "TextList.h"
#include "ViewerCatalogue.h"

namespace tv {
namespace {

// Big enough for the jobs to take threads and some milliseconds.
struct Generated {
  std::string tree, index;
  std::vector<std::string> names;
};

Generated Generate() {
  std::mt19937 rng(11);
  Generated g;
  const char* words[] = {"Video", "video", "CPU", "cpu", "Intel", "AMD", "amd", "b"};
  unsigned depth = 0;
  for (int i = 0; i < 40000; ++i) {
    depth = i == 0 ? 0 : std::min(3u, static_cast<unsigned>(rng() % (depth + 2)));
    const std::string name = words[rng() % std::size(words)] + std::to_string(rng() % 5000);
    g.tree += std::string(depth, '\t') + name + "\r\n";
    if (i % 7 != 0) g.index += name + "=b.chm::/" + std::to_string(i) + ".htm\r\n";
    if (i % 997 == 0) g.names.push_back(name);
  }
  g.names.push_back("no such name");
  return g;
}

TEST(ViewerAhead, AnswersAreExactWhenEverTheyAreAsked) {
  const Collator listCollator(Collator::Strength::Secondary, "ru_RU");
  const Collator treeCollator(Collator::Strength::Tertiary, "ru_RU");
  const Generated g = Generate();

  Outline expectedTree;
  LoadOutline(g.tree, expectedTree);
  expectedTree.SortSiblings(treeCollator);
  TextList plainIndex(listCollator);
  LoadViewerList("Index", g.index, plainIndex);

  const TopicNodes plainNodes(expectedTree, plainIndex);
  std::vector<std::string> pages;
  for (int i = 0; i < 40000; i += 37) pages.push_back("ms-its:b.chm::/" + std::to_string(i) + ".htm");

  enum class When { AtOnce, FollowFirst, AfterAllEnded, Never };
  for (const When when : {When::AtOnce, When::FollowFirst, When::AfterAllEnded, When::Never}) {
    SCOPED_TRACE(static_cast<int>(when));
    Outline tree;
    LoadOutline(g.tree, tree);
    TextList index(listCollator);
    LoadViewerList("Index", g.index, index);
    {
      ViewerAhead ahead(tree, treeCollator, index);
      if (when == When::Never) continue;  // the destructor waits for every job
      if (when == When::AfterAllEnded)
        while (!ahead.NamesDone() || !ahead.SortDone() || !ahead.NodesDone()) std::this_thread::yield();
      // A follow may come before any click: it finishes the names itself.
      std::unique_ptr<TopicNodes> nodes = when == When::FollowFirst ? ahead.TakeNodes() : nullptr;
      ahead.FinishNames();
      if (!nodes) nodes = ahead.TakeNodes();
      ASSERT_TRUE(nodes);
      EXPECT_FALSE(ahead.TakeNodes());  // handed over once
      EXPECT_TRUE(index.NamesReady());
      for (const std::string& name : g.names)
        EXPECT_EQ(ClickAddress(index, name), ClickAddress(plainIndex, name)) << name;
      EXPECT_TRUE(tree.ApplySort(ahead.TakeSort(), treeCollator));
      ASSERT_EQ(tree.DepthFirst(), expectedTree.DepthFirst());
      // Ids are the file's in both trees: the same node for every page.
      int shown = 0;
      for (const std::string& page : pages) {
        const Outline::NodeId node = nodes->NodeFor(page, Outline::kNone);
        EXPECT_EQ(node, plainNodes.NodeFor(page, Outline::kNone)) << page;
        shown += node != Outline::kNone;
      }
      EXPECT_GT(shown, 100);
      // Taken once: a second take is an empty plan, and a sorted tree stays.
      EXPECT_FALSE(tree.ApplySort(ahead.TakeSort(), treeCollator));
      ahead.FinishNames();
    }
  }
}

TEST(NodeNamed, FirstInDepthFirstOrderUnderTheIndexCollator) {
  const Collator collator(Collator::Strength::Secondary, "ru_RU");
  Outline outline;
  LoadOutline("Video\r\n\tIntel\r\nCPU\r\n\tintel\r\n", outline);
  outline.SortSiblings(collator);  // CPU before Video: the order shown, not the file's, counts
  // Case is ignored, as the index's lookups ignore it; the first wins.
  EXPECT_EQ(outline.Text(NodeNamed(outline, collator, "INTEL")), "intel");
  EXPECT_EQ(outline.Parent(NodeNamed(outline, collator, "INTEL")), NodeNamed(outline, collator, "cpu"));
  EXPECT_EQ(NodeNamed(outline, collator, "AMD"), Outline::kNone);
  EXPECT_EQ(NodeNamed(Outline(), collator, "Video"), Outline::kNone);
}

}  // namespace
}  // namespace tv
