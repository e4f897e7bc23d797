// Table keys against ICU asked directly, as the word sort is defined: the
// texts without hyphens and apostrophes first, the full texts on a tie.
#include "Collation.h"

#include <gtest/gtest.h>
#include <unicode/ucnv.h>
#include <unicode/ucol.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace tv {
namespace {

int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

class Reference final {
 public:
  explicit Reference(const char* locale) {
    UErrorCode status = U_ZERO_ERROR;
    coll_ = ucol_open(locale, &status);
    const int32_t none = UCOL_REORDER_CODE_NONE;
    ucol_setReorderCodes(coll_, &none, 1, &status);
    ucol_setAttribute(coll_, UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
    ucol_setAttribute(coll_, UCOL_STRENGTH, UCOL_SECONDARY, &status);
    conv_ = ucnv_open("windows-1251", &status);
    EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  }
  ~Reference() {
    ucnv_close(conv_);
    ucol_close(coll_);
  }
  Reference(const Reference&) = delete;
  Reference& operator=(const Reference&) = delete;

  int Compare(const std::string& a, const std::string& b) {
    const int r = Raw(Strip(a), Strip(b));
    return r != 0 ? r : Raw(a, b);
  }

 private:
  static std::string Strip(std::string s) {
    std::erase_if(s, [](char c) { return c == '-' || c == '\''; });
    return s;
  }
  std::vector<UChar> U16(const std::string& s) {
    std::vector<UChar> out(s.size() + 1);
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = ucnv_toUChars(conv_, out.data(), static_cast<int32_t>(out.size()), s.data(),
                                    static_cast<int32_t>(s.size()), &status);
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  int Raw(const std::string& a, const std::string& b) {
    const std::vector<UChar> ua = U16(a), ub = U16(b);
    const UCollationResult r = ucol_strcoll(coll_, ua.data(), static_cast<int32_t>(ua.size()), ub.data(),
                                            static_cast<int32_t>(ub.size()));
    return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
  }

  UCollator* coll_ = nullptr;
  UConverter* conv_ = nullptr;
};

// Texts that tend to tie at the primary level, so that secondaries, marks,
// ignorable characters, expansions and contractions decide.
std::vector<std::string> Sample(unsigned seed, int count) {
  static const std::string kPieces[] = {
      "a", "A", "\xE0", "\xC0", "e", "\xE5", "\xC5", "\xB8", "\xA8", "\xE8", "\xE9", "\xC9", "\xB3", "\xBF",
      "\xF3", "\xA2", "-", "'", "\xAD", "\xA0", " ", "\x96", "\x97", "\xB9", "No", "\x85", "...", "\x99", "TM",
      "ch", "CH", "cH", "h", "aa", "Aa", "l\xB7", "L\xB7", "l", "\xB7", "\xE4", "o", "ss", "\xE6\xE5", "0", "1",
      "\xAB", "\xBB", "\"", "\x98", std::string(1, '\0'), "\x01"};
  std::mt19937 rng(seed);
  std::uniform_int_distribution<std::size_t> piece(0, std::size(kPieces) - 1);
  std::uniform_int_distribution<int> len(0, 6), any(0, 255), coin(0, 4);
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) {
    std::string s;
    for (int n = len(rng); n > 0; --n) {
      if (coin(rng) == 0) {
        s += static_cast<char>(any(rng));
      } else {
        s += kPieces[piece(rng)];
      }
    }
    out.push_back(std::move(s));
  }
  return out;
}

TEST(CollationTablesTest, AgreeWithIcuForEveryPair) {
  struct Case {
    const char* locale;
    bool tables;  // whether the table keys must be in use
  };
  // Czech ("ch") and Danish ("aa") contract two letters; Canadian French
  // sorts secondaries backwards, which the tables cannot express.
  const Case cases[] = {{"", true},      {"ru_RU", true},  {"en_US", true}, {"de_DE", true},
                        {"cs_CZ", true}, {"da_DK", true},  {"uk_UA", true}, {"fr_CA", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("locale '") + c.locale + "'");
    const Collator coll(Collator::Strength::Secondary, c.locale);
    EXPECT_EQ(coll.TableKeys(), c.tables);
    Reference ref(c.locale);
    const std::vector<std::string> texts = Sample(7, 700);
    std::vector<std::string> keys;
    for (const std::string& t : texts) keys.push_back(coll.SortKey(t));
    int mismatches = 0;
    for (std::size_t i = 0; i < texts.size(); ++i)
      for (std::size_t j = 0; j < texts.size(); ++j) {
        const int want = ref.Compare(texts[i], texts[j]);
        const int by_key = Sign(keys[i].compare(keys[j]));
        const int by_compare = coll.Compare(texts[i], texts[j]);
        if ((by_key != want || by_compare != want) && ++mismatches <= 5)
          ADD_FAILURE() << Cp1251ToUtf8(texts[i]) << " | " << Cp1251ToUtf8(texts[j]) << ": ICU " << want
                        << ", key " << by_key << ", Compare " << by_compare;
      }
    EXPECT_EQ(mismatches, 0);
  }
}

TEST(CollationTablesTest, TertiaryKeepsIcuKeys) {
  EXPECT_FALSE(Collator(Collator::Strength::Tertiary, "").TableKeys());
  EXPECT_FALSE(Collator(Collator::Strength::Tertiary, "ru_RU").TableKeys());
}

TEST(CollationTablesTest, AppendSortKeyAppends) {
  const Collator coll(Collator::Strength::Secondary, "ru_RU");
  std::string out = "prefix";
  coll.AppendSortKey("co-op", out);
  EXPECT_EQ(out, "prefix" + coll.SortKey("co-op"));
}

}  // namespace
}  // namespace tv

namespace tv {
namespace {

// Texts equal or nearly equal at the primary level, long and short, that
// differ in their secondaries at many places: the start, the end, around
// the lengths at which runs of common secondaries are cut, and in pairs. One
// group per length, each beginning with the unchanged text.
std::vector<std::vector<std::string>> SecondaryVariants() {
  const std::string cycle = "\xE5\xE8 \xE5\xE0";  // "еи еа"
  std::vector<std::vector<std::string>> groups;
  // Runs are cut every 60 commons before an accent and every 187 before
  // the end, with the code page's seven secondary weights.
  for (std::size_t len : {0, 1, 2, 3, 7, 16, 59, 60, 61, 62, 120, 121, 122, 123, 186, 187, 188, 189, 190, 250,
                          374, 375, 376, 377, 500}) {
    std::string base;
    for (std::size_t i = 0; i < len; ++i) base += cycle[i % cycle.size()];
    std::vector<std::string> out{base};
    std::vector<std::size_t> at = {0, 1, len / 3, len / 2, len - 1, len - 2, 59, 60, 61, 120, 121, 122,
                                   186, 187, 188, 189, 250, 374, 375};
    std::erase_if(at, [len](std::size_t p) { return p >= len; });
    std::mt19937 rng(static_cast<unsigned>(len));
    for (std::size_t p : at) {
      // One change at p: an accent (е -> ё, и -> й, а -> ä), capital yo,
      // no-break space, a soft hyphen or a hyphen put in.
      std::string s = base;
      const char c = s[p];
      s[p] = c == '\xE5' ? '\xB8' : c == '\xE8' ? '\xE9' : c == ' ' ? '\xA0' : '\xE4';
      out.push_back(s);
      if (c == '\xE5') out.push_back(base.substr(0, p) + '\xA8' + base.substr(p + 1));
      out.push_back(base.substr(0, p) + '\xAD' + base.substr(p));
      out.push_back(base.substr(0, p) + '-' + base.substr(p));
      // And a second accent further on.
      const std::size_t q = p + 1 + rng() % (len - p);
      if (q < len) {
        std::string t = s;
        t[q] = t[q] == '\xE5' ? '\xB8' : t[q] == '\xE8' ? '\xE9' : '\xB8';
        out.push_back(t);
      }
    }
    // Every character accented.
    std::string all = base;
    for (char& c : all) c = c == '\xE5' ? '\xB8' : c == '\xE8' ? '\xE9' : c;
    out.push_back(all);
    groups.push_back(std::move(out));
  }
  return groups;
}

TEST(CollationTablesTest, PackedSecondariesOrderAsIcu) {
  // Every pair within a group, and each text against the texts of the
  // group before (one length down).
  const std::vector<std::vector<std::string>> groups = SecondaryVariants();
  for (const char* locale : {"", "ru_RU"}) {
    SCOPED_TRACE(std::string("locale '") + locale + "'");
    const Collator coll(Collator::Strength::Secondary, locale);
    ASSERT_TRUE(coll.TableKeys());
    Reference ref(locale);
    int mismatches = 0;
    const auto check = [&](const std::string& a, const std::string& b) {
      const int want = ref.Compare(a, b);
      const int by_key = Sign(coll.SortKey(a).compare(coll.SortKey(b)));
      if (by_key != want && ++mismatches <= 5)
        ADD_FAILURE() << "lengths " << a.size() << " | " << b.size() << ": ICU " << want << ", key " << by_key
                      << "\n" << Cp1251ToUtf8(a) << "\n" << Cp1251ToUtf8(b);
    };
    for (std::size_t g = 0; g < groups.size(); ++g)
      for (const std::string& a : groups[g]) {
        for (const std::string& b : groups[g]) check(a, b);
        if (g > 0)
          for (const std::string& b : groups[g - 1]) check(a, b);
      }
    EXPECT_EQ(mismatches, 0);
  }
}

}  // namespace
}  // namespace tv
