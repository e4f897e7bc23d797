// The keyword index the viewer lists: each name once, in the list's order,
// and the jump to the first name that begins with what was typed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CodePage.h"
#include "Collation.h"
#include "KeywordIndex.h"
#include "TextList.h"
#include "ViewerCatalogue.h"

namespace tv {
namespace {

const Collator& ListCollator() {
  static const Collator collator(Collator::Strength::Secondary, "ru_RU");
  return collator;
}

TextList Load(const std::vector<std::string>& utf8Lines) {
  std::string bytes;
  for (const std::string& line : utf8Lines) bytes += Utf8ToCp1251(line) + "\r\n";
  TextList list(ListCollator());
  LoadViewerList("Index", bytes, list);
  return list;
}

std::vector<std::string> Texts(const KeywordIndex& keywords) {
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < keywords.Size(); ++i) texts.push_back(Cp1251ToUtf8(keywords.Text(i)));
  return texts;
}

TEST(KeywordIndex, EachNameOnceInListOrderWithItsValues) {
  const TextList list = Load({"Video=v.chm::/1.htm", "cpu=c.chm::/a.htm", "CPU=c.chm::/b.htm",
                              "Audio=a.chm::/x.htm", "cpu=c.chm::/a.htm", "Пустой=", "видео=r.chm::/v.htm"});
  const KeywordIndex keywords(list);
  EXPECT_EQ(Texts(keywords), (std::vector<std::string>{"Audio", "cpu", "Video", "видео", "Пустой"}));
  const std::vector<std::string_view> cpu = keywords.Values(1);
  ASSERT_EQ(cpu.size(), 2u);
  EXPECT_EQ(cpu[0], "c.chm::/a.htm");
  EXPECT_EQ(cpu[1], "c.chm::/b.htm");
  EXPECT_TRUE(keywords.Values(4).empty());
}

TEST(KeywordIndex, JumpFindsTheFirstTextBeginningSoIgnoringCase) {
  const TextList list = Load({"Audio=1", "CPU=2", "CPU cache=3", "Cooler=4", "Video=5", "Видеокарта=6",
                              "видеопамять=7", "Ёмкость=8", "Жёсткий диск=9"});
  const KeywordIndex keywords(list);
  struct Row {
    const char* name;
    const char* typed;
    const char* expected;  // nullptr: past the end
  };
  const Row rows[] = {
      {"empty is the top", "", "Audio"},
      {"exact", "Cooler", "Cooler"},
      // "CPU cache=" sorts before "CPU=": the space before the "=".
      {"lower case, first of two in list order", "cpu", "CPU cache"},
      {"the longer one", "cpu c", "CPU cache"},
      {"Cyrillic upper for lower", "ВИДЕОП", "видеопамять"},
      {"Cyrillic lower for upper", "видеок", "Видеокарта"},
      {"no such text: where it would sort", "Bus", "Cooler"},
      {"past the end", "Яблоко", nullptr},
      {"yo", "ёмк", "Ёмкость"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::size_t at = keywords.Jump(Utf8ToCp1251(row.typed));
    if (!row.expected) {
      EXPECT_EQ(at, keywords.Size());
      continue;
    }
    ASSERT_LT(at, keywords.Size());
    EXPECT_EQ(Cp1251ToUtf8(keywords.Text(at)), row.expected);
  }
}

TEST(KeywordIndex, EmptyIndex) {
  const TextList list = Load({});
  const KeywordIndex keywords(list);
  EXPECT_EQ(keywords.Size(), 0u);
  EXPECT_EQ(keywords.Jump("a"), 0u);
}

}  // namespace
}  // namespace tv
