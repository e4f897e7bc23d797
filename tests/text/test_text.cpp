// The small shared rules of text/: UTF-8 reading and its policy for bad
// bytes, ASCII case, byte order, file names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Ascii.h"
#include "ByteOrder.h"
#include "FileName.h"
#include "Hash.h"
#include "Utf8.h"

namespace {

// The value lies above U+10FFFF, the last code point, so it cannot be mistaken for a character
// that was read.
constexpr char32_t kBad = 0xFFFFFFFF;  // a byte NextUtf8 refuses

// NextUtf8 moves pos itself, past a refused byte as well; if it left pos in place on a refusal,
// this loop would not end.
std::vector<char32_t> Read(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t pos = 0; pos < text.size();) out.push_back(tv::NextUtf8(text, pos).value_or(kBad));
  return out;
}

TEST(NextUtf8, WellFormedSequencesAndOneStepPerBadByte) {
  const struct {
    const char* name;
    // A view made from a literal stops at the first NUL, so a row written this way cannot hold a
    // zero byte.
    std::string_view bytes;
    // One entry for each step of the reader. For ED A0 80 the lead ED is refused alone, then A0
    // and 80 are refused as continuations without a lead, which gives three kBad and not one.
    std::vector<char32_t> read;
  } cases[] = {
      {"ASCII", "aZ", {'a', 'Z'}},
      {"two to four bytes", "\xd0\x96\xe2\x82\xac\xf0\x9f\x98\x80", {0x416, 0x20AC, 0x1F600}},
      {"largest code point", "\xf4\x8f\xbf\xbf", {0x10FFFF}},
      {"lone continuation", "\x80" "a", {kBad, 'a'}},
      {"overlong slash", "\xc0\xaf", {kBad, kBad}},
      {"overlong three bytes", "\xe0\x80\xaf", {kBad, kBad, kBad}},
      {"surrogate", "\xed\xa0\x80", {kBad, kBad, kBad}},
      {"above U+10FFFF", "\xf4\x90\x80\x80", {kBad, kBad, kBad, kBad}},
      {"never a lead", "\xff\\", {kBad, '\\'}},
      // A lead byte never swallows the ASCII after it.
      {"lead before ASCII", "\xd0\\B", {kBad, '\\', 'B'}},
      {"cut short at the end", "a\xe2\x82", {'a', kBad, kBad}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Read(c.bytes), c.read);
    // The validity expected is derived from the row: a text is valid exactly when its reading
    // holds no kBad.
    EXPECT_EQ(tv::IsValidUtf8(c.bytes),
              std::find(c.read.begin(), c.read.end(), kBad) == c.read.end());
  }
  EXPECT_TRUE(tv::IsValidUtf8(""));
}

TEST(NextUtf8, WhatAppendUtf8WritesReadsBack) {
  // The values sit on both sides of each change in encoded length: 0x7F takes one byte and 0x80
  // two, 0x7FF two and 0x800 three, 0xFFFF three and 0x10000 four.
  for (const char32_t c : {char32_t{0}, char32_t{0x7F}, char32_t{0x80}, char32_t{0x7FF}, char32_t{0x800},
                           char32_t{0xFFFF}, char32_t{0x10000}, char32_t{0x10FFFF}}) {
    std::string bytes;
    tv::AppendUtf8(bytes, c);
    std::size_t pos = 0;
    EXPECT_EQ(tv::NextUtf8(bytes, pos), std::optional<char32_t>(c)) << std::hex << static_cast<std::uint32_t>(c);
    EXPECT_EQ(pos, bytes.size());
  }
}

TEST(Ascii, OnlyLatinLettersChangeCase) {
  // Windows-1251 and UTF-8 bytes of Cyrillic letters stay as they are.
  EXPECT_EQ(tv::LowerAscii("Intel \xC0\xDF \xD0\x96 [Z]"), "intel \xC0\xDF \xD0\x96 [z]");
  EXPECT_EQ(tv::UpperAscii("intel \xE0\xFF {a}"), "INTEL \xE0\xFF {A}");
  EXPECT_TRUE(tv::EqualNoCase("Tree", "TREE"));
  // In Windows-1251 these bytes are the capital and small form of one Cyrillic letter, yet they
  // compare unequal.
  EXPECT_FALSE(tv::EqualNoCase("\xC0", "\xE0"));
  EXPECT_FALSE(tv::EqualNoCase("Tree", "Trees"));
}

TEST(ByteOrder, LittleEndianFields) {
  // The last byte has its top bit set, so the same eight bytes read as a signed number are
  // negative.
  const unsigned char bytes[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0xF8};
  EXPECT_EQ(tv::Le16(bytes), 0x0201u);
  EXPECT_EQ(tv::Le32(bytes), 0x04030201u);
  EXPECT_EQ(tv::Le64(bytes), 0xF807060504030201ull);
  EXPECT_LT(tv::LeInt64(bytes), 0);
  const std::string_view view(reinterpret_cast<const char*>(bytes), sizeof bytes);
  // The second argument is a byte offset: bytes 6 and 7 are 07 F8, giving 0xF807, and the field
  // ends exactly where the view does.
  EXPECT_EQ(tv::Le16(view, 6), 0xF807u);
  EXPECT_EQ(tv::Le32(view, 4), 0xF8070605u);
}

TEST(Hash, Fnv1aOfKnownTexts) {
  // The published FNV-1a 64-bit values.
  EXPECT_EQ(tv::Fnv1a(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(tv::Fnv1a("a"), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(tv::HexFnv1a("a"), "af63dc4c8601ec8c");
  EXPECT_EQ(tv::HexFnv1a(""), "cbf29ce484222325");
}

TEST(FileName, PagesAndStems) {
  for (const char* page : {"/a.htm", "/B.HTML", "x.xhtml", "/s/y.SHTML"}) EXPECT_TRUE(tv::IsHtmlPage(page)) << page;
  for (const char* other : {"/a.css", "/a.htm.bak", "/htm", "/a.php"}) EXPECT_FALSE(tv::IsHtmlPage(other)) << other;
  const struct {
    const char* path;
    const char* stem;
  } stems[] = {
      {"lcl.chm", "lcl"},         {"/books/Lcl.CHM", "Lcl"}, {"books\\a.b.chm", "a.b"},
      {"/a/Page.htm", "Page"},    {"readme", "readme"},      {".chm", ""},
  };
  // Just the last extension goes, and a backslash separates folders too: books\a.b.chm gives a.b.
  // A name that is all extension gives an empty stem, where std::filesystem would keep .chm.
  for (const auto& s : stems) EXPECT_EQ(tv::FileStem(s.path), s.stem) << s.path;
}

}  // namespace
