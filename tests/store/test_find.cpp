#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Find.h"
#include "PlainAlgorithms.h"
#include "StoreError.h"

namespace tv {
namespace {

using plain::FindScan;

std::vector<std::string_view> Views(const std::vector<std::string>& texts) {
  return {texts.begin(), texts.end()};
}

TEST(FindBest, Choices) {
  const std::string longNode(256, 'P');
  struct Case {
    const char* name;
    std::vector<std::string> nodes;
    std::string search;
    int score;
    std::size_t index;
  } cases[] = {
      {"lower-case search finds its word", {"CPU", "Video", "Pentium"}, "pentium", 100, 2},
      {"node text is upper-cased too", {"AMD", "pentium 4"}, "PENTIUM", 88, 1},
      // Only ASCII letters change case: a lower-case Cyrillic word does not
      // meet the same word in upper case, so every node scores 0.
      {"Cyrillic case stays", {"CPU", "\xcf\xd0\xce\xd6"}, "\xef\xf0\xee\xf6", 0, 0},
      {"Cyrillic exact", {"CPU", "\xef\xf0\xee\xf6"}, "\xef\xf0\xee\xf6", 100, 1},
      {"earliest of equal scores", {"XYZ", "ABD", "ABE", "ABF"}, "ABC", 67, 1},
      {"later must be strictly higher", {"ABD", "ABCD", "ABC"}, "ABC", 100, 2},
      {"node 0 scores first", {"ABD", "ABE"}, "ABC", 67, 0},
      {"empty search picks the first node", {"CPU", "Video"}, "", 0, 0},
      {"search of 256 characters", {"CPU", std::string(256, 'A')}, std::string(256, 'A'), 0, 0},
      {"node of 256 characters scores 0", {"Q", longNode, "P"}, "P", 100, 2},
      {"empty node text", {"", "A"}, "A", 100, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (unsigned threads : {1u, 4u}) {
      const FindChoice got = FindBest(Views(c.nodes), c.search, threads);
      EXPECT_EQ(got.score, c.score);
      EXPECT_EQ(got.index, c.index);
    }
  }
}

TEST(FindBest, EmptyOutlineIsAnInvalidIndex) {
  try {
    FindBest({}, "CPU");
    FAIL() << "no error";
  } catch (const StoreError& e) {
    EXPECT_EQ(e.kind(), StoreError::Kind::InvalidIndex);
    EXPECT_STREQ(e.what(), "Invalid index");
  }
}

// Many nodes over few letters give many equal scores; the best ones are
// placed in several chunks of work and at their edges, so a wrong tie rule,
// a wrong skip or a wrong combination of the parts picks another node.
TEST(FindBest, AgreesWithThePlainScan) {
  std::mt19937 rng(42);
  auto randomText = [&](std::size_t minLen, std::size_t maxLen) {
    std::string s(minLen + rng() % (maxLen - minLen + 1), ' ');
    for (char& c : s) c = "abcAB -"[rng() % 7];
    return s;
  };
  struct Case {
    const char* name;
    std::size_t count;
    std::string search;
    std::vector<std::size_t> plantedAt;  // nodes set to the search text itself
  } cases[] = {
      {"random ties only", 40000, "abcab", {}},
      {"one perfect match late", 40000, "ABCAB", {39999}},
      {"perfect matches in several chunks", 40000, "abcab", {30000, 8192, 8191, 20000}},
      {"perfect match at the very start", 20000, "abcab", {0, 10}},
      {"few nodes", 5, "abc", {}},
      {"long search", 30000, std::string(40, 'a') + "bcb", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> nodes;
    nodes.reserve(c.count);
    for (std::size_t i = 0; i < c.count; ++i) nodes.push_back(randomText(1, 12));
    for (std::size_t at : c.plantedAt) nodes[at] = UpperAscii(c.search);
    const std::vector<std::string_view> views = Views(nodes);
    const FindChoice plain = FindScan(views, c.search);
    for (unsigned threads : {1u, 2u, 7u, 0u}) {
      SCOPED_TRACE(threads);
      const FindChoice got = FindBest(views, c.search, threads);
      EXPECT_EQ(got.score, plain.score);
      EXPECT_EQ(got.index, plain.index);
    }
  }
}

// Scores that rise through the list: each part of the work sees a best that
// a later part beats, and equal bests recur in later parts.
TEST(FindBest, RisingAndRepeatedBests) {
  std::vector<std::string> nodes;
  const std::string search = "ABCDEFGHIJ";
  for (int i = 0; i < 60000; ++i) {
    const std::size_t prefix = static_cast<std::size_t>((i / 5000) % 10) + 1;  // 1..10 letters
    nodes.push_back(search.substr(0, prefix) + (i % 2 == 0 ? "x" : "yz"));
  }
  const std::vector<std::string_view> views = Views(nodes);
  const FindChoice plain = FindScan(views, search);
  for (unsigned threads : {1u, 3u, 0u}) {
    const FindChoice got = FindBest(views, search, threads);
    EXPECT_EQ(got.score, plain.score);
    EXPECT_EQ(got.index, plain.index);
  }
}

}  // namespace
}  // namespace tv
