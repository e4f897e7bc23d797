// Node texts: one clean Windows-1251 line, every change counted.
#include <gtest/gtest.h>

#include <ostream>

#include "CatalogueText.h"
#include "Collation.h"

namespace {

// One table row: UTF-8 text goes through the converter, and the Windows-1251 result is turned back
// to UTF-8 for comparison, so expected values stay readable in the source.
struct Case {
  const char* name;
  const char* utf8;
  const char* expected;  // UTF-8 of the Windows-1251 result
  // Counts changed characters, not output letters: "Æon" gives "AEon" but counts 1. Trimmed spaces
  // count nothing, so "  \t x  " counts 1, for its tab.
  std::size_t replaced;
};

const Case kCases[] = {
    {"plain", "Pentium 4", "Pentium 4", 0},
    {"cyrillic_kept", "Процессоры Intel", "Процессоры Intel", 0},
    {"code_page_symbols_kept", "€ — № ©", "€ — № ©", 0},
    {"tab_and_breaks_become_spaces", "a\tb\r\nc", "a b  c", 3},
    {"leading_and_trailing_spaces_trimmed", "  \t x  ", "x", 1},
    {"equals_replaced", "operator=", "operator–", 1},
    {"latin_accent_transliterated", "Café", "Cafe", 1},
    {"decomposed_accent_is_one_character", "Cafe\xcc\x81", "Cafe", 1},
    {"greek_transliterated", "Ωmega", "Omega", 1},
    {"ligature_transliterated", "Æon", "AEon", 1},
    {"nothing_plain_becomes_question_mark", "a\xf0\x9f\x98\x80", "a?", 1},
    {"only_spaces", " \t ", "", 1},
};

// Rows print by name in test output.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class CatalogueTextTest : public testing::TestWithParam<Case> {};

TEST_P(CatalogueTextTest, Converts) {
  tv::CatalogueText converter;
  std::size_t replaced = 0;
  const std::string got = converter.Convert(GetParam().utf8, replaced);
  EXPECT_EQ(tv::Cp1251ToUtf8(got), GetParam().expected);
  EXPECT_EQ(replaced, GetParam().replaced);
}

// The row names become test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, CatalogueTextTest, testing::ValuesIn(kCases),
                         [](const auto& row) { return std::string(row.param.name); });

// The input must be longer than kMaxLength for the cut to show; "x" takes one byte, so size()
// counts characters.
TEST(CatalogueText, LongTextsAreCutToWhatTheFindScores) {
  tv::CatalogueText converter;
  std::size_t replaced = 0;
  EXPECT_EQ(converter.Convert(std::string(300, 'x'), replaced).size(), tv::CatalogueText::kMaxLength);
}

}  // namespace
