// Which encoding a CHM page is decoded with: BOM, meta charset, the book's
// language, UTF-8 validity, then the fallback.
#include <gtest/gtest.h>

#include <ostream>
#include <unicode/ucnv.h>

#include <string>

#include "PageEncoding.h"

namespace {

struct Case {
  const char* name;
  std::string bytes;
  std::uint32_t lcid;
  const char* expected;
};

const std::string kCp1251Text = "\xcf\xf0\xee\xf6\xe5\xf1\xf1\xee\xf0";  // "Процессор"
const std::string kUtf8Text = "\xd0\x9f\xd1\x80\xd0\xbe";                // "Про"

const Case kCases[] = {
    {"utf8_bom_beats_meta", "\xEF\xBB\xBF<meta charset=windows-1251>", 0x419, "UTF-8"},
    {"utf16le_bom", std::string("\xFF\xFE<\0h\0", 6), 0x419, "UTF-16LE"},
    {"utf16be_bom", std::string("\xFE\xFF\0<\0h", 6), 0, "UTF-16BE"},
    {"meta_charset", "<html><head><meta charset=\"windows-1251\">", 0x409, "windows-1251"},
    {"meta_charset_unquoted_upper", "<HEAD><META CHARSET=UTF-8></HEAD>", 0x419, "UTF-8"},
    {"http_equiv", "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=koi8-r\">",
     0x409, "KOI8-R"},
    {"http_equiv_after_content",
     "<meta content='text/html;charset=cp1251' http-equiv='content-type'>", 0x409,
     "windows-1251"},
    {"content_without_http_equiv_ignored", "<meta content=\"text/html; charset=koi8-r\">", 0x409,
     "windows-1252"},
    {"alias_normalised", "<meta charset=\"  utf8 \">", 0, "UTF-8"},
    {"latin1_as_browsers_read_it", "<meta charset=iso-8859-1>", 0x419, "windows-1252"},
    {"utf16_meta_means_utf8", "<meta charset=utf-16>", 0x419, "UTF-8"},
    {"unknown_label_passed_over", "<meta charset=bogus><meta charset=windows-1250>", 0x419,
     "windows-1250"},
    {"only_unknown_label_falls_to_lcid", "<meta charset=x-nonsense>", 0x419, "windows-1251"},
    {"meta_in_comment_ignored", "<!-- <meta charset=koi8-r> --><p>", 0x409, "windows-1252"},
    {"meta_in_attribute_ignored", "<a title='<meta charset=koi8-r>'>x</a>", 0x409,
     "windows-1252"},
    {"meta_beyond_scan_ignored", std::string(5000, ' ') + "<meta charset=koi8-r>", 0x409,
     "windows-1252"},
    {"charset_word_in_text_ignored", "<p>the charset is not declared</p>", 0x409, "windows-1252"},
    {"metadata_tag_is_not_meta", "<metadata charset=koi8-r>", 0x409, "windows-1252"},
    {"lcid_russian", "<p>" + kCp1251Text, 0x419, "windows-1251"},
    {"lcid_beats_utf8_validity", "<p>" + kUtf8Text, 0x409, "windows-1252"},
    {"lcid_polish", "<p>x", 0x415, "windows-1250"},
    {"no_lcid_valid_utf8", "<p>" + kUtf8Text, 0, "UTF-8"},
    {"no_lcid_ascii", "<p>plain", 0, "UTF-8"},
    {"no_lcid_not_utf8", "<p>" + kCp1251Text, 0, "windows-1251"},
    {"no_lcid_truncated_utf8", "<p>\xd0", 0, "windows-1251"},
};

// Rows print by name in test output.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class DetectHtmlEncodingTest : public testing::TestWithParam<Case> {};

TEST_P(DetectHtmlEncodingTest, Detects) {
  const Case& c = GetParam();
  const std::string got = tv::DetectHtmlEncoding(c.bytes, c.lcid);
  EXPECT_EQ(got, c.expected);
  UErrorCode err = U_ZERO_ERROR;
  UConverter* conv = ucnv_open(got.c_str(), &err);
  EXPECT_TRUE(U_SUCCESS(err)) << got;
  ucnv_close(conv);
}

INSTANTIATE_TEST_SUITE_P(Table, DetectHtmlEncodingTest, testing::ValuesIn(kCases),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
