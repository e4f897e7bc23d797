// Which file a book name in an address stands for: as written, decoded,
// without regard to case; for a link, beside the linking book, then in the
// catalogue's folder. The view, the search and the import all ask this.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "BookName.h"
#include "ChmArchive.h"
#include "TempFolder.h"

namespace {

namespace fs = std::filesystem;

class BookNameTest : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(work.path() / "sub");
    fs::create_directories(work.path() / "p%20q");
    fs::create_directories(work.path() / "a folder.chm");
    for (const char* file : {"x y.chm", "Upper.CHM", "a%20b.chm", "a b.chm", "Книга.chm", "sub/near.chm",
                             "p%20q/inside.chm"})
      std::ofstream(work.Path(file)) << file;
  }
  tvtest::TempFolder work{"torvane-bookname"};
};

struct FindCase {
  const char* name;
  const char* book;   // as an address writes it
  const char* found;  // relative to the folder; empty: none
};

TEST_F(BookNameTest, FindsAsWrittenDecodedThenIgnoringCase) {
  const FindCase cases[] = {
      {"as written", "x y.chm", "x y.chm"},
      {"percent-encoded", "x%20y.chm", "x y.chm"},
      {"case differs", "upper.chm", "Upper.CHM"},
      {"case differs and encoded", "X%20Y.CHM", "x y.chm"},
      {"non-ASCII case differs", "кНИГА.CHM", "Книга.chm"},
      {"non-ASCII percent-encoded", "%D0%9A%D0%BD%D0%B8%D0%B3%D0%B0.chm", "Книга.chm"},
      {"a file named with %20 is itself first", "a%20b.chm", "a%20b.chm"},
      {"in a subfolder", "sub/near.chm", "sub/near.chm"},
      {"a backslash separates folders", "sub\\near.chm", "sub/near.chm"},
      {"an encoded backslash too", "sub%5CNEAR.chm", "sub/near.chm"},
      {"a subfolder named with %20", "p%20q/inside.chm", "p%20q/inside.chm"},
      {"missing", "none.chm", ""},
      {"a folder is not a book", "a folder.chm", ""},
      {"empty", "", ""},
  };
  for (const FindCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string found = tv::FindBookFile(c.book, work.Path());
    if (*c.found == 0) {
      EXPECT_EQ(found, "");
      continue;
    }
    EXPECT_EQ(tv::ChmCache::Key(found), tv::ChmCache::Key(work.Path(c.found)));
  }
}

TEST_F(BookNameTest, TheFolderIsTakenAsItIs) {
  EXPECT_EQ(tv::ChmCache::Key(tv::FindBookFile(work.Path("x%20y.chm"), "/nowhere")),
            tv::ChmCache::Key(work.Path("x y.chm")))
      << "an absolute name stands alone";
  // Only the name is decoded: "p%20q" is the folder's real name.
  EXPECT_EQ(tv::ChmCache::Key(tv::FindBookFile("INSIDE.chm", work.Path("p%20q"))),
            tv::ChmCache::Key(work.Path("p%20q/inside.chm")));
}

TEST_F(BookNameTest, ResolvesBesideTheLinkingBookThenInTheFolder) {
  const std::string linking = tv::ChmCache::Key(work.Path("sub/near.chm"));
  std::ofstream(work.Path("sub/upper.chm")) << "beside";
  // Beside the linking book first, even when the folder has one too.
  EXPECT_EQ(tv::ResolveBookName("Upper.chm", work.Path(), linking), tv::ChmCache::Key(work.Path("sub/upper.chm")));
  EXPECT_EQ(tv::ResolveBookName("../x%20y.chm", work.Path(), linking), tv::ChmCache::Key(work.Path("x y.chm")))
      << "a folder up from the linking book";
  EXPECT_EQ(tv::ResolveBookName("a b.chm", work.Path(), linking), tv::ChmCache::Key(work.Path("a b.chm")))
      << "only the folder has it";
  // Only the linking book's folder has it.
  EXPECT_EQ(tv::ResolveBookName("NEAR.chm", work.Path(), linking), linking);
  EXPECT_EQ(tv::ResolveBookName("near.chm", work.Path()), tv::ChmCache::Key(work.Path("near.chm")))
      << "no linking book: the name as written in the folder";
  // Nowhere: the name as written, so the error names what was asked for.
  EXPECT_EQ(tv::ResolveBookName("no%20such.chm", work.Path(), linking),
            tv::ChmCache::Key(work.Path("no%20such.chm")));
}

}  // namespace
