#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "Find.h"

namespace tv {
namespace {

// The scoring written out plainly: an unbounded explicit stack, every run
// length counted from scratch, optionally keeping single-character pairs
// and taking the left remainder first, and the peak number of pending pairs
// recorded.
struct Reference {
  bool dropSingles = true;
  bool rightFirst = true;
  std::size_t peak = 0;

  int operator()(const std::string& a, const std::string& b) {
    peak = 0;
    const int la = static_cast<int>(a.size()), lb = static_cast<int>(b.size());
    if (la == 0 || lb == 0 || la > 255 || lb > 255) return 0;
    struct Pair {
      int a1, b1, a2, b2;
    };
    std::vector<Pair> stack{{0, la - 1, 0, lb - 1}};
    peak = 1;
    int total = 0;
    while (!stack.empty()) {
      const Pair r = stack.back();
      stack.pop_back();
      int best = 0, bp = 0, bq = 0;
      for (int p = r.a1; p <= r.b1 - best; ++p) {
        for (int q = r.a2; q <= r.b2 - best;) {
          int n = 0;
          while (p + n <= r.b1 && q + n <= r.b2 && a[p + n] == b[q + n]) ++n;
          if (n > best) {
            best = n;
            bp = p;
            bq = q;
          }
          q += n > 0 ? n : 1;
        }
      }
      if (best == 0) continue;
      total += 2 * best;
      std::vector<Pair> children;
      if (bp > r.a1 && bq > r.a2 && !(dropSingles && bp - 1 == r.a1 && bq - 1 == r.a2)) {
        children.push_back({r.a1, bp - 1, r.a2, bq - 1});
      }
      if (bp + best - 1 < r.b1 && bq + best - 1 < r.b2 &&
          !(dropSingles && bp + best == r.b1 && bq + best == r.b2)) {
        children.push_back({bp + best, r.b1, bq + best, r.b2});
      }
      if (!rightFirst) std::reverse(children.begin(), children.end());
      for (const Pair& c : children) stack.push_back(c);
      peak = std::max(peak, stack.size());
    }
    return ((total * 1000) / (la + lb) + 5) / 10;
  }
};

TEST(SimilarityPercent, Examples) {
  const std::string max(255, 'A');
  const std::string over(256, 'A');
  struct Case {
    const char* name;
    std::string a, b;
    int expected;
  } cases[] = {
      {"identical", "INTEL", "INTEL", 100},
      {"word inside", "INTEL PENTIUM", "PENTIUM", 70},
      {"prefix", "PENTIUM 4", "PENTIUM", 88},
      {"middle differs", "ABC", "ADC", 67},
      {"scattered", "A1B2C", "A3B4C", 60},
      {"repeats", "AABA", "AAABA", 89},
      {"one missing", "GEFORCE", "GFORCE", 92},
      {"skip inside a run", "ABAAB", "AAAB", 44},
      {"first of equal runs wins", "ACBA", "CA", 33},
      {"order matters", "ABCA", "BA", 33},
      {"order matters, swapped", "BA", "ABCA", 67},
      {"nothing shared", "ABC", "XYZ", 0},
      {"case is exact", "pentium", "PENTIUM", 0},
      {"bytes above 127", "\xcf\xd0\xce", "\xcf\xd0\xce", 100},
      {"prefix of a longer text", "AB", "ABCDEFGH", 40},
      {"half a percent rounds up", "A" + std::string(199, 'X'), "A" + std::string(199, 'Y'), 1},
      {"255 characters", max, max, 100},
      {"256 characters", over, over, 0},
      {"256 against short", over, "A", 0},
      {"empty first", "", "A", 0},
      {"empty second", "A", "", 0},
      {"both empty", "", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SimilarityPercent(c.a, c.b), c.expected);
    EXPECT_EQ(Reference{}(c.a, c.b), c.expected);
  }
}

TEST(SimilarityPercent, AgreesWithThePlainAlgorithmOnRandomTexts) {
  std::mt19937 rng(20240611);
  for (const char* alphabet : {"AB", "ABC", "ABCDE "}) {
    const std::string letters(alphabet);
    std::uniform_int_distribution<std::size_t> letter(0, letters.size() - 1);
    std::uniform_int_distribution<int> length(0, 14);
    for (int round = 0; round < 20000; ++round) {
      std::string a(length(rng), ' '), b(length(rng), ' ');
      for (char& ch : a) ch = letters[letter(rng)];
      for (char& ch : b) ch = letters[letter(rng)];
      const int plain = Reference{}(a, b);
      ASSERT_EQ(SimilarityPercent(a, b), plain) << '"' << a << "\" \"" << b << '"';
      // Neither the order of the remainders nor dropping single-character
      // pairs may change the score.
      ASSERT_EQ((Reference{false, false}(a, b)), plain) << '"' << a << "\" \"" << b << '"';
    }
  }
}

std::string Repeat(const std::string& unit, std::size_t length) {
  std::string out;
  while (out.size() < length) out += unit;
  out.resize(length);
  return out;
}

// Texts of 255 characters that keep many pairs pending at once.
TEST(SimilarityPercent, DeepSplitsStayWithinThePendingStore) {
  std::string staggeredA, staggeredB;
  for (int i = 0; staggeredA.size() < 255; ++i) {
    staggeredA += i % 2 == 0 ? "XXM" : "XM";
    staggeredB += i % 2 == 0 ? "YM" : "YYM";
  }
  staggeredA.resize(255);
  staggeredB.resize(255);
  std::mt19937 rng(7);
  std::string randomA(255, ' '), randomB(255, ' ');
  for (char& c : randomA) c = "ABCDEFGHIJ"[rng() % 10];
  for (char& c : randomB) c = "ABCDEFGHIJ"[rng() % 10];
  struct Case {
    const char* name;
    std::string a, b;
    std::size_t atLeast;  // pending pairs the plain algorithm reaches
  } cases[] = {
      {"staggered single matches", staggeredA, staggeredB, 100},
      {"staggered, swapped", staggeredB, staggeredA, 100},
      {"thirds", Repeat("XXM", 255), Repeat("YM", 255), 80},
      {"alternating", Repeat("AB", 255), Repeat("BA", 255), 1},
      {"alternating against runs", Repeat("AB", 255), Repeat("AABB", 255), 1},
      {"random over ten letters", randomA, randomB, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reference plain;
    const int expected = plain(c.a, c.b);
    EXPECT_GE(plain.peak, c.atLeast);
    EXPECT_LE(plain.peak, kSimilarityPendingPairs);
    EXPECT_EQ(SimilarityPercent(c.a, c.b), expected);
  }
}

}  // namespace
}  // namespace tv
