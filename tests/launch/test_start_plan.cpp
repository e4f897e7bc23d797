// What a start opens: the kinds of files by their bytes, the options, and
// which process shows what.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Catalogue.h"
#include "StartPlan.h"
#include "TempFolder.h"
#include "AsUser.h"
#include "RealBooks.h"

namespace {

namespace fs = std::filesystem;
using tv::FileKind;
using tv::StartPlan;

const std::string kFixtures = TORVANE_BUILD_DIR "/tests/fixtures";
// Optional in this file: the check that uses it is skipped when the book is not on the machine.
const std::string kLcl = tvtest::kLcl.path;

// Replaces a file already there. The temporary stream closes at the end of the statement, so the
// bytes are written out before the caller goes on.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The streams get the same short line, since the classification rows differ in which streams
// exist. The last test of this file also recognises its own catalogue by that line.
void WriteStreams(const std::string& path, const std::vector<std::string>& names) {
  tv::CatalogueWriter writer(path);
  for (const std::string& name : names) writer.WriteStream(name, "line\r\n");
  writer.Commit();
}

TEST(ClassifyFile, TellsFilesByTheirBytes) {
  const tvtest::TempFolder folder;
  // A folder whose name has a space and Cyrillic letters, as users' have.
  const std::string dir = folder.Path("Мои книги");
  fs::create_directories(dir);
  // The two catalogues differ in the Tree stream alone, so the differing results in the table come
  // from its absence.
  WriteStreams(dir + "/Каталог.tvd", {"Version", "Index", "Tree"});
  WriteStreams(dir + "/no-tree.tvd", {"Version", "Index"});
  WriteFile(dir + "/book.tvd", "ITSF\x03\0\0\0");  // a book whatever its name says
  // The length 8 is explicit, and with the hundred filler characters the file has 108 bytes. It
  // starts as a catalogue does but holds no streams, which makes it damaged and not unknown.
  WriteFile(dir + "/junk.tvd", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(100, 'x'));
  WriteFile(dir + "/notes.txt", "plain text");
  WriteFile(dir + "/empty.chm", "");
  // The extension is in upper case and the name in Cyrillic, and the file still has to count as a
  // book.
  fs::copy_file(kFixtures + "/cpu.chm", dir + "/Процессоры.CHM");

  // Declared inside the test, because the paths depend on the temporary folder made above.
  const struct {
    const char* name;
    std::string path;
    FileKind kind;
  } rows[] = {
      {"fixture book", kFixtures + "/cpu.chm", FileKind::Book},
      {"book with a Cyrillic name", dir + "/Процессоры.CHM", FileKind::Book},
      {"catalogue", dir + "/Каталог.tvd", FileKind::Catalogue},
      {"catalogue without Tree", dir + "/no-tree.tvd", FileKind::Damaged},
      {"compound signature, nothing behind", dir + "/junk.tvd", FileKind::Damaged},
      {"book named .tvd", dir + "/book.tvd", FileKind::Book},
      {"text", dir + "/notes.txt", FileKind::Unknown},
      {"empty file", dir + "/empty.chm", FileKind::Unknown},
      {"missing", dir + "/none.chm", FileKind::Missing},
      {"folder", dir, FileKind::NotFile},
  };
  // The row's name goes into the failure message, as the two kinds alone would not tell which file
  // was misjudged.
  for (const auto& row : rows) EXPECT_EQ(tv::ClassifyFile(row.path), row.kind) << row.name;
  if (fs::exists(kLcl)) {
    EXPECT_EQ(tv::ClassifyFile(kLcl), FileKind::Book);
  }
}

TEST(ClassifyFile, UnreadableFileAndFolder) {
  // Root reads every file: the checks run as a user.
  const tvtest::TempFolder folder;
  fs::copy_file(kFixtures + "/cpu.chm", folder.Path("locked.chm"));
  // One file is locked itself, the other lies readable in a locked folder; both have to be told
  // apart from a missing file.
  fs::permissions(folder.Path("locked.chm"), fs::perms::none);
  fs::create_directory(folder.Path("shut"));
  fs::copy_file(kFixtures + "/cpu.chm", folder.Path("shut/cpu.chm"));
  // The folder is shut after the copy, since a folder without permissions would not take the file.
  fs::permissions(folder.Path("shut"), fs::perms::none);
  // The lambda hands its findings back as text and the comparison is made outside it, so a failure
  // is reported by the test itself.
  const std::string report = tvtest::RunAsUser({folder.path().string()}, [&] {
    std::string kinds;
    for (const char* name : {"locked.chm", "shut/cpu.chm"})
      kinds += std::string(tv::ClassifyFile(folder.Path(name)) == FileKind::Unreadable ? "unreadable" : "readable") + ";";
    return kinds;
  });
  EXPECT_EQ(report, "unreadable;unreadable;");
}

TEST(ParseCommandLine, OptionsAndFiles) {
  // No arguments at all are valid: no files, no options and no error.
  const tv::CommandLine plain = tv::ParseCommandLine({});
  EXPECT_FALSE(plain.own);
  EXPECT_TRUE(plain.files.empty());
  EXPECT_TRUE(plain.error.empty());

  // The first --own is an option. After the bare -- the rest are file names, even "--b.chm" and
  // the second "--own", and the -- itself is dropped.
  const tv::CommandLine line = tv::ParseCommandLine({"a.chm", "--own", "--", "--b.chm", "--own"});
  EXPECT_TRUE(line.own);
  EXPECT_EQ(line.files, (std::vector<std::string>{"a.chm", "--b.chm", "--own"}));

  EXPECT_TRUE(tv::ParseCommandLine({"-h"}).help);
  EXPECT_TRUE(tv::ParseCommandLine({"--version"}).version);
  // An unknown option is reported by name in the error text and does not throw.
  EXPECT_EQ(tv::ParseCommandLine({"--bogus", "a.chm"}).error, "unknown option --bogus");
  // A lone dash is a file name and not an option.
  EXPECT_EQ(tv::ParseCommandLine({"-"}).files, std::vector<std::string>{"-"});
}

TEST(PlanStart, WhichProcessShowsWhat) {
  const tvtest::TempFolder folder;
  const std::string cpu = folder.Path("cpu.chm");
  const std::string video = folder.Path("video.chm");
  fs::copy_file(kFixtures + "/cpu.chm", cpu);
  fs::copy_file(kFixtures + "/video.chm", video);
  const std::string a = folder.Path("a b.tvd");
  const std::string b = folder.Path("б.tvd");
  WriteStreams(a, {"Version", "Index", "Tree"});
  WriteStreams(b, {"Version", "Index", "Tree"});
  // This file is not created, which makes it the missing one in the rows below.
  const std::string missing = folder.Path("gone.chm");
  // Not created either: the plan names the user's own catalogue without needing it on disk.
  const std::string own = folder.Path("own/Main.tvd");
  using Mode = StartPlan::Mode;
  using Args = std::vector<std::string>;

  // The first usable file decides what this process shows, and each inner list in spawns holds the
  // arguments of one further process. With cpu, a, video the books stay here and the catalogue a
  // goes to a process of its own. With --own, a, cpu the catalogue stays, and cpu is passed on
  // behind "--own" and "--".
  const struct {
    const char* name;
    Args args;
    Mode mode;
    std::string catalogue;
    Args books;
    std::vector<Args> spawns;
    std::size_t problems;
  } rows[] = {
      {"no arguments", {}, Mode::Default, "", {}, {}, 0},
      {"own", {"--own"}, Mode::Own, own, {}, {}, 0},
      {"books", {cpu, video}, Mode::Books, "", {cpu, video}, {}, 0},
      {"own with books", {"--own", cpu}, Mode::Books, "", {cpu}, {}, 0},
      {"catalogue", {a}, Mode::Catalogue, a, {}, {}, 0},
      {"two catalogues", {a, b}, Mode::Catalogue, a, {}, {{b}}, 0},
      {"books then a catalogue", {cpu, a, video}, Mode::Books, "", {cpu, video}, {{a}}, 0},
      {"a catalogue then books", {"--own", a, cpu}, Mode::Catalogue, a, {}, {{"--own", "--", cpu}}, 0},
      {"missing with a book", {missing, cpu}, Mode::Books, "", {cpu}, {}, 1},
      {"only missing", {missing}, Mode::Nothing, "", {}, {}, 1},
      {"own, only missing", {"--own", missing}, Mode::Own, own, {}, {}, 1},
  };
  for (const auto& row : rows) {
    // Adds the row's name to the failure messages of the five checks below.
    SCOPED_TRACE(row.name);
    // The arguments go through the real parser, so a row covers parsing and planning together.
    const StartPlan plan = tv::PlanStart(tv::ParseCommandLine(row.args), own);
    EXPECT_EQ(plan.mode, row.mode);
    EXPECT_EQ(plan.catalogue, row.catalogue);
    EXPECT_EQ(plan.books, row.books);
    EXPECT_EQ(plan.spawns, row.spawns);
    EXPECT_EQ(plan.problems.size(), row.problems);
  }
}

TEST(PlanStart, RelativeNamesBecomeAbsolute) {
  const tvtest::TempFolder folder;
  fs::copy_file(kFixtures + "/cpu.chm", folder.Path("cpu.chm"));
  const fs::path before = fs::current_path();
  // The working folder belongs to the whole process, so it is changed just for the one call that
  // has to resolve a relative name.
  fs::current_path(folder.path());
  const StartPlan plan = tv::PlanStart(tv::ParseCommandLine({"./cpu.chm"}), "own.tvd");
  // Put back before the check and before the temporary folder is deleted, so that later tests do
  // not run in a folder that is gone.
  fs::current_path(before);
  // The result has lost the "./" as well, so the plan stays valid after the working folder
  // changes.
  EXPECT_EQ(plan.books, std::vector<std::string>{folder.Path("cpu.chm")});
}

TEST(ProblemMessage, NamesTheFileAndTheReason) {
  // The kind selects the reason in the message; the path is quoted unchanged, spaces and Cyrillic
  // letters included.
  EXPECT_EQ(tv::ProblemMessage({"/tmp/Мои книги/x.chm", FileKind::Missing}),
            "Не удаётся открыть «/tmp/Мои книги/x.chm»: файл не найден.");
  EXPECT_EQ(tv::ProblemMessage({"x.tvd", FileKind::Damaged}), "Не удаётся открыть «x.tvd»: файл повреждён.");
  EXPECT_EQ(tv::ProblemMessage({"a.pdf", FileKind::Unknown}),
            "Не удаётся открыть «a.pdf»: это не книга CHM и не база Torvane (*.tvd).");
}

TEST(OwnCatalogue, FollowsXdgDataHomeAndIsMadeEmptyOnce) {
  const tvtest::TempFolder folder;
  // Copied into a string, because the pointer from getenv may become invalid once setenv changes
  // the variable. Unset and empty both give an empty string and are both restored as unset.
  const std::string saved = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
  ::setenv("XDG_DATA_HOME", folder.Path("дата").c_str(), 1);
  const std::string path = tv::OwnCataloguePath();
  // Restored before the checks, so that a failing one cannot leave the test's folder in the
  // environment.
  if (saved.empty()) ::unsetenv("XDG_DATA_HOME"); else ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
  EXPECT_EQ(path, folder.Path("дата/Quillfen/Torvane/Main.tvd"));

  // The folders on the way to the path do not exist yet, so this call has to create them too.
  tv::EnsureCatalogue(path);
  {
    // The inner block closes the catalogue before the same path is written again below.
    const auto catalogue = tv::Catalogue::Open(path);
    for (const char* stream : {"Version", "Index", "Tree"}) EXPECT_EQ(catalogue->ReadStream(stream), "");
  }
  // A catalogue already there is left as it is.
  WriteStreams(path, {"Version", "Index", "Tree"});
  // The second call finds the file, and the line written just before has to survive it. A
  // catalogue made anew would have an empty Tree.
  tv::EnsureCatalogue(path);
  EXPECT_EQ(tv::Catalogue::Open(path)->ReadStream("Tree"), "line\r\n");
}

}  // namespace
