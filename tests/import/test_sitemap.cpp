// Sitemap files as real ones are written: case, entities, settings objects,
// encodings. (Nesting quirks are whole chmcmd books in test_import.cpp.)
#include <gtest/gtest.h>

#include <ostream>

#include <string>

#include "Sitemap.h"

namespace {

// "level:name:local" per entry, "|" between.
std::string Dump(const std::vector<tv::SitemapEntry>& entries) {
  // An entry adds at least its level and two colons, so an empty result means that the vector had
  // no entries. The rows for the empty file and for garbage rest on this.
  std::string out;
  for (const auto& e : entries) {
    // After the first entry out is no longer empty, so the separator goes between entries and not
    // before the first.
    if (!out.empty()) out += '|';
    // Name and local are written even when empty, which is why a row such as "1:A:" ends in a
    // colon.
    out += std::to_string(e.level) + ':' + e.name + ':' + e.local;
    if (!e.merge.empty()) out += ":merge=" + e.merge;
    if (!e.keyword.empty()) out += ":keyword=" + e.keyword;
    if (!e.seeAlso.empty()) out += ":see-also=" + e.seeAlso;
    // The loop starts at 1 because the first local is already printed as e.local: locals 1.htm and
    // 2.htm give "1:Key:1.htm:+2.htm".
    if (e.locals.size() > 1)
      for (std::size_t i = 1; i < e.locals.size(); ++i) out += ":+" + e.locals[i];
  }
  return out;
}

struct Case {
  // Becomes the last part of the test's name, so it has to be unique and made of letters, digits
  // and underscores.
  const char* name;
  // Built from a plain literal, which ends at its first NUL; a row with a NUL inside would need an
  // explicit length.
  std::string bytes;
  std::uint32_t lcid;
  // Compared with the output of Dump byte for byte, so text outside ASCII stands here as UTF-8
  // whatever encoding the input has.
  const char* expected;
};

// A hex escape takes in each hex digit that follows it, so split the literal where such a digit
// comes next as text.
const Case kCases[] = {
    {"upper_and_lower_case_tags",
     "<ul><li><object TYPE='text/sitemap'><PARAM NAME='NAME' VALUE='A'><Param name='LOCAL' "
     "value='a.htm'></object></ul>",
     0, "1:A:a.htm"},
    {"entities_decoded",
     "<UL><LI><OBJECT type=\"text/sitemap\"><param name=\"Name\" value=\"R&amp;D &lt;1&gt; "
     "&eacute;&#1071;\"></OBJECT></UL>",
     0, "1:R&D <1> \xc3\xa9\xd0\xaf:"},
    {"site_properties_left_out",
     "<OBJECT type=\"text/site properties\"><param name=\"Name\" value=\"x\"></OBJECT>"
     "<UL><LI><OBJECT type=\"text/sitemap\"><param name=\"Name\" value=\"A\"></OBJECT></UL>",
     0, "1:A:"},
    {"first_name_and_local_win",
     "<UL><LI><OBJECT type=\"text/sitemap\"><param name=\"Name\" value=\"Key\"><param "
     "name=\"Name\" value=\"Topic\"><param name=\"Local\" value=\"1.htm\"><param name=\"Local\" "
     "value=\"2.htm\"></OBJECT></UL>",
     0, "1:Key:1.htm:+2.htm"},
    {"merge_and_see_also",
     "<UL><LI><OBJECT type=\"text/sitemap\"><param name=\"Merge\" value=\"b.chm::/b.hhc\">"
     "</OBJECT><LI><OBJECT type=\"text/sitemap\"><param name=\"Name\" value=\"K\"><param "
     "name=\"See Also\" value=\"L\"></OBJECT></UL>",
     0, "1:::merge=b.chm::/b.hhc|1:K::see-also=L"},
    // The keyword in a Keyword param, each Name a page's title (Microsoft's
    // compiler writes this form too).
    {"keyword_param",
     "<UL><LI><OBJECT type=\"text/sitemap\"><param name=\"Keyword\" value=\"security\"><param "
     "name=\"Name\" value=\"Tool\"><param name=\"Local\" value=\"t.htm\"><param name=\"Name\" "
     "value=\"Files\"><param name=\"Local\" value=\"f.htm\"></OBJECT></UL>",
     0, "1:Tool:t.htm:keyword=security:+f.htm"},
    // A keyword's sub-keywords in a UL inside its OBJECT.
    {"ul_inside_object",
     "<UL><LI><OBJECT type=\"text/sitemap\"><param name=\"Name\" value=\"files\"><UL><LI>"
     "<OBJECT type=\"text/sitemap\"><param name=\"Name\" value=\"inserting\"><param "
     "name=\"Local\" value=\"i.htm\"></OBJECT></UL></OBJECT><LI><OBJECT type=\"text/sitemap\">"
     "<param name=\"Name\" value=\"next\"></OBJECT></UL>",
     0, "1:files:|2:inserting:i.htm|1:next:"},
    {"lcid_code_page_without_charset",
     "<UL><LI><OBJECT type=\"text/sitemap\"><param name=\"Name\" value=\"\xdf\xe4\xf0\xee\">"
     "</OBJECT></UL>",
     0x419, "1:\xd0\xaf\xd0\xb4\xd1\x80\xd0\xbe:"},
    {"meta_charset_beats_lcid",
     "<HEAD><meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1251\">"
     "</HEAD><UL><LI><OBJECT type=\"text/sitemap\"><param name=\"Name\" value=\"\xdf\"></OBJECT>"
     "</UL>",
     0x409, "1:\xd0\xaf:"},
    {"utf8_bom_and_a_meta_that_lies",
     "\xEF\xBB\xBF<HEAD><meta charset=\"windows-1251\"></HEAD><UL><LI><OBJECT "
     "type=\"text/sitemap\"><param name=\"Name\" value=\"\xd0\xaf\"></OBJECT></UL>",
     0x419, "1:\xd0\xaf:"},
    {"empty_file", "", 0, ""},
    {"not_html_at_all", "\x01\x02\x03 garbage <<<>>> </UL></UL>", 0, ""},
};

// Rows print by name in test output.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ParseSitemapTest : public testing::TestWithParam<Case> {};

TEST_P(ParseSitemapTest, Entries) {
  // Capturing starts before the parse, as anything printed earlier would be missed.
  testing::internal::CaptureStderr();
  const std::string got = Dump(tv::ParseSitemap(GetParam().bytes, GetParam().lcid));
  // Reading the captured text also ends the capture, so a failure message printed from here on
  // reaches the real stderr.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "libxml2 must stay quiet";
  EXPECT_EQ(got, GetParam().expected);
}

// The lambda replaces the default numbering with the row's name, so one row can be picked with a
// test filter.
INSTANTIATE_TEST_SUITE_P(Table, ParseSitemapTest, testing::ValuesIn(kCases),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
