// Importing chmcmd books: the tree each nesting quirk gives, texts, unique
// names, index values, version lines, reports; and lcl.chm, a real book.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <cstdlib>
#include <map>

#include "BookImport.h"
#include "ChmArchive.h"
#include "Collation.h"
#include "Sitemap.h"
#include "TempFolder.h"
#include "TextList.h"
#include "RealBooks.h"

namespace fs = std::filesystem;

namespace {

const std::string kFixtures = TORVANE_BUILD_DIR "/tests/fixtures";
const std::string kLcl = tvtest::kLcl.path;

std::string Fixture(const std::string& name) { return kFixtures + "/" + name + ".chm"; }

std::string Lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += tv::Cp1251ToUtf8(l) + '\n';
  return out;
}

tv::ImportResult Import(std::vector<std::string> books, const tv::TextList* taken = nullptr,
                        std::string version = {}) {
  static const tv::Collator collator(tv::Collator::Strength::Secondary, "");
  tv::ImportOptions options;
  options.books = std::move(books);
  options.baseDir = kFixtures;
  options.taken = taken;
  options.version = std::move(version);
  return tv::ImportBooks(options, collator);
}

class NestingTest : public testing::TestWithParam<const char*> {};

TEST_P(NestingTest, GivesTheSameTree) {
  const std::string book = std::string("nest_") + GetParam();
  const tv::ImportResult r = Import({Fixture(book)});
  EXPECT_EQ(Lines(r.tree), std::string("Nesting ") + GetParam() +
                               "\n\tAlpha\n\t\tBeta\n\t\t\tEpsilon\n\t\tGamma\n\tDelta\n");
  ASSERT_EQ(r.books.size(), 1u);
  EXPECT_EQ(r.books[0].topics, 5u);
  EXPECT_EQ(r.books[0].keywords, 0u);
  EXPECT_EQ(Lines(r.version), "Nesting " + std::string(GetParam()) + " (" + book + ".chm)\n");
}

INSTANTIATE_TEST_SUITE_P(Quirks, NestingTest,
                         testing::Values("ul_in_li", "ul_after_li", "ul_per_child", "li_unclosed",
                                         "extra_ul_end", "object_unclosed", "level_jump"));

TEST(Import, TwoBooksTextsNamesAndValues) {
  const tv::ImportResult r = Import({Fixture("ru1251"), Fixture("utf8bom")});
  EXPECT_EQ(Lines(r.tree),
            "utf8bom\n"                                   // no title: the file name
            "\t€uro AEon\n"                               // BOM beats the English language id
            "\tOmega\n"
            "\tВторая страница\n"
            "\tПамять\n"
            "\tПредметный указатель (utf8bom)\n"          // the first book has that name
            "\t\tПамять (Предметный указатель (utf8bom))\n"
            "Справочник процессоров\n"
            "\tПредметный указатель\n"
            "\t\tintel (Предметный указатель)\n"          // the topic Intel came first
            "\t\tTButton\n"
            "\t\t\tCreate\n"
            "\t\tTForm\n"
            "\t\t\tCREATE (TForm)\n"                      // case does not make texts differ
            "\t\tЯдро\n"
            "\tПроцессоры\n"
            "\t\ta–b\n"
            "\t\tCafe & бар\n"                            // entities decoded, é made plain
            "\t\tIntel\n"
            "\t\t\tCore\n"
            "\t\t\tPentium 4\n"                           // the TAB became a space
            "\t\tВидео\n"
            "\t\tПробелы\n");                             // trimmed
  std::map<std::string, std::string> values;
  for (const std::string& line : r.index) {
    const std::string u = tv::Cp1251ToUtf8(line);
    values[u.substr(0, u.find('='))] = u.substr(u.find('=') + 1);
  }
  EXPECT_EQ(values.size(), r.tree.size());
  EXPECT_EQ(values["Справочник процессоров"], "ru1251.chm::/index.htm");  // default topic
  EXPECT_EQ(values["Intel"], "ru1251.chm::/p4.htm#cache");   // folder: first descendant
  EXPECT_EQ(values["Core"], "ru1251.chm::/sub/core.htm");    // backslash
  EXPECT_EQ(values["Cafe & бар"], "ru1251.chm::/eq.htm");    // leading "/"
  EXPECT_EQ(values["Видео"], "video.chm::/gf.htm");          // another book, beside
  EXPECT_EQ(values["TButton"], "ru1251.chm::/p4.htm");       // the first of its topics
  EXPECT_EQ(values["Предметный указатель"], "ru1251.chm::/sub/core.htm");
  EXPECT_EQ(values["€uro AEon"], "utf8bom.chm::/mem.htm#x");
  // "Страница%202.htm": the page's name decoded, written back as ASCII.
  EXPECT_EQ(values["Вторая страница"],
            "utf8bom.chm::/%D0%A1%D1%82%D1%80%D0%B0%D0%BD%D0%B8%D1%86%D0%B0 2.htm");
  EXPECT_EQ(Lines(r.version), "Справочник процессоров (ru1251.chm)\nutf8bom (utf8bom.chm)\n");

  ASSERT_EQ(r.books.size(), 2u);
  const tv::BookReport& ru = r.books[0];
  EXPECT_EQ(ru.title, "Справочник процессоров");
  EXPECT_EQ(ru.topics, 10u);
  EXPECT_EQ(ru.keywords, 7u);
  EXPECT_EQ(ru.renamed, 2u);
  EXPECT_EQ(ru.replaced, 3u);  // TAB, "=", "é"
  EXPECT_EQ(ru.missing, 1u);
  EXPECT_EQ(ru.dropped, 3u);   // the web link, the missing page, the See Also keyword
  ASSERT_EQ(ru.warnings.size(), 1u);
  EXPECT_NE(ru.warnings[0].find("missing.htm"), std::string::npos);
  EXPECT_EQ(tv::SummaryLine(ru),
            "ru1251.chm: 10 topics, 7 keywords, 2 texts renamed, 3 characters replaced, 1 missing "
            "pages, 3 entries without a page left out");
}

// A Merge entry brings in the other book's contents where it stands, its
// pages named through that book; one whose book is not beside is reported.
// The book's own contents file is in a folder.
TEST(Import, MergeEntriesInPlace) {
  const tv::ImportResult r = Import({Fixture("merged")});
  EXPECT_EQ(Lines(r.tree),
            "Merged books\n\tHome\n\t\tAlpha\n\t\t\tBeta\n\t\t\t\tEpsilon\n\t\t\tGamma\n"
            "\t\tDelta\n\tInner\n");
  // The contents file sits in /toc/: a Local missing at the root is looked
  // for beside it.
  EXPECT_NE(std::find(r.index.begin(), r.index.end(), "Inner=merged.chm::/toc/inner.htm"),
            r.index.end());
  EXPECT_NE(std::find(r.index.begin(), r.index.end(), "Epsilon=nest_ul_in_li.chm::/e.htm"),
            r.index.end());
  ASSERT_EQ(r.books[0].warnings.size(), 1u);
  EXPECT_NE(r.books[0].warnings[0].find("absent.chm"), std::string::npos);
}

TEST(Import, TakenNamesAndOneVersionLine) {
  static const tv::Collator collator(tv::Collator::Strength::Secondary, "");
  tv::TextList taken(collator);
  taken.Add("ALPHA=other.chm::/x.htm");
  taken.Add("Nesting ul_in_li=other.chm::/y.htm");
  taken.Add("no equals sign");
  const tv::ImportResult r =
      Import({Fixture("nest_ul_in_li")}, &taken, tv::Utf8ToCp1251("Пакет 1.0"));
  EXPECT_EQ(Lines(r.tree),
            "Nesting ul_in_li (2)\n"
            "\tAlpha (Nesting ul_in_li (2))\n\t\tBeta\n\t\t\tEpsilon\n\t\tGamma\n\tDelta\n");
  EXPECT_EQ(Lines(r.version), "Пакет 1.0\n");
  EXPECT_EQ(r.books[0].renamed, 2u);
}

TEST(Import, BookWithoutContentsOrIndexIsItsTitleAlone) {
  const tv::ImportResult r = Import({Fixture("video")});
  EXPECT_EQ(Lines(r.tree), "Video fixtures\n");
  EXPECT_EQ(Lines(r.index), "Video fixtures=video.chm::/gf.htm\n");
  ASSERT_EQ(r.books[0].warnings.size(), 1u);
  EXPECT_NE(r.books[0].warnings[0].find("no contents and no index"), std::string::npos);
}

// A contents file nesting a level per entry: the tree stops deepening at
// 64, so a hostile book cannot have it walked ever deeper.
TEST(Import, NestingStopsAtSixtyFourLevels) {
  std::string hhc = "<HTML><BODY>";
  for (int i = 0; i < 100; ++i)
    hhc += "<UL><LI><OBJECT type=\"text/sitemap\"><param name=\"Name\" value=\"n" +
           std::to_string(i) + "\"><param name=\"Local\" value=\"a.htm\"></OBJECT>";
  const auto entries = tv::ParseSitemap(hhc, 0);
  ASSERT_FALSE(entries.empty());
  const fs::path dir = fs::temp_directory_path() / "torvane-import-deep";
  fs::create_directories(dir / "src");
  {
    std::FILE* f = std::fopen((dir / "src/deep.hhc").c_str(), "wb");
    std::fwrite(hhc.data(), 1, hhc.size(), f);
    std::fclose(f);
    f = std::fopen((dir / "src/a.htm").c_str(), "wb");
    std::fputs("<html><body>a</body></html>", f);
    std::fclose(f);
    f = std::fopen((dir / "src/deep.hhp").c_str(), "wb");
    std::fputs("[OPTIONS]\nCompiled file=deep.chm\nContents file=deep.hhc\nTitle=Deep\n\n"
               "[FILES]\na.htm\n", f);
    std::fclose(f);
  }
  const std::string compile = "cd '" + (dir / "src").string() +
                              "' && chmcmd --no-html-scan --verbosity 0 deep.hhp >/dev/null 2>&1";
  if (std::system(compile.c_str()) != 0 || !fs::exists(dir / "src/deep.chm")) {
    fs::remove_all(dir);
    GTEST_SKIP() << "chmcmd could not compile the deep book";
  }
  const tv::ImportResult r = Import({(dir / "src/deep.chm").string()});
  std::size_t deepest = 0;
  for (const std::string& line : r.tree) deepest = std::max(deepest, line.find_first_not_of('\t'));
  EXPECT_EQ(deepest, 64u);
  EXPECT_EQ(r.tree.size(), entries.size() + 1);
  fs::remove_all(dir);
}

// Locals naming another book read as the view reads the address: the
// book found as written, decoded or in another case (beside this one), the
// page path decoded; the value names the file as it is.
TEST(Import, LocalsNamingAnotherBook) {
  tvtest::TempFolder work("torvane-import-links");
  fs::copy_file(Fixture("links"), work.Path("links.chm"));
  fs::copy_file(Fixture("utf8bom"), work.Path("x y.chm"));
  static const tv::Collator collator(tv::Collator::Strength::Secondary, "");
  tv::ImportOptions options;
  options.books = {work.Path("links.chm")};
  options.baseDir = work.Path();
  const tv::ImportResult r = tv::ImportBooks(options, collator);
  std::map<std::string, std::string> values;
  for (const std::string& line : r.index) values[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);

  const std::string kPage2 = "/%D0%A1%D1%82%D1%80%D0%B0%D0%BD%D0%B8%D1%86%D0%B0 2.htm";
  const std::pair<const char*, std::string> cases[] = {
      {"As written", "x y.chm::/mem.htm"},
      {"Book encoded", "x y.chm::/omega.htm"},
      {"Book in another case", "x y.chm::/mem.htm"},
      {"No slash", "x y.chm::/omega.htm"},
      {"Page encoded", "x y.chm::" + kPage2 + "#top"},
      {"Fragment encoded", "x y.chm::/mem.htm#a b"},
      {"Missing book", ""},
      {"Missing page", ""},
      {"Own page", "links.chm::/home.htm"},
  };
  for (const auto& [name, value] : cases) {
    SCOPED_TRACE(name);
    const auto it = values.find(name);
    if (value.empty()) {
      EXPECT_EQ(it, values.end()) << "left out";
      continue;
    }
    ASSERT_NE(it, values.end());
    EXPECT_EQ(it->second, value);
  }
  ASSERT_EQ(r.books.size(), 1u);
  EXPECT_EQ(r.books[0].missing, 2u);
}

TEST(Import, DamagedBookIsAnError) {
  const fs::path bad = fs::temp_directory_path() / "torvane-import-bad.chm";
  {
    std::FILE* f = std::fopen(bad.c_str(), "wb");
    std::fputs("ITSF but not really a CHM file", f);
    std::fclose(f);
  }
  EXPECT_THROW(Import({bad.string()}), tv::ChmError);
  EXPECT_THROW(Import({kFixtures + "/no-such-book.chm"}), tv::ChmError);
  EXPECT_THROW(tv::BookVersionLine(bad.string(), "bad.chm"), tv::ChmError);
  fs::remove(bad);
}

// The add-pack window's preview line is the line the import writes: the
// title, else the file's name, else "Без названия".
TEST(Import, VersionLineOfOneBook) {
  tvtest::TempFolder work("torvane-import-version");
  const struct {
    const char* fixture;
    const char* file;
    const char* line;
  } cases[] = {
      {"ru1251", "ru1251.chm", "Справочник процессоров (ru1251.chm)"},
      {"utf8bom", "utf8bom.chm", "utf8bom (utf8bom.chm)"},
      {"utf8bom", ".chm", "Без названия (.chm)"},
  };
  static const tv::Collator collator(tv::Collator::Strength::Secondary, "");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = work.Path(c.file);
    fs::copy_file(Fixture(c.fixture), path, fs::copy_options::overwrite_existing);
    EXPECT_EQ(tv::Cp1251ToUtf8(tv::BookVersionLine(path, c.file)), c.line);
    tv::ImportOptions options;
    options.books = {path};
    options.baseDir = work.Path();
    EXPECT_EQ(Lines(tv::ImportBooks(options, collator).version), std::string(c.line) + "\n");
  }
  EXPECT_EQ(tv::BookNameFrom(Fixture("ru1251"), kFixtures + "/sub"), "../ru1251.chm");
  EXPECT_EQ(tv::BookNameFrom(Fixture("ru1251"), kFixtures), "ru1251.chm");
}

// lcl.chm: 3,193 contents entries, 46,078 keywords, 39 Locals naming pages
// the book lacks. Every node must reach a page the book holds.
TEST(Import, LclEveryNodeFindsItsPage) {
  ASSERT_EQ(tvtest::Missing(tvtest::kLcl), "");
  static const tv::Collator collator(tv::Collator::Strength::Secondary, "");
  tv::ImportOptions options;
  options.books = {kLcl};
  options.baseDir = fs::path(kLcl).parent_path().string();
  const tv::ImportResult r = tv::ImportBooks(options, collator);
  ASSERT_EQ(r.books.size(), 1u);
  EXPECT_EQ(r.books[0].topics, 3193u);
  EXPECT_EQ(r.books[0].keywords, 46078u);
  EXPECT_EQ(r.books[0].missing, 39u);
  EXPECT_EQ(r.index.size(), r.tree.size());
  const auto archive = tv::ChmArchive::Open(kLcl);
  std::size_t checked = 0;
  for (const std::string& line : r.index) {
    const std::size_t eq = line.find('=');
    ASSERT_NE(eq, std::string::npos);
    std::string value = line.substr(eq + 1);
    ASSERT_EQ(value.rfind("lcl.chm::/", 0), 0u) << value;
    std::string page = value.substr(9);
    page = page.substr(0, page.find('#'));
    EXPECT_TRUE(archive->Contains(page)) << tv::Cp1251ToUtf8(line);
    ++checked;
  }
  EXPECT_EQ(checked, r.tree.size());
}

}  // namespace
