// A book cut short (a download that stopped, a full disk) still gives every
// page whose compressed bytes are all there, byte for byte as the whole
// book does; each page past the cut fails alone, saying where the book was
// cut, and reading on after such a failure still works.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "ChmArchive.h"
#include "RealBooks.h"
#include "TempFolder.h"

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

const std::string kFrames = TORVANE_BUILD_DIR "/tests/fixtures/frames.chm";

struct Reads {
  std::size_t pages = 0;   // read, and equal to the whole book's
  std::size_t wrong = 0;   // read, but not what the whole book holds
  std::size_t failed = 0;  // ChmError saying where the book was cut
  std::string firstFailure;
};

// Reads every name of the whole book from the cut one, in name order (so
// that failures and successes interleave).
Reads ReadAll(const tv::ChmArchive& cut, const tv::ChmArchive& whole, std::size_t cutAt) {
  Reads r;
  const std::string said = "truncated at byte " + std::to_string(cutAt);
  for (const std::string& name : whole.Names()) {
    try {
      const auto data = cut.Read(name);
      (data && *data == whole.Read(name).value_or("") ? r.pages : r.wrong) += 1;
    } catch (const tv::ChmError& e) {
      EXPECT_EQ(e.kind(), tv::ErrorKind::DamagedBook) << name;
      EXPECT_EQ(e.detail(), name);
      EXPECT_NE(std::string(e.what()).find(said), std::string::npos) << e.what();
      if (r.failed++ == 0) r.firstFailure = name;
    }
  }
  return r;
}

struct CutCase {
  const char* name;
  double keep;        // of the file's bytes; 0: all but one byte
  std::size_t parts;  // part pages that read (of 48)
};

// frames.chm: 48 pages of about 8.6 KB, some 3.8 to a 32 KB frame of LZX
// output, compressed to about 4.4 KB each after 8.9 KB of header, directory
// and uncompressed files. A cut keeps the pages of every frame whose
// compressed bytes end before it: the pages of the frame it falls in, and
// a page that frame finishes, are lost. Only part48 (with the book's own
// files) lies wholly in the last frame; part47 runs into it.
TEST(CutBook, GivesEveryPageBeforeTheCut) {
  ASSERT_TRUE(std::filesystem::exists(kFrames)) << "frames.chm was not built";
  const std::string bytes = ReadFile(kFrames);
  const auto whole = tv::ChmArchive::OpenBytes(bytes, "frames.chm");
  std::size_t parts = 0;
  for (const std::string& name : whole->Names()) parts += name.rfind("/part", 0) == 0;
  ASSERT_EQ(parts, 48u);

  const CutCase cases[] = {
      {"25 %", 0.25, 7},  {"50 %", 0.50, 19},      {"75 %", 0.75, 34},
      {"99.99 %", 0.9999, 46}, {"one byte", 0, 46},
  };
  tvtest::TempFolder folder("torvane-cut");
  for (const CutCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t at =
        c.keep == 0 ? bytes.size() - 1 : static_cast<std::size_t>(static_cast<double>(bytes.size()) * c.keep);
    WriteFile(folder.Path("cut.chm"), bytes.substr(0, at));
    const auto cut = tv::ChmArchive::Open(folder.Path("cut.chm"));
    // What is left is a prefix of the book: part1 to partN read, the rest
    // fail.
    std::string pattern, expected;
    for (std::size_t i = 1; i <= 48; ++i) {
      bool read = false;
      try {
        read = cut->Read("/part" + std::to_string(i) + ".htm").has_value();
      } catch (const tv::ChmError&) {
      }
      pattern += read ? '+' : '-';
      expected += i <= c.parts ? '+' : '-';
    }
    EXPECT_EQ(pattern, expected);
    const Reads r = ReadAll(*cut, *whole, at);
    EXPECT_EQ(r.wrong, 0u);
    EXPECT_EQ(r.pages + r.failed, whole->Names().size());
    EXPECT_EQ(r.failed, 48 - c.parts) << "only part pages lie past the cut; first failure " << r.firstFailure;
  }

  // Cut inside the directory: no page is known, the open says why.
  WriteFile(folder.Path("cut.chm"), bytes.substr(0, 2000));
  try {
    tv::ChmArchive::Open(folder.Path("cut.chm"));
    ADD_FAILURE() << "opened";
  } catch (const tv::ChmError& e) {
    EXPECT_EQ(e.kind(), tv::ErrorKind::DamagedBook);
    EXPECT_NE(std::string(e.what()).find("truncated at byte 2000"), std::string::npos) << e.what();
  }
}

// lcl.chm's last frame holds only its compiled full-text index: cut by one
// byte, every page and contents file still reads, as in the whole book.
TEST(CutBook, RealBookCutByOneByteLosesNoPage) {
  ASSERT_EQ(tvtest::Missing(tvtest::kLcl), "");
  const std::string bytes = ReadFile(tvtest::kLcl.path);
  tvtest::TempFolder folder("torvane-cut");
  WriteFile(folder.Path("lcl.chm"), bytes.substr(0, bytes.size() - 1));
  const auto whole = tv::ChmArchive::Open(tvtest::kLcl.path);
  const auto cut = tv::ChmArchive::Open(folder.Path("lcl.chm"));
  const Reads r = ReadAll(*cut, *whole, bytes.size() - 1);
  EXPECT_GE(r.pages, 20200u);
  EXPECT_EQ(r.wrong, 0u);
  EXPECT_EQ(r.failed, 0u) << r.firstFailure;
}

}  // namespace
