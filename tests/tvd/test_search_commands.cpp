// tvd index and tvd search over search.chm, with the cache in a folder of
// the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "Catalogue.h"
#include "Harness.h"

namespace {

namespace fs = std::filesystem;
using tvdtest::RunTvd;

// TORVANE_BUILD_DIR has to be a string literal macro: it is joined to the path by literal
// concatenation.
const std::string kSearchChm = TORVANE_BUILD_DIR "/tests/fixtures/search.chm";

// gtest builds a new fixture object for each test, so a test may cut the book short, rewrite the
// catalogue or block the cache without affecting the next one.
class SearchCommands : public testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kSearchChm)) GTEST_SKIP() << "search.chm was not built";
    fs::copy_file(kSearchChm, dir.Path("search.chm"));
    tvdtest::WriteTextCatalogue(catalogue, "v1\n", "Процессоры=search.chm::/cp1251.htm\n", "Процессоры\n");
    const char* old = std::getenv("XDG_CACHE_HOME");
    // The value is copied because the setenv below may invalidate the pointer getenv returned. An
    // empty optional means the variable was unset, which TearDown restores differently from a
    // variable set to "".
    saved = old ? std::optional<std::string>(old) : std::nullopt;
    // The folder is only named here, not created; UnwritableCacheSearchesFromMemory relies on the
    // name still being free.
    setenv("XDG_CACHE_HOME", dir.Path("cache").c_str(), 1);
  }
  void TearDown() override {
    if (saved) {
      setenv("XDG_CACHE_HOME", saved->c_str(), 1);
    } else {
      unsetenv("XDG_CACHE_HOME");
    }
  }

  // Must stay declared before catalogue, whose initialiser calls dir.Path.
  tvdtest::TempDir dir;
  std::string catalogue = dir.Path("Main.tvd");
  std::optional<std::string> saved;
};

// Splits output into lines and lines into cells at tabs. Empty output gives no rows. An empty cell
// in the middle is kept, but one after a final tab is lost: "a\t\tb" gives three fields, "a\t"
// gives one.
std::vector<std::vector<std::string>> Rows(const std::string& out) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    std::istringstream cells(line);
    for (std::string f; std::getline(cells, f, '\t');) fields.push_back(f);
    rows.push_back(fields);
  }
  return rows;
}

TEST_F(SearchCommands, SearchPrintsScoreAddressTitleSnippet) {
  const auto r = RunTvd({"search", catalogue, "процессоры"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const auto rows = Rows(r.out);
  ASSERT_EQ(rows.size(), 1u) << r.out;
  ASSERT_EQ(rows[0].size(), 4u);
  EXPECT_EQ(rows[0][0], "100");
  EXPECT_EQ(rows[0][1], "ms-its:search.chm::/cp1251.htm");
  EXPECT_EQ(rows[0][2], "Процессоры");
  // The query and the bracketed word differ in their endings, so this also checks that another
  // form of the word is found and marked.
  EXPECT_NE(rows[0][3].find("[процессорах]"), std::string::npos) << rows[0][3];
  EXPECT_TRUE(fs::is_directory(dir.Path("cache/Quillfen/Torvane/search")));
}

TEST_F(SearchCommands, BestFirstAndLimit) {
  // "Память" is the title of koi8.htm; utf8.htm says "видеопамять" only.
  auto r = RunTvd({"search", catalogue, "памяти OR видеопамять"});
  ASSERT_EQ(r.code, 0) << r.err;
  const auto rows = Rows(r.out);
  ASSERT_EQ(rows.size(), 2u) << r.out;
  EXPECT_EQ(rows[0][1], "ms-its:search.chm::/koi8.htm");
  // Equal scores pass here; the address check above is what pins the order.
  EXPECT_GE(std::stoi(rows[0][0]), std::stoi(rows[1][0]));

  r = RunTvd({"search", catalogue, "памяти OR видеопамять", "--limit", "1"});
  EXPECT_EQ(Rows(r.out).size(), 1u);
}

TEST_F(SearchCommands, NothingFoundExitsOneWithNothingOnStdout) {
  // "--" lets a query begin with a dash, as for every tvd TEXT.
  for (const char* query : {"nosuchwordanywhere", "\"", "-процессоры", "OR"}) {
    const auto r = RunTvd({"search", catalogue, "--", query});
    // A lone quote, a lone exclusion and a bare operator end like a word that is not found, with
    // 1, not with the 2 of BadUsage.
    EXPECT_EQ(r.code, 1) << query;
    EXPECT_EQ(r.out, "") << query;
  }
}

TEST_F(SearchCommands, BadUsage) {
  // Only the first element spells out its type; the element type of the list is deduced from it.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"search", catalogue}, {"search", catalogue, "x", "--limit", "0"},
        {"search", catalogue, "x", "--limit", "ten"}, {"index"}, {"index", catalogue, "--fast"}}) {
    EXPECT_EQ(RunTvd(args).code, 2) << args.back();
  }
  const auto missing = RunTvd({"search", dir.Path("none.tvd"), "x"});
  // A catalogue that is not there is a failed run, not bad usage, hence 1 and not 2.
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.err.find("none.tvd"), std::string::npos) << missing.err;
}

TEST_F(SearchCommands, IndexPrintsASummaryAndRebuilds) {
  auto r = RunTvd({"index", catalogue});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "") << "no progress when stderr is no terminal";
  EXPECT_NE(r.out.find("books: 1\npages: 5\ntext: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nseconds: "), std::string::npos) << r.out;

  // The first run has already indexed the book, yet a rebuild must count all 5 pages again.
  r = RunTvd({"index", catalogue, "--rebuild"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("pages: 5\n"), std::string::npos) << r.out;
}

TEST_F(SearchCommands, MisspelledWordGetsOneSuggestionLine) {
  const auto r = RunTvd({"search", catalogue, "cardz"});
  EXPECT_EQ(r.code, 1);
  // rfind from position 0 can match only at the start, so this is a "begins with" test.
  EXPECT_EQ(r.out, "");
  // "card" or "cards": both are the book's words.
  EXPECT_EQ(r.err.rfind("tvd: did you mean: card", 0), 0u) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

// A damaged book: what cannot be read is named, and the exit says so.
TEST_F(SearchCommands, TruncatedBookIsNamedInTheSummary) {
  const auto size = fs::file_size(dir.Path("search.chm"));
  // Cuts the copy, not the shared fixture. Multiplying first keeps the integer division exact
  // enough: 1000 bytes become 750.
  fs::resize_file(dir.Path("search.chm"), size * 3 / 4);
  const auto r = RunTvd({"index", catalogue});
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  // Either outcome is accepted: the book opens and some pages fail, or it does not open at all.
  const bool named = r.out.find("pages not indexed: ") != std::string::npos ||
                     r.err.find("Cannot open \"search.chm\"") != std::string::npos;
  EXPECT_TRUE(named) << r.out << r.err;
}

TEST_F(SearchCommands, MissingBookIsNamed) {
  tvdtest::WriteTextCatalogue(catalogue, "v1\n", "A=search.chm::/cp1251.htm\nB=gone.chm::/x.htm\n", "A\nB\n");
  const auto r = RunTvd({"index", catalogue});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("tvd: Cannot open \"gone.chm\": no such file\n"), std::string::npos) << r.err;
  // The book that can be read is still indexed and counted, although the run exits with 1.
  EXPECT_NE(r.out.find("books: 1\n"), std::string::npos) << r.out;
}

TEST_F(SearchCommands, UnwritableCacheSearchesFromMemory) {
  // A plain file in the folder's place stops even root from creating folders below it, which
  // permission bits would not.
  tvdtest::WriteFile(dir.Path("cache"), "a file, not a folder");
  const auto r = RunTvd({"search", catalogue, "cards"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(Rows(r.out).size(), 1u);
  EXPECT_NE(r.err.find("in memory"), std::string::npos) << r.err;
}

// A lock still held after tvd's short wait is some program's that keeps the
// catalogue open; the words do not claim it is the viewer.
TEST_F(SearchCommands, HeldCatalogueIsSaidSoWithoutNamingAViewer) {
  // This run must come before the catalogue is held: it fills the cache that the search at the end
  // answers from.
  ASSERT_EQ(RunTvd({"index", catalogue}).code, 0);
  // Never read again, but it has to live to the end of the test to keep the catalogue open during
  // both later runs.
  const auto held = tv::Catalogue::Open(catalogue);
  auto r = RunTvd({"index", catalogue});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("another program holds it open"), std::string::npos) << r.err;

  // The search needs only what the index kept of the catalogue.
  r = RunTvd({"search", catalogue, "cards"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Rows(r.out).size(), 1u);
}

}  // namespace
