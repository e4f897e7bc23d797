// merge and check: changing a catalogue and finding what would trouble a user.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "Harness.h"

namespace tvdtest {
namespace {

// Tests the two commands that guard a catalogue's content: merge, which changes the main file in
// place, and check, which reports problems by stream and line. They are tied together, as merge
// refuses a pack that check rejects. Merge tests start from a small main and pack that overlap in
// CPU and AMD, and compare either raw streams or the lists tvd loads, since duplicates may stand
// in the file but not in the list. Where a merge fails, the main file must keep its exact bytes.
struct MergeFiles {
  TempDir dir;
  // Both paths are built from dir, which therefore has to be declared first.
  std::string main = dir.Path("Main.tvd");
  std::string pack = dir.Path("pack.tvd");

  MergeFiles() {
    WriteTextCatalogue(main, "Main 1\n",
                       "CPU=c.htm\nIntel=i.htm\nPentium=p.htm\nVideo=v.htm\nAMD=a.htm\n",
                       "CPU\n\tAMD\n\tIntel\n\t\tPentium\nVideo\n");
    WriteTextCatalogue(pack, "Pack 2\n", "Athlon=ath.htm\nAMD=a.htm\nCPU=c.htm\n",
                       "CPU\n\tAMD\n\t\tAthlon\n");
  }
  // Raw bytes of a stream of the main catalogue, with CR LF and duplicates as stored.
  std::string Dump(const std::string& stream) const { return RunTvd({"dump", main, stream}).out; }
};

TEST(TvdMerge, AddsThePackToTheMainCatalogue) {
  MergeFiles f;
  const Result r = RunTvd({"merge", f.main, f.pack});
  ASSERT_EQ(r.code, 0) << r.err;
  // Athlon lands under the existing AMD, because nodes are matched along their path; CPU and AMD
  // are not added a second time.
  EXPECT_EQ(f.Dump("Tree"), "CPU\r\n\tAMD\r\n\t\tAthlon\r\n\tIntel\r\n\t\tPentium\r\nVideo\r\n");
  // Appended and sorted; the duplicate stays in the file and drops out on loading.
  EXPECT_EQ(f.Dump("Index"),
            "AMD=a.htm\r\nAMD=a.htm\r\nAthlon=ath.htm\r\nCPU=c.htm\r\nCPU=c.htm\r\nIntel=i.htm\r\n"
            "Pentium=p.htm\r\nVideo=v.htm\r\n");
  EXPECT_EQ(f.Dump("Version"), "Main 1\r\nPack 2\r\n");
  // Five lines of the main and three of the pack make 8 in the file; AMD and CPU are repeated, so
  // 6 are listed.
  EXPECT_EQ(RunTvd({"list", f.main, "Index"}).out,
            "AMD=a.htm\nAthlon=ath.htm\nCPU=c.htm\nIntel=i.htm\nPentium=p.htm\nVideo=v.htm\n");
  EXPECT_EQ(RunTvd({"lookup", f.main, "athlon"}).out, "ms-its:ath.htm\n");
}

TEST(TvdMerge, TheSamePackTwiceLeavesWhatTheViewerLoadsUnchanged) {
  MergeFiles f;
  ASSERT_EQ(RunTvd({"merge", f.main, f.pack}).code, 0);
  const std::string tree = f.Dump("Tree");
  const std::string index = RunTvd({"list", f.main, "Index"}).out;
  const std::string versions = RunTvd({"list", f.main, "Version"}).out;
  ASSERT_EQ(RunTvd({"merge", f.main, f.pack}).code, 0);
  // The tree is compared byte for byte, as a second merge must find all its nodes present. Index
  // and Version are compared as listed, where repeated lines have dropped out.
  EXPECT_EQ(f.Dump("Tree"), tree);
  EXPECT_EQ(RunTvd({"list", f.main, "Index"}).out, index);
  EXPECT_EQ(RunTvd({"list", f.main, "Version"}).out, versions);
}

TEST(TvdMerge, FailuresLeaveTheMainCatalogueAsItWas) {
  MergeFiles f;
  // The link gives the main catalogue a second name, so a check that only compared paths would let
  // the file be merged into itself.
  std::filesystem::create_symlink(f.main, f.dir.Path("link.tvd"));
  WriteCatalogue(f.dir.Path("noTree.tvd"), {{"Version", "x\r\n"}, {"Index", ""}});
  // Taken once before the loop: since each failure must leave these bytes, the cases cannot affect
  // one another.
  const std::string before = ReadFile(f.main);
  for (const std::string& pack :
       {f.main, f.dir.Path("link.tvd"), f.dir.Path("missing.tvd"), f.dir.Path("noTree.tvd")}) {
    SCOPED_TRACE(pack);
    const Result r = RunTvd({"merge", f.main, pack});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.starts_with("tvd: ")) << r.err;
    EXPECT_EQ(ReadFile(f.main), before);
  }
}

// A pack that check rejects is refused; one whose texts name other pages
// than the main's is merged with one warning naming the cure.
TEST(TvdMerge, RefusesABrokenPackAndWarnsOfClashes) {
  MergeFiles f;
  const std::string before = ReadFile(f.main);
  const std::string broken = f.dir.Path("broken.tvd");
  // An empty value is a problem for check only because the tree has a node X.
  WriteTextCatalogue(broken, "Broken\n", "X=\n", "X\n");
  Result r = RunTvd({"merge", f.main, broken});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "tvd: Cannot merge \"" + broken + "\": it fails tvd check (1 problems, the first "
                   "Tree:1: the index entry for \"X\" has an empty value)\n");
  EXPECT_EQ(ReadFile(f.main), before);

  const std::string clashing = f.dir.Path("clash.tvd");
  // Three of the texts clash: AMD, Video and Pentium have other pages in the main. Intel names the
  // same page and A1 to A4 are new, so they are not counted. Pentium is no node of this pack, yet
  // it still clashes with the main's node.
  WriteTextCatalogue(clashing, "Clash\n",
                     "A1=1\nA2=2\nA3=3\nA4=4\nAMD=other.htm\nIntel=i.htm\nVideo=v2.htm\n"
                     "Pentium=keyword.htm\n",  // a keyword of the main's node's text
                     "AMD\n\tA1\nIntel\nVideo\n\tA2\n\tA3\n\tA4\n");
  ASSERT_EQ(RunTvd({"merge", clashing, clashing}).code, 1);  // itself: refused before reading
  // The ordinary pack is merged into a copy, so the main still has its first content when the
  // clashing pack comes.
  std::filesystem::copy_file(f.main, f.dir.Path("keep.tvd"));
  ASSERT_EQ(RunTvd({"merge", f.dir.Path("keep.tvd"), f.pack}).code, 0);
  // A clash does not stop the merge: the code is 0 and the warning alone tells of it.
  r = RunTvd({"merge", f.main, clashing});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "tvd: warning: 3 texts of \"" + clashing + "\" name other pages than \"" + f.main +
                       "\" gives them (\"AMD\", \"Video\", \"Pentium\"); a click shows one of the two; import the "
                       "pack with --against \"" + f.main + "\" to rename them\n");
  EXPECT_EQ(RunTvd({"check", f.main}).out.find("Index:"), 0u) << "check names the clash too";
}

// Under a file size limit the write fails with a message, not a silent
// death, and nothing is left beside the main catalogue.
TEST(TvdMerge, FileSizeLimitFailsWithAMessageAndLeavesNothing) {
  MergeFiles f;
  // Big enough that the merged file cannot stay under the limit.
  std::string index;
  // The lines take 14 to 20 bytes each, 57780 in all, well over the 16384 passed to RunTvd below.
  // They name no node, so check takes them as keywords and the pack is not refused before the
  // write.
  for (int i = 0; i < 3000; ++i) index += "Node " + std::to_string(i) + "=n" + std::to_string(i) + ".htm\n";
  WriteTextCatalogue(f.pack, "Pack 2\n", index + "CPU=c.htm\n", "CPU\n");
  const std::string before = ReadFile(f.main);
  // The empty second argument is standard input; the third is the file size limit, which applies
  // to this run and not to the files written above.
  const Result r = RunTvd({"merge", f.main, f.pack}, {}, 16384);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "tvd: Cannot write \"" + f.main + "\": file too large\n");
  EXPECT_EQ(ReadFile(f.main), before);
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(f.main).parent_path()))
    files.push_back(e.path().filename().string());
  // directory_iterator gives no fixed order, so the names are sorted before comparing. A temporary
  // file left behind would show as a third name.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"Main.tvd", "pack.tvd"}));
}

TEST(TvdCheck, ReportsEachProblemWithItsStreamAndLine) {
  // One character past the limit of 255, while longestScored sits exactly on it and must pass as
  // clean.
  const std::string longText(256, 'L');
  const std::string longestScored(255, 'M');
  // Line numbers count from 1 within a stream. After a bad level the check goes on from that
  // level: with A, B at 2 and C at 2, only B is reported. A sibling is compared with the one just
  // before it, so after Y and X, the line x repeats X. One line can give two problems, as in the
  // Cyrillic case.
  struct Case {
    const char* name;
    std::string index, tree;
    std::string out;
  } cases[] = {
      {"clean, names matched without regard to case; siblings compared per parent",
       "cpu=c\nAMD=a\nIntel=i\nB=b\nZ=z\nA=a2\n" + longestScored + "=m\n",
       "A\n\tZ\nB\n\tA\ncpu\n\tAMD\n\tIntel\n" + longestScored + "\n", ""},
      {"level errors, checking on after each", "A=a\nB=b\nC=c\nD=d\nE=e\nF=f\n",
       "A\n\t\tB\n\t\tC\n\tD\nE\n\t\t\tF\n",
       "Tree:2: Invalid level (2) for item \"B\"\nTree:6: Invalid level (3) for item \"F\"\n"},
      {"indented first line, then the same indentation", "X=x\nY=y\n", "\t\tX\n\t\tY\n",
       "Tree:2: Invalid level (2) for item \"Y\"\n"},
      {"index line without =", "A=a\nBroken\n", "A\n",
       "Index:2: no \"=\" in \"Broken\", so it never matches a node\n"},
      {"node without an entry, entry with an empty value", "A=\n", "A\nB\n",
       "Tree:1: the index entry for \"A\" has an empty value\nTree:2: no index entry for \"B\"\n"},
      {"index names no node carries are keywords, of any number of pages",
       "A=a\nGhost=g\nGhost=h\n", "A\n", ""},
      {"a node's text naming different pages",
       "A=a\nA=b\nB=b\nB=b\nc=c\nC=d\nC=e\n", "A\nB\nC\n",
       "Index:2: \"A\" names another page than line 1, whose page a click on the node shows\n"
       "Index:6: \"C\" names another page than line 5, whose page a click on the node shows\n"
       "Index:7: \"C\" names another page than line 5, whose page a click on the node shows\n"},
      {"siblings out of order or repeated", "A=a\nB=b\nC=c\nX=x\nY=y\n", "B\nA\n\tY\n\tX\n\tx\nC\n",
       "Tree:2: \"A\" is out of order after its sibling \"B\"\n"
       "Tree:4: \"X\" is out of order after its sibling \"Y\"\n"
       "Tree:5: \"x\" repeats its sibling \"X\"\n"},
      {"text too long for the find", "A=a\n" + longText + "=l\n", "A\n\t" + longText + "\n",
       "Tree:2: text longer than 255 characters (256), which the find always scores 0\n"},
      {"indented with spaces", "A=a\nB=b\n", "A\n B\n",
       "Tree:2: indented with spaces, which the merge does not count as levels\n"},
      {"Cyrillic", "Процессор=x\n", "процессор\nПамять\n",
       "Tree:2: \"Память\" is out of order after its sibling \"процессор\"\n"
       "Tree:2: no index entry for \"Память\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string file = dir.Path("a.tvd");
    WriteTextCatalogue(file, "v\n", c.index, c.tree);
    const Result r = RunTvd({"check", file});
    // An empty expectation means a clean catalogue; any reported problem makes the exit code 1.
    EXPECT_EQ(r.code, c.out.empty() ? 0 : 1);
    EXPECT_EQ(r.out, c.out);
    // Problems are the result of the command, so they go to standard output.
    EXPECT_EQ(r.err, "");
  }
}

TEST(TvdCheck, ReportsMissingStreams) {
  TempDir dir;
  const std::string file = dir.Path("a.tvd");
  WriteCatalogue(file, {{"Version", "v\r\n"}});
  const Result r = RunTvd({"check", file});
  EXPECT_EQ(r.code, 1);
  // Both absent streams are reported in one run; the first does not end the check.
  EXPECT_EQ(r.out, "Index: missing stream\nTree: missing stream\n");
}

}  // namespace
}  // namespace tvdtest
