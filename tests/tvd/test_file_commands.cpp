// create, info, dump and list, and how tvd reports failing files.
#include <gtest/gtest.h>

#include "Harness.h"

namespace tvdtest {
namespace {

// Runs the tvd program through RunTvd and compares its exit code, standard output and standard
// error with expected text. Each test makes its own TempDir, so no files are shared between tests
// and their order does not matter. Catalogues come from create itself or, where the stored text
// must be fixed beforehand, from WriteTextCatalogue and WriteCatalogue. dump then shows a stream's
// bytes, while list, tree and info show how tvd reads them.
TEST(TvdCreate, RoundTripMakesEveryLineBreakCrLf) {
  TempDir dir;
  // Each input mixes the line breaks a text list accepts; NUL ends a text.
  WriteFile(dir.Path("v.txt"), "Pack 1\r\nPack 2");
  using namespace std::string_literals;
  // The s suffix keeps the full length, so the NUL and the word after it reach the file; as a
  // plain literal the string would end at the NUL and the cut would go untested.
  WriteFile(dir.Path("i.txt"), "CPU=cpu.chm::/a.htm\rvideo=v.chm::/b.htm\n\nIntel=x\0gone"s);
  // Goes to the program's standard input, which the "-" after --tree selects.
  const std::string tree = "CPU\n\tIntel\r\n\t\tPentium\rVideo\n";
  const std::string out = dir.Path("a.tvd");
  const Result created = RunTvd({"create", out, "--version", dir.Path("v.txt"), "--index",
                                 dir.Path("i.txt"), "--tree", "-"},
                                tree);
  ASSERT_EQ(created.code, 0) << created.err;
  EXPECT_EQ(created.out, "");

  // The Version and Index inputs end without a line break, yet their streams must end in CR LF.
  // The empty line in the Index input is kept.
  struct Case {
    const char* stream;
    std::string bytes;
  } cases[] = {
      {"Version", "Pack 1\r\nPack 2\r\n"},
      {"Index", "CPU=cpu.chm::/a.htm\r\nvideo=v.chm::/b.htm\r\n\r\nIntel=x\r\n"},
      {"Tree", "CPU\r\n\tIntel\r\n\t\tPentium\r\nVideo\r\n"},
      {"tree", "CPU\r\n\tIntel\r\n\t\tPentium\r\nVideo\r\n"},  // names ignore case
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stream);
    const Result dumped = RunTvd({"dump", out, c.stream});
    EXPECT_EQ(dumped.code, 0) << dumped.err;
    EXPECT_EQ(dumped.out, c.bytes);
  }

  const Result info = RunTvd({"info", out});
  ASSERT_EQ(info.code, 0) << info.err;
  // The columns are name, bytes and lines, and the leading line break ties a row to the start of a
  // line. Version is 8 + 8 = 16 bytes; Index is 21 + 21 + 2 + 9 = 53, its empty line counted among
  // the 4.
  for (const char* row : {"\nVersion\t16\t2\n", "\nIndex\t53\t4\n", "\nTree\t31\t4\n"})
    EXPECT_NE(info.out.find(row), std::string::npos) << row << " in\n" << info.out;
  EXPECT_NE(info.out.find("version lines:\nPack 1\nPack 2\n"), std::string::npos) << info.out;
}

TEST(TvdCreate, EmptyInputsMakeEmptyStreams) {
  TempDir dir;
  WriteFile(dir.Path("empty"), "");
  const std::string out = dir.Path("e.tvd");
  ASSERT_EQ(RunTvd({"create", out, "--version", dir.Path("empty"), "--index", dir.Path("empty"),
                    "--tree", dir.Path("empty")})
                .code,
            0);
  const Result tree = RunTvd({"tree", out});
  EXPECT_EQ(tree.code, 0) << tree.err;
  EXPECT_EQ(tree.out, "");
  EXPECT_EQ(RunTvd({"dump", out, "Index"}).out, "");
}

TEST(TvdCreate, ReplacesAnExistingFileOnlyWithForce) {
  TempDir dir;
  WriteFile(dir.Path("one"), "one\n");
  WriteFile(dir.Path("two"), "two\n");
  const std::string out = dir.Path("a.tvd");
  // Not a catalogue on purpose: create must refuse whatever stands at the path, and the later read
  // shows that not a byte of it changed.
  WriteFile(out, "precious");

  const std::vector<std::string> base = {"create", out, "--version", dir.Path("two"), "--index",
                                         dir.Path("two"), "--tree", dir.Path("two")};
  const Result refused = RunTvd(base);
  EXPECT_EQ(refused.code, 1);
  EXPECT_TRUE(refused.err.starts_with("tvd: ")) << refused.err;
  EXPECT_NE(refused.err.find("--force"), std::string::npos) << refused.err;
  EXPECT_EQ(ReadFile(out), "precious");

  // Same arguments plus the flag, so the flag alone accounts for the different result.
  std::vector<std::string> forced = base;
  forced.push_back("--force");
  const Result replaced = RunTvd(forced);
  ASSERT_EQ(replaced.code, 0) << replaced.err;
  EXPECT_EQ(RunTvd({"dump", out, "Version"}).out, "two\r\n");
}

TEST(TvdCreate, ReadsUtf8InputWhenAsked) {
  TempDir dir;
  WriteFile(dir.Path("t"), "Процессоры\n\tЁмкость\n");
  WriteFile(dir.Path("e"), "");
  const std::string out = dir.Path("a.tvd");
  ASSERT_EQ(RunTvd({"create", out, "--utf8", "--version", dir.Path("e"), "--index", dir.Path("e"),
                    "--tree", dir.Path("t")})
                .code,
            0);
  // dump gives the stored code page bytes, so the expected UTF-8 goes through Cp first; tree
  // converts back, so its output is compared as UTF-8.
  EXPECT_EQ(RunTvd({"dump", out, "Tree"}).out, Cp("Процессоры\r\n\tЁмкость\r\n"));
  EXPECT_EQ(RunTvd({"tree", out}).out, "Процессоры\n\tЁмкость\n");
}

TEST(TvdList, IndexAndVersionAsTheViewerHoldsThemTreeAsItStands) {
  TempDir dir;
  const std::string file = dir.Path("a.tvd");
  // Whole lines are compared, not just the names: INTEL=a falls to Intel=a, but Intel=b stays. The
  // tree repeats CPU and has unsorted children, so any sorting or dropping there would show.
  WriteTextCatalogue(file, "Pack B\nPack A\npack a\n",
                     "Intel=a\nINTEL=a\nIntel=b\nb=1\nA=2\nМатеринские=m\nматеринские=m\n",
                     "Video\nCPU\nCPU\n\tzeta\n\tAlpha\n");
  struct Case {
    const char* stream;
    const char* lines;
  } cases[] = {
      // Sorted, case ignored, the first of equal lines kept.
      {"Version", "Pack A\nPack B\n"},
      {"Index", "A=2\nb=1\nIntel=a\nIntel=b\nМатеринские=m\n"},
      {"index", "A=2\nb=1\nIntel=a\nIntel=b\nМатеринские=m\n"},
      {"Tree", "Video\nCPU\nCPU\n\tzeta\n\tAlpha\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stream);
    const Result r = RunTvd({"list", file, c.stream});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, c.lines);
  }
}

TEST(TvdList, OtherStreamsAreListedUnsorted) {
  TempDir dir;
  const std::string file = dir.Path("a.tvd");
  WriteCatalogue(file, {{"Version", ""}, {"Index", ""}, {"Tree", ""}, {"Notes", "b\r\na\r\na\r\n"}});
  const Result r = RunTvd({"list", file, "Notes"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "b\na\na\n");
  const Result info = RunTvd({"info", file});
  // Three lines of one letter and CR LF make 9 bytes. The repeated "a" counts, as nothing is
  // dropped from this stream.
  EXPECT_NE(info.out.find("\nNotes\t9\t3\n"), std::string::npos) << info.out;
}

TEST(TvdErrors, FailingFilesAndStreamsExitOneWithAMessage) {
  TempDir dir;
  const std::string good = dir.Path("good.tvd");
  WriteCatalogue(good, {{"Version", "v\r\n"}, {"Index", "a=b\r\n"}});  // no Tree
  WriteFile(dir.Path("text.tvd"), "this is not a compound file, just some text that is long enough");
  struct Case {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {
      {"missing file", {"info", dir.Path("nothing.tvd")}},
      {"not a compound file", {"list", dir.Path("text.tvd"), "Index"}},
      {"missing stream", {"dump", good, "Tree"}},
      {"tree without Tree", {"tree", good}},
      {"find without Tree", {"find", good, "x"}},
      {"merge with a missing pack", {"merge", good, dir.Path("nothing.tvd")}},
      {"create from a missing file", {"create", dir.Path("new.tvd"), "--version", dir.Path("no"),
                                      "--index", dir.Path("no"), "--tree", dir.Path("no")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = RunTvd(c.args);
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.starts_with("tvd: ")) << r.err;
    // The first line break must also be the last character. An empty text would pass this check,
    // since npos equals 0 - 1 in size_t; the prefix check above is what rules that out.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
  }
  // The inputs of the failed create were missing, so it must not leave an empty or partial output
  // behind.
  EXPECT_FALSE(std::filesystem::exists(dir.Path("new.tvd")));
}

}  // namespace
}  // namespace tvdtest
