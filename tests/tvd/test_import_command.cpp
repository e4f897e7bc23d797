// import: CHM books into a pack from the shell, the errors that leave OUT
// alone, and what check then says about the pack and a merge of it.
#include <gtest/gtest.h>

#include <filesystem>

#include "Harness.h"
#include "RealBooks.h"

namespace tvdtest {
namespace {

namespace fs = std::filesystem;

// Imports compiled help books into a pack and follows the pack through lookup, list, check and
// merge. The small books are copied from the build's fixtures into a fresh directory for each
// test, beside the path where the pack will go, because the addresses in a pack are relative to
// it. Reports of what was imported are expected on standard output, warnings and errors on
// standard error. An import can fail for one book and still write the pack, so tests look at the
// exit code and the output file separately.
const std::string kFixtures = TORVANE_BUILD_DIR "/tests/fixtures";
// Only the path; the test of this book passes the tvtest object itself to Missing.
const std::string kLcl = tvtest::kLcl.path;

struct Books {
  TempDir dir;
  // Built from dir, so dir must stay declared before it: members are initialized in order of
  // declaration. The file does not exist until a test or an import writes it.
  std::string out = dir.Path("pack.tvd");
  Books() {
    for (const char* name : {"ru1251", "utf8bom", "video", "nest_li_unclosed"})
      fs::copy_file(kFixtures + "/" + name + ".chm", dir.Path(std::string(name) + ".chm"));
  }
};

TEST(TvdImport, WritesAPackThatChecksCleanAndMerges) {
  Books b;
  const Result r = RunTvd({"import", b.out, b.dir.Path("ru1251.chm"), b.dir.Path("utf8bom.chm")});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "ru1251.chm: 10 topics, 7 keywords, 0 texts renamed, 3 characters replaced, 1 missing "
            "pages, 2 entries without a page left out\n"
            "utf8bom.chm: 4 topics, 1 keywords, 0 texts and 1 keywords renamed, 2 characters "
            "replaced, 0 missing "
            "pages\n");
  // A page the contents name but the book lacks is only a warning; the exit code stays 0.
  EXPECT_EQ(r.err, "tvd: warning: ru1251.chm: no page \"missing.htm\" for \"Нет страницы\"\n");
  const Result check = RunTvd({"check", b.out});
  EXPECT_EQ(check.code, 0) << check.out;
  EXPECT_EQ(RunTvd({"lookup", b.out, "intel"}).out, "ms-its:ru1251.chm::/p4.htm\n");
  // The fragment after the page name must survive the import, or the click would land at the top
  // of the page.
  EXPECT_EQ(RunTvd({"lookup", b.out, "TButton, Create"}).out, "ms-its:ru1251.chm::/p4.htm#create\n");

  // Merged into a main catalogue, the pack's texts avoid the main's names.
  const std::string main = b.dir.Path("Main.tvd");
  // The main holds Alpha, and so does the book imported next. With --against the pack's own
  // becomes "Alpha (Nesting li_unclosed)", so after the merge both nodes exist, each with its own
  // index name.
  WriteTextCatalogue(main, "Main 1\n", "Alpha=a.chm::/a.htm\n", "Alpha\n");
  const std::string second = b.dir.Path("second.tvd");
  ASSERT_EQ(RunTvd({"import", second, b.dir.Path("nest_li_unclosed.chm"), "--against", main,
                    "--version", "Вложенность 1.0"})
                .code,
            0);
  EXPECT_EQ(RunTvd({"list", second, "Version"}).out, "Вложенность 1.0\n");
  ASSERT_EQ(RunTvd({"merge", main, second}).code, 0);
  EXPECT_EQ(RunTvd({"tree", main}).out,
            "Alpha\nNesting li_unclosed\n\tAlpha (Nesting li_unclosed)\n\t\tBeta\n\t\t\tEpsilon\n"
            "\t\tGamma\n\tDelta\n");
}

TEST(TvdImport, FailuresLeaveOutAlone) {
  Books b;
  WriteFile(b.dir.Path("notchm.chm"), "This is not a compiled help file.\n");
  // Stands in the way of the import, and serves as the mark that a failed run wrote nothing.
  WriteFile(b.out, "old");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    // 1 for a file that fails, 2 for a command line that lacks arguments.
    int code;
    const char* errStart;
  };
  const Case cases[] = {
      {"exists without --force", {"import", b.out, b.dir.Path("video.chm")}, 1, "tvd: Cannot write \""},
      {"not a CHM", {"import", "--force", b.out, b.dir.Path("notchm.chm")}, 1, "tvd: Cannot open \""},
      {"missing book", {"import", "--force", b.out, b.dir.Path("none.chm")}, 1, "tvd: Cannot open \""},
      {"main missing", {"import", "--force", b.out, b.dir.Path("video.chm"), "--against",
                        b.dir.Path("none.tvd")}, 1, "tvd: Cannot open \""},
      {"no book", {"import", b.out}, 2, "tvd: missing arguments"},
  };
  for (const Case& c : cases) {
    const Result r = RunTvd(c.args);
    EXPECT_EQ(r.code, c.code) << c.name;
    // rfind from position 0 can match only at the very start, so this tests a prefix.
    EXPECT_EQ(r.err.rfind(c.errStart, 0), 0u) << c.name << ": " << r.err;
    EXPECT_EQ(ReadFile(b.out), "old") << c.name;
  }
  // The same book and flag succeed once nothing else is wrong. Without --version, the version line
  // is the book's title with its file name in brackets.
  ASSERT_EQ(RunTvd({"import", "--force", b.out, b.dir.Path("video.chm")}).code, 0);
  EXPECT_EQ(RunTvd({"list", b.out, "Version"}).out, "Video fixtures (video.chm)\n");
}

// Unreadable books are named with the reason and the rest written (exit 1);
// --strict writes nothing; control bytes of a name are shown escaped.
TEST(TvdImport, BadBooksAreNamedAndTheOthersWritten) {
  Books b;
  const std::string odd = b.dir.Path("odd\x1b]0;x\x07.chm");
  WriteFile(odd, "This is not a compiled help file.\n");
  // One bad book is enough for --strict to write nothing, although video.chm is readable.
  Result r = RunTvd({"import", "--strict", b.out, b.dir.Path("video.chm"), odd});
  EXPECT_EQ(r.code, 1);
  EXPECT_FALSE(std::filesystem::exists(b.out));
  // Same books without --strict, plus a missing one: exit code 1 now goes together with a written
  // pack.
  r = RunTvd({"import", b.out, b.dir.Path("video.chm"), odd, b.dir.Path("none.chm")});
  EXPECT_EQ(r.code, 1);
  // Bad books are named in the order given, before the warnings about the book that was imported.
  EXPECT_EQ(r.err, "tvd: Cannot open \"" + b.dir.Path("odd\\x1b]0;x\\x07.chm") + "\": not a CHM file\n" +
                       "tvd: Cannot open \"" + b.dir.Path("none.chm") + "\": no such file\n" +
                       "tvd: warning: video.chm: no contents and no index; only its title is imported\n");
  EXPECT_EQ(r.out, "video.chm: 0 topics, 0 keywords, 0 texts renamed, 0 characters replaced, 0 "
                   "missing pages\n");
  EXPECT_EQ(RunTvd({"list", b.out, "Version"}).out, "Video fixtures (video.chm)\n");
  EXPECT_EQ(RunTvd({"check", b.out}).code, 0);
}

TEST(TvdImport, BookPathsAreRelativeToTheCatalogue) {
  Books b;
  fs::create_directory(b.dir.Path("books"));
  // A copy stays beside the pack too, so an import that kept just the file name would give
  // video.chm and be caught by the address below.
  fs::copy_file(b.dir.Path("video.chm"), b.dir.Path("books/video.chm"));
  ASSERT_EQ(RunTvd({"import", b.out, b.dir.Path("books/video.chm")}).code, 0);
  EXPECT_EQ(RunTvd({"lookup", b.out, "Video fixtures"}).out, "ms-its:books/video.chm::/gf.htm\n");
}

TEST(TvdImport, LclImportsAndChecksClean) {
  // ASSERT, so an absent book fails the test here with its reason instead of in copy_file.
  ASSERT_EQ(tvtest::Missing(tvtest::kLcl), "");
  TempDir dir;
  fs::copy_file(kLcl, dir.Path("lcl.chm"));
  const std::string out = dir.Path("lcl.tvd");
  const Result r = RunTvd({"import", out, dir.Path("lcl.chm")});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("lcl.chm: 3193 topics, 45893 keywords, ", 0), 0u) << r.out;
  const Result check = RunTvd({"check", out});
  EXPECT_EQ(check.code, 0);
  // The cut keeps a failure message readable: a pack with over 45000 keywords could report a great
  // many lines.
  EXPECT_EQ(check.out.substr(0, 2000), "");
}

}  // namespace
}  // namespace tvdtest
