// Every tvd command over a catalogue and a book whose names and texts are
// full of terminal controls: nothing it prints may carry one raw, and the
// names show with their controls written as "\xNN".
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Harness.h"
#include "Visible.h"

namespace tvdtest {
namespace {

namespace fs = std::filesystem;

// ESC sequences that clear the screen, retitle the window and colour text;
// BEL, DEL, a TAB and a line break inside a name; a C1 CSI (U+009B).
const std::string kClear = "\x1b[2J";
const std::string kTitle = "\x1b]0;owned\x07";
const std::string kC1 = "\xc2\x9b" "31m";

// Control bytes other than tvd's own TAB and LF, and C1 code points.
std::optional<std::size_t> RawControl(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F) return i;
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) return i;
  }
  return std::nullopt;
}

TEST(VisibleText, ShowsControlsAndKeepsTheRest) {
  struct Row {
    const char* name;
    std::string in;
    std::string out;
  };
  const Row rows[] = {
      {"plain and Cyrillic", "Intel Процессор \\x", "Intel Процессор \\x"},
      {"ESC sequence", kClear + "x", "\\x1b[2Jx"},
      {"BEL, DEL, TAB, LF, CR", "a\x07\x7f\t\n\r", "a\\x07\\x7f\\x09\\x0a\\x0d"},
      {"NUL", std::string("a\0b", 3), "a\\x00b"},
      {"C1", kC1, "\\x9b31m"},
      {"no-break space is no control", "a\xc2\xa0" "b", "a\xc2\xa0" "b"},
      {"a stray byte", "a\x9b" "b\xff", "a\\x9bb\\xff"},
      {"a cut sequence", "a\xd0", "a\\xd0"},
      {"overlong", "\xe0\x80\x9b", "\\xe0\\x80\\x9b"},
  };
  for (const Row& row : rows) EXPECT_EQ(tv::VisibleText(row.in), row.out) << row.name;
}

class ControlChars : public testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("XDG_CACHE_HOME");
    saved = old ? std::optional<std::string>(old) : std::nullopt;
    setenv("XDG_CACHE_HOME", dir.Path("cache").c_str(), 1);
    // A book whose page name, title, text and contents names hold controls.
    const std::string src = dir.Path("src");
    fs::create_directory(src);
    WriteFile(src + "/" + page, "<html><head><meta charset=\"utf-8\"><title>Title" + kClear + kC1 +
                                    "</title></head><body>zebra " + kTitle + kC1 + " zebra</body></html>");
    WriteFile(src + "/evil.hhc",
              "<html><body><ul>"
              "<li><object type=\"text/sitemap\"><param name=\"Name\" value=\"Topic" + kClear + "\">"
              "<param name=\"Local\" value=\"" + page + "\"></object>"
              "<li><object type=\"text/sitemap\"><param name=\"Name\" value=\"Gone" + kTitle + "\">"
              "<param name=\"Local\" value=\"gone" + kClear + ".htm\"></object>"
              "</ul></body></html>");
    WriteFile(src + "/evil.hhp", "[OPTIONS]\nCompiled file=evil.chm\nContents file=evil.hhc\nDefault topic=" + page +
                                     "\nLanguage=0x409 English\nTitle=Evil" + kClear + "\n\n[FILES]\n" + page + "\n");
    const std::string compile =
        "cd '" + src + "' && '" CHMCMD_PATH "' --no-html-scan --verbosity 0 evil.hhp >/dev/null 2>&1";
    ASSERT_EQ(std::system(compile.c_str()), 0);
    fs::copy_file(src + "/evil.chm", dir.Path(book));
    // A catalogue whose every text holds them too; the Index names the book.
    WriteTextCatalogue(catalogue, "v1" + kTitle + "\n",
                       "Node" + kClear + "=" + book + "::/" + page + "\n" + "Orphan" + kC1 + "=x.chm::/a.htm\n" +
                           "NoValue" + kTitle + "\n",
                       "Node" + kClear + "\n\tChild\x7f" "\x07\n");
    WriteTextCatalogue(jumpy, "v1\n", "", "Top\n\t\t\tJump" + kClear + "\n");
  }
  void TearDown() override {
    if (saved) {
      setenv("XDG_CACHE_HOME", saved->c_str(), 1);
    } else {
      unsetenv("XDG_CACHE_HOME");
    }
  }

  TempDir dir;
  std::string catalogue = dir.Path("Main.tvd");
  std::string jumpy = dir.Path("Jumpy.tvd");  // a level jump, for the errors
  std::string page = "p" + kClear + ".htm";
  std::string book = "evil" + kTitle + ".chm";
  std::optional<std::string> saved;
};

TEST_F(ControlChars, NoCommandPrintsThemRaw) {
  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::string shows;  // in standard output or standard error
  };
  const std::string pack = dir.Path("pack.tvd");
  const Row rows[] = {
      {"tree", {"tree", catalogue}, "Node\\x1b[2J\n\tChild\\x7f\\x07\n"},
      {"tree --sorted", {"tree", "--sorted", catalogue}, "Node\\x1b[2J"},
      {"list Index", {"list", catalogue, "Index"}, "NoValue\\x1b]0;owned\\x07\n"},
      {"list Tree", {"list", catalogue, "Tree"}, "Node\\x1b[2J\n\tChild\\x7f\\x07\n"},
      {"list Version", {"list", catalogue, "Version"}, "v1\\x1b]0;owned\\x07\n"},
      {"info", {"info", catalogue}, "v1\\x1b]0;owned\\x07"},
      {"lookup", {"lookup", catalogue, "Node" + kClear}, "::/p\\x1b[2J.htm"},
      {"find", {"find", catalogue, "Node"}, "\tNode\\x1b[2J\t"},
      // An index name no node carries is a keyword, which check accepts.
      {"check", {"check", catalogue}, "in \"NoValue\\x1b]0;owned\\x07\""},
      {"check, a level jump", {"check", jumpy}, "\"Jump\\x1b[2J\""},
      {"tree, a level jump", {"tree", jumpy}, "\"Jump\\x1b[2J\""},
      {"import", {"import", pack, dir.Path(book)}, "gone\\x1b[2J.htm"},
      // libxml2 drops C0 controls from the text already, the C1 one is a space.
      {"search", {"search", catalogue, "zebra"}, "::/p\\x1b[2J.htm\tTitle[2J 31m\t"},
      {"error", {"tree", dir.Path("none" + kClear + ".tvd")}, "none\\x1b[2J.tvd"},
  };
  for (const Row& row : rows) {
    const Result r = RunTvd(row.args);
    EXPECT_FALSE(RawControl(r.out)) << row.name << ": " << r.out;
    EXPECT_FALSE(RawControl(r.err)) << row.name << ": " << r.err;
    EXPECT_NE((r.out + r.err).find(row.shows), std::string::npos) << row.name << ": " << r.out << r.err;
  }
  // The pack's texts print the same way (the contents reader made its ESC a
  // space already).
  const Result tree = RunTvd({"tree", pack});
  EXPECT_FALSE(RawControl(tree.out)) << tree.out;
  EXPECT_NE(tree.out.find("Topic"), std::string::npos) << tree.out;
  // dump writes a stream's bytes as they are, on purpose.
  EXPECT_NE(RunTvd({"dump", catalogue, "Tree"}).out.find(kClear), std::string::npos);
}

}  // namespace
}  // namespace tvdtest
