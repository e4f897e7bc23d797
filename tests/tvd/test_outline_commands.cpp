// tree, lookup, find and similarity: what the viewer shows for a catalogue.
#include <gtest/gtest.h>

#include "Harness.h"

namespace tvdtest {
namespace {

// Compares what the outline commands print with what a user of the viewer would see: the loaded
// tree, the address behind a node, the node a search selects and the score behind that choice.
// Catalogues are written from plain text, then lookup and find go through a shared runner, while
// tree and similarity have their own loops because their arguments differ. find builds on the
// others: it loads the tree, scores its nodes against the search text and adds the address from
// the index. Output and exit codes are matched in full.
struct OutputCase {
  const char* name;
  std::vector<std::string> args;  // after the file
  std::string out;
  std::string err;
  int code;
};

// Puts the file between the command and the case's own arguments, so {"find"} with {"pentium",
// "--sorted"} runs as find FILE pentium --sorted. An option in a case therefore always follows the
// file.
void RunCases(const std::string& file, const std::vector<std::string>& command,
              const std::vector<OutputCase>& cases) {
  for (const OutputCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = command;
    args.push_back(file);
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result r = RunTvd(args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(TvdTree, PrintsTheLoadedOutlineAndStopsAtALevelError) {
  // The level is the number of leading tabs or spaces, and a line may go at most one deeper than
  // the line before. Four spaces after a node at level 3 thus make a valid child at level 4. The
  // first line becomes a root whatever its indentation, so an equally indented second line at
  // level 2 is an error. Nodes read before an error are still printed, those after it are not.
  struct Case {
    const char* name;
    std::string tree;
    bool sorted;
    std::string out;
    std::string err;
  } cases[] = {
      {"two roots", "CPU\n\tIntel\n\t\tPentium\n\tAMD\nVideo\n", false,
       "CPU\n\tIntel\n\t\tPentium\n\tAMD\nVideo\n", ""},
      {"walks up two levels", "A\n\tB\n\t\tC\nD\n\tE\n", false, "A\n\tB\n\t\tC\nD\n\tE\n", ""},
      {"spaces count as levels", "A\n\tB\n\t\tC\n\t\t\tD\n    E\n", false,
       "A\n\tB\n\t\tC\n\t\t\tD\n\t\t\t\tE\n", ""},
      {"empty outline", "", false, "", ""},
      {"indented first line is a root", "\t\tX\n\t\tY\n", false, "X\n",
       "tvd: Invalid level (2) for item \"Y\"\n"},
      {"jump of two levels", "A\n\t\tB\nC\n", false, "A\n", "tvd: Invalid level (2) for item \"B\"\n"},
      {"Cyrillic level error", "Корень\n\t\tЛист\n", false, "Корень\n",
       "tvd: Invalid level (2) for item \"Лист\"\n"},
      {"sorted at every level", "Video\n\tb\n\ta\nCPU\n\tIntel\n\tAMD\nAudio\n", true,
       "Audio\nCPU\n\tAMD\n\tIntel\nVideo\n\ta\n\tb\n", ""},
      {"sorted respects case, lower first", "B\nb\nA\na\n", true, "a\nA\nb\nB\n", ""},
      {"sorted Cyrillic after Latin", "Яблоко\nапельсин\nZ\n", true, "Z\nапельсин\nЯблоко\n", ""},
      {"sorted keeps the nodes before a level error", "Video\nAudio\n\t\tX\n", true,
       "Audio\nVideo\n", "tvd: Invalid level (2) for item \"X\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string file = dir.Path("a.tvd");
    WriteTextCatalogue(file, "", "", c.tree);
    std::vector<std::string> args = {"tree", file};
    if (c.sorted) args.push_back("--sorted");
    const Result r = RunTvd(args);
    // An error text and exit code 1 go together, even when part of the tree was printed.
    EXPECT_EQ(r.code, c.err.empty() ? 0 : 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(TvdLookup, GivesTheAddressAClickShows) {
  TempDir dir;
  const std::string file = dir.Path("a.tvd");
  // CPU=z.htm comes before cpu=a.htm here, but whole lines are sorted without regard to case, so
  // a.htm comes first and is the page found. Only the first "=" splits a line: Key has the value
  // a=b.
  WriteTextCatalogue(file, "",
                     "PENTIUM=cpu.chm::/p4.htm\nVideo=\nMotherboard\nCPU=z.htm\ncpu=a.htm\n"
                     "Key=a=b\nПроцессор=справка.chm::/ц.htm\n",
                     "");
  RunCases(file, {"lookup"},
           {
               {"case ignored", {"Pentium"}, "ms-its:cpu.chm::/p4.htm\n", "", 0},
               {"empty value", {"Video"}, "about:blank\n", "", 0},
               {"no entry", {"Missing"}, "about:blank\n", "", 0},
               {"line without =", {"Motherboard"}, "about:blank\n", "", 0},
               // The index is held sorted, so the first in sorted order wins.
               {"first of equal names in sorted order", {"Cpu"}, "ms-its:a.htm\n", "", 0},
               {"value after the first =", {"key"}, "ms-its:a=b\n", "", 0},
               {"Cyrillic, case ignored", {"процессор"}, "ms-its:справка.chm::/ц.htm\n", "", 0},
           });
}

TEST(TvdFind, PrintsTheNodeTheFindSelects) {
  TempDir dir;
  const std::string file = dir.Path("a.tvd");
  // File order: Video 0, GeForce 1, Radeon 2, CPU 3, Intel 4, Pentium 5, AMD 6, Athlon 7.
  // Sorted: CPU 0, AMD 1, Athlon 2, Intel 3, Pentium 4, Video 5, GeForce 6, Radeon 7.
  WriteTextCatalogue(file, "", "PENTIUM=cpu.chm::/p4.htm\nGeForce=v.chm::/gf.htm\nVideo=\n",
                     "Video\n\tGeForce\n\tRadeon\nCPU\n\tIntel\n\t\tPentium\n\tAMD\n\t\tAthlon\n");
  // Over the limit of 255, so all nodes score 0 and the first is selected, although AMD and Athlon
  // contain an A.
  const std::string longText(256, 'A');
  // Columns are score, node number, text and address. The scores fit twice the matched letters
  // over both lengths: "on" in Radeon gives 2*2/(2+6) = 50, the same as in Athlon. The tie goes to
  // the lower number, and both happen to be 2, Radeon in file order and Athlon in sorted order.
  RunCases(file, {"find"},
           {
               {"exact but for case", {"pentium"}, "100\t5\tPentium\tms-its:cpu.chm::/p4.htm\n", "", 0},
               {"sorted order numbers", {"pentium", "--sorted"},
                "100\t4\tPentium\tms-its:cpu.chm::/p4.htm\n", "", 0},
               {"approximate", {"geforse"}, "86\t1\tGeForce\tms-its:v.chm::/gf.htm\n", "", 0},
               {"tie goes to the earliest", {"on"}, "50\t2\tRadeon\tms-its:\n", "", 0},
               {"tie in sorted order", {"--sorted", "on"}, "50\t2\tAthlon\tms-its:\n", "", 0},
               {"nothing matches: the first node, empty value", {"xyz"}, "0\t0\tVideo\tms-its:\n", "",
                0},
               {"nothing matches, sorted: no entry", {"xyz", "--sorted"}, "0\t0\tCPU\tms-its:\n", "",
                0},
               {"empty search", {""}, "0\t0\tVideo\tms-its:\n", "", 0},
               {"search longer than 255", {longText}, "0\t0\tVideo\tms-its:\n", "", 0},
               {"search starting with a dash", {"--", "-AMD"}, "86\t6\tAMD\tms-its:\n", "", 0},
           });

  const std::string cyrillic = dir.Path("ru.tvd");
  WriteTextCatalogue(cyrillic, "", "Процессор=ru.chm::/ц.htm\n", "Память\nПроцессор\n");
  // In the second case just the first letter matches: 2*1/(9+6) gives 13 for the first node and
  // 2*1/(9+9) gives 11 for the second, so the shorter text wins.
  RunCases(cyrillic, {"find"},
           {
               {"Cyrillic exact", {"Процессор"}, "100\t1\tПроцессор\tms-its:ru.chm::/ц.htm\n", "", 0},
               // Only ASCII letters are upper-cased, so this matches just the first letter.
               {"Cyrillic upper case", {"ПРОЦЕССОР"}, "13\t0\tПамять\tms-its:\n", "", 0},
           });

  const std::string empty = dir.Path("empty.tvd");
  WriteTextCatalogue(empty, "", "A=b\n", "");
  // With no nodes there is no first one to fall back on, so this is an error and not a score of 0.
  RunCases(empty, {"find"}, {{"empty outline", {"A"}, "", "tvd: Invalid index\n", 1}});

  const std::string bad = dir.Path("bad.tvd");
  WriteTextCatalogue(bad, "", "A=a\n", "A\n\t\tB\n");
  // Unlike tree, find prints nothing from a partly loaded outline, though A would match exactly.
  RunCases(bad, {"find"}, {{"level error", {"A"}, "", "tvd: Invalid level (2) for item \"B\"\n", 1}});
}

TEST(TvdSimilarity, ScoresTheTextsAsGiven) {
  // The order of the texts matters: ABCA with BA scores 33, BA with ABCA 67. PENTIUM 4 with
  // PENTIUM is 2*7/(9+7) = 87.5, rounded to 88. In the Cyrillic pair 8 of 9 letters match, 16/18
  // or 89; as UTF-8 the differing letters would still share a byte, 34/36 or 94.
  struct Case {
    std::string a, b;
    const char* score;
  } cases[] = {
      {"INTEL", "INTEL", "100\n"},
      {"INTEL PENTIUM", "PENTIUM", "70\n"},
      {"PENTIUM 4", "PENTIUM", "88\n"},
      {"GEFORCE", "GFORCE", "92\n"},
      {"ABAAB", "AAAB", "44\n"},
      {"ACBA", "CA", "33\n"},
      {"ABCA", "BA", "33\n"},
      {"BA", "ABCA", "67\n"},
      {"intel", "INTEL", "0\n"},  // no upper-casing here
      {"", "A", "0\n"},
      {std::string(256, 'A'), "A", "0\n"},
      {std::string(255, 'A'), std::string(255, 'A'), "100\n"},
      // Compared as Windows-1251 (one byte a letter), not as UTF-8 bytes
      // (which would give 94).
      {"Процессор", "процессор", "89\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b);
    const Result r = RunTvd({"similarity", c.a, c.b});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, c.score);
  }
}

}  // namespace
}  // namespace tvdtest
