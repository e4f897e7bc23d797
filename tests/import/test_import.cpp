// Importing chmcmd books: the tree each nesting quirk gives, texts, unique
// names, index values, version lines, reports; and lcl.chm, a real book.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>

#include "AsUser.h"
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

// Compiles a book with chmcmd in folder from files (name, text) and the
// extra [OPTIONS] lines; the book's path, or empty when chmcmd fails.
std::string CompileBook(const std::string& folder, const std::string& name,
                        const std::vector<std::pair<std::string, std::string>>& files,
                        const std::string& options) {
  std::string list;
  for (const auto& [file, text] : files) {
    std::ofstream(folder + "/" + file, std::ios::binary) << text;
    list += file + "\n";
  }
  std::ofstream(folder + "/" + name + ".hhp", std::ios::binary)
      << "[OPTIONS]\nCompiled file=" << name << ".chm\n" << options << "\n[FILES]\n" << list;
  const std::string compile = "cd '" + folder + "' && chmcmd --no-html-scan --verbosity 0 " + name +
                              ".hhp >/dev/null 2>&1";
  const std::string book = folder + "/" + name + ".chm";
  return std::system(compile.c_str()) == 0 && fs::exists(book) ? book : std::string();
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

// Keywords are index lines, not nodes: one per page, "parent, child" for a
// sub-keyword, a See Also one naming its target's pages; one that a node of
// its text and page already gives adds nothing, one of a node's text and
// another page is renamed.
TEST(Import, TwoBooksTextsNamesAndValues) {
  const tv::ImportResult r = Import({Fixture("ru1251"), Fixture("utf8bom")});
  EXPECT_EQ(Lines(r.tree),
            "utf8bom\n"                                   // no title: the file name
            "\t€uro AEon\n"                               // BOM beats the English language id
            "\tOmega\n"
            "\tВторая страница\n"
            "\tПамять\n"
            "Справочник процессоров\n"
            "\tПроцессоры\n"
            "\t\ta–b\n"
            "\t\tCafe & бар\n"                            // entities decoded, é made plain
            "\t\tIntel\n"
            "\t\t\tCore\n"
            "\t\t\tPentium 4\n"                           // the TAB became a space
            "\t\tВидео\n"
            "\t\tПробелы\n");                             // trimmed
  std::multimap<std::string, std::string> values;
  for (const std::string& line : r.index) {
    const std::string u = tv::Cp1251ToUtf8(line);
    values.emplace(u.substr(0, u.find('=')), u.substr(u.find('=') + 1));
  }
  auto valuesOf = [&](const std::string& name) {
    std::string all;
    for (auto [it, end] = values.equal_range(name); it != end; ++it)
      all += (all.empty() ? "" : " ") + it->second;
    return all;
  };
  const std::pair<const char*, const char*> cases[] = {
      {"Справочник процессоров", "ru1251.chm::/index.htm"},  // default topic
      // A folder shows the page of the book's keyword of its text ("intel"),
      // which then adds no line.
      {"Intel", "ru1251.chm::/p4.htm"},
      {"intel", ""},
      {"Core", "ru1251.chm::/sub/core.htm"},  // backslash
      {"Cafe & бар", "ru1251.chm::/eq.htm"},  // leading "/"
      {"Видео", "video.chm::/gf.htm"},        // another book, beside
      {"€uro AEon", "utf8bom.chm::/mem.htm#x"},
      // "Страница%202.htm": the page's name decoded, written back as ASCII.
      {"Вторая страница",
       "utf8bom.chm::/%D0%A1%D1%82%D1%80%D0%B0%D0%BD%D0%B8%D1%86%D0%B0 2.htm"},
      {"TButton", "ru1251.chm::/p4.htm ru1251.chm::/eq.htm"},  // a keyword of two pages
      {"TButton, Create", "ru1251.chm::/p4.htm#create"},
      {"TForm, CREATE", "ru1251.chm::/index.htm#create"},
      {"Ядро", "ru1251.chm::/sub/core.htm"},
      {"См. также", "ru1251.chm::/sub/core.htm"},  // See Also "Ядро"
      {"Память", "utf8bom.chm::/mem.htm"},          // the node's page
      {"Память (2)", "utf8bom.chm::/omega.htm"},    // the keyword of another page
      {"Предметный указатель", ""},
  };
  for (const auto& [name, value] : cases) {
    SCOPED_TRACE(name);
    std::string got = valuesOf(name);
    // Order of a keyword's lines is the list's, not the book's.
    if (std::string(name) == "TButton" && got == "ru1251.chm::/eq.htm ru1251.chm::/p4.htm")
      got = "ru1251.chm::/p4.htm ru1251.chm::/eq.htm";
    EXPECT_EQ(got, value);
  }
  EXPECT_EQ(Lines(r.version), "Справочник процессоров (ru1251.chm)\nutf8bom (utf8bom.chm)\n");

  ASSERT_EQ(r.books.size(), 2u);
  EXPECT_TRUE(r.failures.empty());
  const tv::BookReport& ru = r.books[0];
  EXPECT_EQ(ru.title, "Справочник процессоров");
  EXPECT_EQ(ru.topics, 10u);
  EXPECT_EQ(ru.keywords, 7u);
  EXPECT_EQ(ru.renamed, 0u);
  EXPECT_EQ(ru.replaced, 3u);  // TAB, "=", "é"
  EXPECT_EQ(ru.missing, 1u);
  EXPECT_EQ(ru.dropped, 2u);   // the web link, the missing page
  ASSERT_EQ(ru.warnings.size(), 1u);
  EXPECT_NE(ru.warnings[0].find("missing.htm"), std::string::npos);
  EXPECT_EQ(tv::SummaryLine(ru),
            "ru1251.chm: 10 topics, 7 keywords, 0 texts renamed, 3 characters replaced, 1 missing "
            "pages, 2 entries without a page left out");
  EXPECT_EQ(r.books[1].renamed, 0u);
  EXPECT_EQ(r.books[1].keywordsRenamed, 1u);  // "Память (2)"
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
  // Renamed after the book's own title, the ancestor the main's Alpha lacks.
  EXPECT_EQ(Lines(r.tree),
            "Nesting ul_in_li (2)\n"
            "\tAlpha (Nesting ul_in_li)\n\t\tBeta\n\t\t\tEpsilon\n\t\tGamma\n\tDelta\n");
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
  tvtest::TempFolder work("torvane-import-deep");
  const std::string book = CompileBook(work.Path(), "deep",
                                       {{"deep.hhc", hhc}, {"a.htm", "<html><body>a</body></html>"}},
                                       "Contents file=deep.hhc\nTitle=Deep\n");
  if (book.empty()) GTEST_SKIP() << "chmcmd could not compile the deep book";
  const tv::ImportResult r = Import({book});
  std::size_t deepest = 0;
  for (const std::string& line : r.tree) deepest = std::max(deepest, line.find_first_not_of('\t'));
  EXPECT_EQ(deepest, 64u);
  EXPECT_EQ(r.tree.size(), entries.size() + 1);
}

// A book with no page at all would give its title an index line without a
// value, which check rejects: it is a book that cannot be imported.
TEST(Import, BookWithoutPagesIsAFailure) {
  tvtest::TempFolder work("torvane-import-nopages");
  const std::string book = CompileBook(work.Path(), "empty", {{"notes.txt", "no pages here"}},
                                       "Title=Empty\n");
  if (book.empty()) GTEST_SKIP() << "chmcmd could not compile the book";
  const tv::ImportResult r = Import({book, Fixture("video")});
  ASSERT_EQ(r.failures.size(), 1u);
  EXPECT_EQ(r.failures[0].reason, "no pages");
  EXPECT_EQ(Lines(r.version), "Video fixtures (video.chm)\n");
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

// Renames read like the book: only texts two pages would share change, after
// the nearest ancestor that tells them apart, a number last; siblings of one
// text and page are one node; quotes round the title go, and a first entry
// repeating the title is the title.
TEST(Import, NaturalNames) {
  const tv::ImportResult r = Import({Fixture("names")});
  EXPECT_EQ(Lines(r.tree),
            "Names Book\n"
            "\tCreate\n"
            "\tCreate (2)\n"  // siblings: no ancestor tells them apart
            "\tRoutines\n"
            "\t\tTCDGroupBox\n"  // a folder: the page of the node of its text
            "\t\t\tCaption\n"   // the same page: the same text
            "\tTCDGroupBox\n"
            "\t\tProperties\n"
            "\t\t\tCaption\n"
            "\t\t\tHint\n"
            "\tTCDPageControl\n"
            "\t\tProperties (TCDPageControl)\n"
            "\t\t\tCaption (TCDPageControl)\n"
            "\t\t\tHint\n");
  ASSERT_EQ(r.books.size(), 1u);
  EXPECT_EQ(r.books[0].renamed, 3u);
  EXPECT_EQ(r.books[0].keywordsRenamed, 0u);  // "Caption" is the renamed node's line
  std::vector<std::string> index;
  for (const std::string& line : r.index) index.push_back(tv::Cp1251ToUtf8(line));
  std::sort(index.begin(), index.end());
  const std::vector<std::string> expected = {
      "Caption (TCDPageControl)=names.chm::/caption2.htm",  // the keyword is the node's line
      "Caption=names.chm::/caption1.htm",
      "Create (2)=names.chm::/create2.htm",
      "Create=names.chm::/create1.htm",
      "Hint=names.chm::/hint.htm",
      "Names Book=names.chm::/home.htm",
      "Properties (TCDPageControl)=names.chm::/caption2.htm",
      "Properties=names.chm::/caption1.htm",
      "Routines=names.chm::/create2.htm",  // the book's keyword of that text
      "See files=names.chm::/page.htm",    // See Also "files, inserting"
      "TCDGroupBox=names.chm::/group.htm",
      "TCDPageControl=names.chm::/page.htm",
      "files, inserting=names.chm::/page.htm",  // a UL inside its parent's OBJECT
      "files=names.chm::/page.htm",             // no page: its sub-keyword's
  };
  EXPECT_EQ(index, expected);
}

// A batch reads past the books it cannot read, each named with the reason
// in words; strict makes the first one fail the whole import.
TEST(Import, BadBooksAreListedAndTheOthersImported) {
  tvtest::TempFolder work("torvane-import-bad");
  fs::copy_file(Fixture("video"), work.Path("video.chm"));
  {
    std::ifstream in(Fixture("ru1251"), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream(work.Path("cut.chm"), std::ios::binary) << bytes.substr(0, 4315);
    std::ofstream(work.Path("text.chm"), std::ios::binary) << "This is not a compiled help file.";
  }
  fs::create_symlink("loop2.chm", work.Path("loop1.chm"));
  fs::create_symlink("loop1.chm", work.Path("loop2.chm"));
  static const tv::Collator collator(tv::Collator::Strength::Secondary, "");
  tv::ImportOptions options;
  options.baseDir = work.Path();
  options.books = {work.Path("cut.chm"), work.Path("video.chm"), work.Path("text.chm"),
                   work.Path("none.chm"), work.Path("loop1.chm"), work.Path("video.chm")};
  std::vector<std::size_t> progress;
  options.progress = [&](std::size_t done) { progress.push_back(done); };
  const tv::ImportResult r = tv::ImportBooks(options, collator);
  ASSERT_EQ(r.books.size(), 1u);
  EXPECT_EQ(r.books[0].book, "video.chm");
  EXPECT_EQ(Lines(r.version), "Video fixtures (video.chm)\n");
  EXPECT_EQ(progress, (std::vector<std::size_t>{1, 2, 3, 4, 5, 6}));
  std::string failures;
  for (const tv::BookFailure& f : r.failures)
    failures += fs::path(f.path).filename().string() + ": " + f.reason + "\n";
  EXPECT_EQ(failures,
            "cut.chm: truncated at byte 4315\n"
            "text.chm: not a CHM file\n"
            "none.chm: no such file\n"
            "loop1.chm: Too many levels of symbolic links\n"
            "video.chm: given twice\n");

  // Root reads any file: the permission case runs as a user.
  fs::copy_file(Fixture("video"), work.Path("closed.chm"));
  fs::permissions(work.Path("closed.chm"), fs::perms::none);
  options.books = {work.Path("closed.chm")};
  EXPECT_EQ(tvtest::RunAsUser({work.path().string()},
                              [&]() -> std::string {
                                const tv::ImportResult closed = tv::ImportBooks(options, collator);
                                if (closed.failures.size() != 1)
                                  return std::to_string(closed.failures.size()) + " failures";
                                return closed.failures[0].reason;
                              }),
            "permission denied");
  options.books = {work.Path("text.chm")};

  options.strict = true;
  EXPECT_THROW(tv::ImportBooks(options, collator), tv::ChmError);
  EXPECT_THROW(tv::BookVersionLine(work.Path("text.chm"), "text.chm"), tv::ChmError);
}

// A book given through a link is named as the link, which is the file the
// viewer will open beside the catalogue.
TEST(Import, SymlinkedBookKeepsTheGivenName) {
  tvtest::TempFolder work("torvane-import-link");
  fs::create_directory(work.Path("store"));
  fs::copy_file(Fixture("video"), work.Path("store/real-name.chm"));
  fs::create_symlink("store/real-name.chm", work.Path("video.chm"));
  const tv::ImportResult r = Import({work.Path("video.chm")});
  static const tv::Collator collator(tv::Collator::Strength::Secondary, "");
  tv::ImportOptions options;
  options.baseDir = work.Path();
  options.books = {work.Path("video.chm")};
  const tv::ImportResult linked = tv::ImportBooks(options, collator);
  ASSERT_EQ(linked.books.size(), 1u);
  EXPECT_EQ(linked.books[0].book, "video.chm");
  EXPECT_EQ(Lines(linked.index), "Video fixtures=video.chm::/gf.htm\n");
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

// Books Microsoft's compiler wrote: the keywords read are as many as its
// compiled keyword index holds (the count in the
// header of /$WWKeywordLinks/BTree), both forms of entry (the keyword as the
// first Name, or in a Keyword param) and repeated entries counted once.
TEST(Import, KeywordCountsMatchTheCompiledIndex) {
  const std::string shelf = std::string(tvtest::kSharedBooks) + "/";
  if (!fs::is_directory(shelf)) GTEST_SKIP() << "the shared sample books are not on this machine";
  static const tv::Collator collator(tv::Collator::Strength::Secondary, "");
  // DotZLib.chm's keyword file is empty: its keywords are the pages' own,
  // read from the compiled index itself.
  for (const char* name :
       {"7-zip.chm", "PowerCollections.chm", "admin.chm", "IMJPCLE.CHM", "DotZLib.chm"}) {
    SCOPED_TRACE(name);
    const std::string path = shelf + name;
    const auto btree = tv::ChmArchive::Open(path)->Read("/$WWKeywordLinks/BTree");
    ASSERT_TRUE(btree && btree->size() > 0x30);
    const auto* p = reinterpret_cast<const unsigned char*>(btree->data());
    const std::size_t compiled = p[0x2c] | p[0x2d] << 8 | p[0x2e] << 16 | std::size_t(p[0x2f]) << 24;
    tv::ImportOptions options;
    options.books = {path};
    options.baseDir = shelf;
    const tv::ImportResult r = tv::ImportBooks(options, collator);
    ASSERT_EQ(r.books.size(), 1u);
    EXPECT_EQ(r.books[0].keywords, compiled);
  }
}

// lcl.chm: 3,193 contents entries, 45,893 keywords (46,078 entries, which
// Free Pascal's compiler all keeps, repeats included), 39 Locals naming pages
// the book lacks. Every line must reach a page the book holds; the root is
// the title without its quotes.
TEST(Import, LclEveryLineFindsItsPage) {
  ASSERT_EQ(tvtest::Missing(tvtest::kLcl), "");
  static const tv::Collator collator(tv::Collator::Strength::Secondary, "");
  tv::ImportOptions options;
  options.books = {kLcl};
  options.baseDir = fs::path(kLcl).parent_path().string();
  const tv::ImportResult r = tv::ImportBooks(options, collator);
  ASSERT_EQ(r.books.size(), 1u);
  EXPECT_EQ(r.books[0].topics, 3193u);
  EXPECT_EQ(r.books[0].keywords, 45893u);
  EXPECT_EQ(r.books[0].missing, 39u);
  ASSERT_FALSE(r.tree.empty());
  EXPECT_EQ(r.tree.front(), "(LCL) Lazarus Component Library");
  EXPECT_GT(r.index.size(), r.tree.size());
  const auto archive = tv::ChmArchive::Open(kLcl);
  for (const std::string& line : r.index) {
    const std::size_t eq = line.find('=');
    ASSERT_NE(eq, std::string::npos);
    std::string value = line.substr(eq + 1);
    ASSERT_EQ(value.rfind("lcl.chm::/", 0), 0u) << value;
    std::string page = value.substr(9);
    page = page.substr(0, page.find('#'));
    EXPECT_TRUE(archive->Contains(page)) << tv::Cp1251ToUtf8(line);
  }
}

}  // namespace

// The contents without the keywords (how a book opened for reading shows
// its tree early): the tree of the whole import, but where a folder takes
// the page of a keyword of its text, which lcl.chm's units in «Routines, by
// Unit» do (the preview renames them after their folder instead); only the
// nodes' lines, no keyword's.
TEST(Import, ContentsWithoutKeywords) {
  ASSERT_EQ(tvtest::Missing(tvtest::kLcl), "");
  static const tv::Collator collator(tv::Collator::Strength::Secondary, "");
  struct Case {
    std::vector<std::string> books;
    std::size_t foldersRenamed;  // preview lines whose text differs
  };
  const std::vector<Case> cases = {{{Fixture("ru1251"), Fixture("utf8bom")}, 0}, {{kLcl}, 59}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.books.front());
    tv::ImportOptions options;
    options.books = c.books;
    options.baseDir = fs::path(c.books.front()).parent_path().string();
    const tv::ImportResult whole = tv::ImportBooks(options, collator);
    options.keywords = false;
    const tv::ImportResult preview = tv::ImportBooks(options, collator);
    EXPECT_EQ(preview.version, whole.version);
    ASSERT_EQ(preview.tree.size(), whole.tree.size());
    std::size_t differ = 0;
    for (std::size_t i = 0; i < whole.tree.size(); ++i) {
      const auto depth = [](const std::string& line) { return line.find_first_not_of('\t'); };
      EXPECT_EQ(depth(preview.tree[i]), depth(whole.tree[i])) << i;
      if (preview.tree[i] != whole.tree[i]) ++differ;
    }
    EXPECT_EQ(differ, c.foldersRenamed);
    ASSERT_EQ(preview.books.size(), whole.books.size());
    std::size_t nodeLines = 0;
    for (std::size_t i = 0; i < whole.books.size(); ++i) {
      EXPECT_EQ(preview.books[i].keywords, 0u);
      EXPECT_EQ(preview.books[i].topics, whole.books[i].topics);
    }
    for (const std::string& line : preview.index) {
      const std::string text = line.substr(0, line.find('='));
      nodeLines += std::count_if(preview.tree.begin(), preview.tree.end(), [&](const std::string& node) {
        return node.substr(node.find_first_not_of('\t')) == text;
      }) > 0;
    }
    EXPECT_EQ(nodeLines, preview.index.size());  // every line is a node's
    EXPECT_LT(preview.index.size(), whole.index.size());
  }
}

// The pack in memory is the file WritePack writes.
TEST(Import, PackBytesAreThePackFile) {
  static const tv::Collator collator(tv::Collator::Strength::Secondary, "");
  const tv::ImportResult r = Import({Fixture("ru1251"), Fixture("utf8bom")});
  const tvtest::TempFolder folder;
  const std::string path = folder.Path("pack.tvd");
  tv::WritePack(r, path, collator);
  std::ifstream in(path, std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(tv::PackBytes(r, path, collator), file);
}
