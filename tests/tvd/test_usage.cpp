// Bad usage and --help, for every command.
#include <gtest/gtest.h>

#include "Harness.h"

namespace tvdtest {
namespace {

// Both loops of HelpForEveryCommand walk this list, so a name added here is checked against its
// own help and the general one.
const char* const kCommands[] = {"info", "dump",   "list",  "tree",  "lookup",
                                 "find", "similarity", "create", "merge", "check"};

TEST(TvdUsage, BadUsageExitsTwoWithoutTouchingAnything) {
  TempDir dir;
  const std::string out = dir.Path("new.tvd");
  // The cases cover an absent or unknown command, too few or too many arguments, unknown options,
  // an option without its value, one given twice, and "-" given to two options at once, though
  // standard input can be read to its end only once.
  const std::vector<std::string> cases[] = {
      {},
      {"frobnicate"},
      {"info"},
      {"info", "a.tvd", "b.tvd"},
      {"info", "-x"},
      {"dump", "a.tvd"},
      {"tree", "a.tvd", "--bogus"},
      {"lookup", "a.tvd", "--sorted", "x"},
      {"find", "a.tvd"},
      {"similarity", "a"},
      {"merge", "a.tvd"},
      {"create", out, "--version"},
      {"create", out, "--version", "v", "--index", "i"},
      {"create", out, "--version", "v", "--version", "w", "--index", "i", "--tree", "t"},
      {"create", out, "--version", "-", "--index", "-", "--tree", "t"},
      {"create", "--version", "v", "--index", "i", "--tree", "t"},
  };
  for (const auto& args : cases) {
    std::string shown;
    for (const std::string& a : args) shown += a + " ";
    // The trace lasts until the end of the iteration, so a failed check below shows which command
    // line caused it.
    SCOPED_TRACE(shown);
    const Result r = RunTvd(args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("usage: tvd"), std::string::npos) << r.err;
  }
  // One check after the loop is enough: the create cases that name a target share this path, so a
  // file written by one of them would still be there.
  EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(TvdUsage, HelpForEveryCommand) {
  for (const char* command : kCommands) {
    SCOPED_TRACE(command);
    // Help wins over missing or surplus arguments.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{command, "--help"}, {command, "x", "y", "z", "w", "-h"}}) {
      const Result r = RunTvd(args);
      EXPECT_EQ(r.code, 0);
      // The space after the name keeps a longer command name from passing as this one.
      EXPECT_TRUE(r.out.starts_with("usage: tvd " + std::string(command) + " ")) << r.out;
      EXPECT_EQ(r.err, "");
    }
  }
  const Result r = RunTvd({"--help"});
  EXPECT_EQ(r.code, 0);
  for (const char* command : kCommands)
    EXPECT_NE(r.out.find("tvd " + std::string(command) + " "), std::string::npos) << command;
}

}  // namespace
}  // namespace tvdtest
