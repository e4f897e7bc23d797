#include "Collation.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <latch>
#include <thread>
#include <vector>

namespace tv {
namespace {

using S = Collator::Strength;

std::string W(const char* utf8) { return Utf8ToCp1251(utf8); }

int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

struct PairCase {
  const char* name;
  S strength;
  const char* locale;
  const char* a;  // UTF-8
  const char* b;
  int expected;
};

TEST(CollationTest, OrdersAndEquatesPairs) {
  const PairCase cases[] = {
      // ucol_open(NULL) under C would give plain code order: "B" < "a".
      {"root ignores code order", S::Secondary, "", "a", "B", -1},
      {"case ignored", S::Secondary, "", "Intel", "INTEL", 0},
      {"cyrillic case ignored", S::Secondary, "ru", "ЁЖИК", "ёжик", 0},
      {"cyrillic yo case ignored", S::Secondary, "ru_RU", "Ё", "ё", 0},
      {"yo differs from ye by accent", S::Secondary, "ru", "е", "ё", -1},
      {"latin before cyrillic in ru", S::Secondary, "ru", "Zebra", "Азбука", -1},
      {"latin before cyrillic in root", S::Secondary, "", "zz", "а", -1},
      {"latin before cyrillic tertiary ru", S::Tertiary, "ru_RU", "Z", "а", -1},
      {"tertiary lower first", S::Tertiary, "", "a", "A", -1},
      {"tertiary upper after lower", S::Tertiary, "ru", "Ж", "ж", 1},
      {"tertiary case after letters", S::Tertiary, "", "A", "b", -1},
      {"hyphen ignored first", S::Secondary, "", "cooa", "co-op", -1},
      {"hyphen ignored first 2", S::Secondary, "", "co-op", "coopa", -1},
      {"hyphen breaks the tie", S::Secondary, "", "co-op", "coop", -1},
      {"apostrophe ignored first", S::Secondary, "", "itr", "it's", -1},
      {"apostrophe breaks the tie", S::Secondary, "", "its", "it's", 1},
      {"space is not ignorable", S::Secondary, "", "a b", "ab", -1},
      {"prefix first", S::Secondary, "", "cpu", "cpu1", -1},
      {"empty first", S::Secondary, "", "", "a", -1},
  };
  for (const PairCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Collator coll(c.strength, c.locale);
    const std::string a = W(c.a), b = W(c.b);
    EXPECT_EQ(coll.Compare(a, b), c.expected);
    EXPECT_EQ(coll.Compare(b, a), -c.expected);
    EXPECT_EQ(Sign(coll.SortKey(a).compare(coll.SortKey(b))), c.expected);
  }
}

// Every pair of a varied sample: the key order is the comparison's order.
TEST(CollationTest, SortKeysAgreeWithCompare) {
  std::vector<std::string> texts = {"",      "a",     "A",     "-",     "'",      "a-",    "-a",
                                    "co-op", "coop",  "Co-op", "co--op", "c'oop", "co op", "coop'",
                                    "b",     "B",     "ab",    "a-b",   "a'b",    "=",     "a=b"};
  for (const char* u : {"ёж", "Ёж", "еж", "Еж", "ё-ж", "Ж", "я", "Я", "«а»", "№1", "€"}) texts.push_back(W(u));
  texts.push_back(std::string("\xAD", 1));      // soft hyphen
  texts.push_back(std::string("a\x98z", 3));    // the byte the code page leaves undefined
  texts.push_back(std::string("a\0b", 3));
  for (S strength : {S::Secondary, S::Tertiary}) {
    for (const char* locale : {"", "ru_RU"}) {
      SCOPED_TRACE(std::string(locale) + (strength == S::Secondary ? " secondary" : " tertiary"));
      const Collator coll(strength, locale);
      for (const std::string& a : texts)
        for (const std::string& b : texts) {
          SCOPED_TRACE(Cp1251ToUtf8(a) + " | " + Cp1251ToUtf8(b));
          ASSERT_EQ(Sign(coll.SortKey(a).compare(coll.SortKey(b))), coll.Compare(a, b));
        }
    }
  }
}

class ScopedEnv final {
 public:
  explicit ScopedEnv(const char* name) : name_(name) {
    if (const char* v = std::getenv(name)) old_ = v;
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }
  void Set(const char* value) {
    if (value)
      setenv(name_, value, 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(CollationTest, EnvironmentLocale) {
  struct Case {
    const char* name;
    const char* lc_all;
    const char* lc_collate;
    const char* lang;
    const char* expected;
  };
  const Case cases[] = {
      {"nothing set", nullptr, nullptr, nullptr, ""},
      {"C", nullptr, nullptr, "C", ""},
      {"C.UTF-8", nullptr, nullptr, "C.UTF-8", ""},
      {"POSIX", "POSIX", nullptr, "ru_RU.UTF-8", ""},
      {"encoding cut", nullptr, nullptr, "ru_RU.UTF-8", "ru_RU"},
      {"encoding and modifier cut", nullptr, nullptr, "en_US.UTF-8@euro", "en_US"},
      {"modifier cut", nullptr, "de_DE@euro", nullptr, "de_DE"},
      {"LC_ALL wins", "ru_RU.CP1251", "en_US.UTF-8", "de_DE.UTF-8", "ru_RU"},
      {"LC_COLLATE before LANG", nullptr, "ru_RU.UTF-8", "en_US.UTF-8", "ru_RU"},
      {"empty means unset", "", "", "ru_RU.UTF-8", "ru_RU"},
  };
  ScopedEnv all("LC_ALL"), collate("LC_COLLATE"), lang("LANG");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    all.Set(c.lc_all);
    collate.Set(c.lc_collate);
    lang.Set(c.lang);
    EXPECT_EQ(Collator::EnvironmentLocale(), c.expected);
  }
  // The environment's collator under C still orders by letters, not codes.
  all.Set("C");
  const Collator coll(S::Secondary);
  EXPECT_EQ(coll.locale(), "");
  EXPECT_EQ(coll.Compare("B", "a"), 1);
}

TEST(CollationTest, Cp1251Conversion) {
  struct Case {
    const char* name;
    const char* utf8;
    std::string cp1251;
  };
  const Case cases[] = {
      {"ascii", "Intel-486", "Intel-486"},
      {"cyrillic", "Привет, Ёж!", "\xCF\xF0\xE8\xE2\xE5\xF2, \xA8\xE6!"},
      {"punctuation of the code page", "«№ 1 — €»", "\xAB\xB9 1 \x97 \x88\xBB"},
      {"soft hyphen", "a\xC2\xAD" "b", "a\xAD" "b"},
      {"missing from the code page", "ä漢", "??"},
      {"outside the BMP", "x\xF0\x9F\x98\x80y", "x?y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Utf8ToCp1251(c.utf8), c.cp1251);
    if (c.cp1251.find('?') == std::string::npos) {
      EXPECT_EQ(Cp1251ToUtf8(c.cp1251), c.utf8);
    }
  }
  EXPECT_EQ(Utf8ToCp1251("ab\xFF" "c"), "ab?c");  // malformed UTF-8
  // Every byte but the one undefined in the code page survives a round trip.
  for (int b = 1; b < 256; ++b) {
    if (b == 0x98) continue;
    const std::string one(1, static_cast<char>(b));
    EXPECT_EQ(Utf8ToCp1251(Cp1251ToUtf8(one)), one) << "byte " << b;
  }
}

TEST(CollationTest, SharedBySeveralThreads) {
  const Collator coll(S::Secondary, "ru_RU");
  std::vector<std::string> texts;
  for (int i = 0; i < 400; ++i)
    texts.push_back(W(i % 3 == 0 ? "Ёж-" : (i % 3 == 1 ? "ёжик" : "Co-op")) + std::to_string(i % 37));
  std::vector<std::string> expected_keys;
  for (const std::string& t : texts) expected_keys.push_back(coll.SortKey(t));
  std::vector<int> expected_cmp;
  for (std::size_t i = 0; i + 1 < texts.size(); ++i) expected_cmp.push_back(coll.Compare(texts[i], texts[i + 1]));

  std::vector<int> failures(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round)
        for (std::size_t i = 0; i + 1 < texts.size(); ++i) {
          if (coll.SortKey(texts[i]) != expected_keys[i]) ++failures[t];
          if (coll.Compare(texts[i], texts[i + 1]) != expected_cmp[i]) ++failures[t];
        }
    });
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

// The tables are made on first use: threads that all begin at once on a
// new collator (of a locale no other test here uses) get the keys a
// collator made afterwards gives.
TEST(CollationTest, FirstUseFromSeveralThreadsAtOnce) {
  std::vector<std::string> texts;
  for (int i = 0; i < 200; ++i) texts.push_back(W(i % 2 == 0 ? "Ёж-" : "Co-op") + std::to_string(i % 23));
  const Collator fresh(S::Secondary, "bg_BG");
  std::vector<std::vector<std::string>> keys(8);
  std::latch start(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (const std::string& text : texts) keys[t].push_back(fresh.SortKey(text));
    });
  for (std::thread& th : threads) th.join();
  const Collator later(S::Secondary, "bg_BG");
  EXPECT_EQ(later.TableKeys(), fresh.TableKeys());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string expected = later.SortKey(texts[i]);
    for (int t = 0; t < 8; ++t) EXPECT_EQ(keys[t][i], expected) << "thread " << t << ", text " << i;
  }
}

}  // namespace
}  // namespace tv
