// Catalogue files: reading files of both versions from any writer, errors
// with their kinds and messages, damaged input, locking, and the atomic,
// fault-tolerant writer.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>

#include "Catalogue.h"
#include "Collation.h"
#include "StoreError.h"
#include "TextList.h"
#include "TempFolder.h"
#include "fixtures/CfbBuilder.h"

namespace fs = std::filesystem;
using tv::Catalogue;
using tv::CatalogueWriter;
using tv::StoreError;
using Kind = tv::StoreError::Kind;

namespace {

// A file that cannot be opened gives an empty string, not an error.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

// The bytes repeat every 251 places, which does not divide the sector size, so a sector read twice
// or out of order shows up in a comparison. With seed 'a' the text begins "ahov": 97, 104, 111,
// 118.
std::string Pattern(std::size_t n, char seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + (i * 7) % 251);
  return s;
}

// Runs f and returns the StoreError it throws; fails the test if it throws
// nothing.
StoreError ErrorOf(const std::function<void()>& f) {
  // Only a StoreError is caught. Any other exception goes on to GoogleTest and fails the test
  // there.
  try {
    f();
  } catch (const StoreError& e) {
    return e;
  }
  ADD_FAILURE() << "no StoreError thrown";
  // Reached only after the failure has been recorded; the value just lets the caller go on.
  return StoreError(Kind::InvalidIndex, "");
}

// What the process writes to its standard error while f runs.
std::string StderrOf(const std::function<void()>& f) {
  // Flushed before the switch, so that earlier output is not counted as f's.
  std::fflush(stderr);
  FILE* sink = std::tmpfile();
  // The descriptor itself is replaced, so output from libraries is caught too. The copy kept here
  // is the way back to the terminal.
  const int saved = ::dup(2);
  ::dup2(::fileno(sink), 2);
  try {
    f();
  } catch (...) {
    // If f throws, standard error is restored before the exception goes on; otherwise the message
    // about it would vanish into the sink.
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    std::fclose(sink);
    throw;
  }
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  std::rewind(sink);
  std::string out;
  // The character is kept as an int, so that the byte 0xFF is not taken for the end of the file.
  for (int c; (c = std::fgetc(sink)) != EOF;) out += static_cast<char>(c);
  std::fclose(sink);
  return out;
}

class TempDir : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return folder_.Path(name); }
  std::set<std::string> Files() const { return folder_.Names(); }

  tvtest::TempFolder folder_{"tv_catalogue"};
  // Refers into folder_, so it has to be declared after it.
  const fs::path& dir_ = folder_.path();
};

struct ThreeStreams {
  std::string version = "Pack 1\r\n";
  // The second line holds bytes that do not form valid UTF-8: streams are raw bytes, and any
  // conversion on the way would show.
  std::string index = "CPU=x.chm::/a.htm\r\n\xCF\xF0\xEE\xF6\xE5\xF1\xF1\xEE\xF0=y.chm::/b.htm\r\n";
  // Streams under 4096 bytes are kept in the mini stream and larger ones in sectors of their own.
  // With 10000 bytes here and short texts above, one file exercises both kinds of storage.
  std::string tree = Pattern(10000, 'a');  // beyond the mini stream cutoff
};

// The streams reach the target only with Commit; a writer destroyed without it leaves the target
// as it was.
void WriteCatalogue(const std::string& path, CatalogueWriter::Version v, const ThreeStreams& s) {
  CatalogueWriter w(path, v);
  w.WriteStream("Version", s.version);
  w.WriteStream("Index", s.index);
  w.WriteStream("Tree", s.tree);
  w.Commit();
}

// A set, because the order in which a file lists its streams is not part of what is tested.
std::set<std::string> StreamNames(const Catalogue& c) {
  std::set<std::string> names;
  for (const auto& s : c.Streams()) names.insert(s.name);
  return names;
}

// ------------------------------------------------------------ reading

using CatalogueRoundTrip = TempDir;

TEST_F(CatalogueRoundTrip, BothVersionsKeepEveryByte) {
  for (auto v : {CatalogueWriter::Version::V3, CatalogueWriter::Version::V4}) {
    SCOPED_TRACE(static_cast<int>(v));
    const std::string path = Path("Main.tvd");
    ThreeStreams s;
    s.version = "";  // an empty stream reads back empty, not as a failure
    // The explicit length keeps the zero byte, at which a plain literal would end.
    s.index += std::string("a\0b", 3);
    WriteCatalogue(path, v, s);

    const std::string raw = ReadFile(path);
    ASSERT_GE(raw.size(), 512u);
    // Works only while the enumerators have the values 3 and 4, since they are compared with the
    // byte in the file.
    EXPECT_EQ(static_cast<unsigned char>(raw[26]), static_cast<int>(v));  // major version

    auto c = Catalogue::Open(path);
    EXPECT_EQ(c->path(), path);
    EXPECT_EQ(StreamNames(*c), (std::set<std::string>{"Version", "Index", "Tree"}));
    for (const auto& info : c->Streams()) {
      if (info.name == "Tree") {
        EXPECT_EQ(info.size, s.tree.size());
      }
    }
    EXPECT_EQ(c->ReadStream("Version"), "");
    EXPECT_EQ(c->ReadStream("Index"), s.index);
    EXPECT_EQ(c->ReadStream("Tree"), s.tree);
    // Stream names are found whatever their case.
    EXPECT_EQ(c->ReadStream("tree"), s.tree);
  }
}

TEST_F(CatalogueRoundTrip, ReadIntoLoadsTheLinesAndWriteSavesThem) {
  tv::Collator collator(tv::Collator::Strength::Secondary, "");
  tv::TextList lines(collator);
  // One line ends in LF and the other in CRLF. Both are written back as CRLF, and the order b, a
  // stays as loaded.
  lines.Load("b\na\r\n");
  {
    CatalogueWriter w(Path("x.tvd"));
    w.WriteStream("Index", lines);
    w.Commit();
  }
  auto c = Catalogue::Open(Path("x.tvd"));
  EXPECT_EQ(c->ReadStream("Index"), "b\r\na\r\n");
  tv::TextList back(collator);
  c->ReadInto("INDEX", back);
  EXPECT_EQ(back.Lines(), (std::vector<std::string>{"b", "a"}));
}

// Files laid out by another writer: names in other cases, an extra stream
// and a storage (holding a "Tree" of its own) that must be ignored.
TEST(CatalogueForeign, OtherWritersFilesOfBothVersions) {
  // Long enough to lie in ordinary sectors, not in the mini stream.
  const std::string bigTree = Pattern(9000, 'A');
  std::vector<tvtest::CfbNode> nodes = {
      {"TREE", bigTree, false, {}},
      {"index", "CPU=x\r\n", false, {}},
      {"VERSION", "v1\r\n", false, {}},
      {"Junk", Pattern(5000, '0'), false, {}},
      {"Extra", "", true, {{"Tree", "inner", false, {}}, {"Notes", "n", false, {}}}},
      {"Empty", "", false, {}},
  };
  for (int version : {3, 4}) {
    SCOPED_TRACE(version);
    auto c = Catalogue::OpenBytes(tvtest::BuildCfb(version, nodes), "pack.tvd");
    EXPECT_EQ(StreamNames(*c), (std::set<std::string>{"TREE", "index", "VERSION", "Junk", "Empty"}));
    // The name exists twice, ignoring case: as "TREE" at the top and as "Tree" inside the storage.
    // The top one must win, so "inner" would be wrong here.
    EXPECT_EQ(c->ReadStream("Tree"), bigTree);
    EXPECT_EQ(c->ReadStream("Index"), "CPU=x\r\n");
    EXPECT_EQ(c->ReadStream("version"), "v1\r\n");
    EXPECT_EQ(c->ReadStream("Empty"), "");
    EXPECT_TRUE(c->HasStream("tReE"));
    EXPECT_FALSE(c->HasStream("Extra"));
    EXPECT_FALSE(c->HasStream("Notes"));
    // A storage is not a stream, so asking for its content is the same as asking for a name that
    // is absent.
    EXPECT_EQ(ErrorOf([&] { c->ReadStream("Extra"); }).kind(), Kind::MissingStream);
  }
}

// ------------------------------------------------------------ errors

using CatalogueErrors = TempDir;

TEST_F(CatalogueErrors, KindsAndMessages) {
  // Longer than a compound file's header, so it is refused for its content and not for its length.
  WriteFile(Path("text.tvd"), std::string(4096, 'x'));
  WriteFile(Path("empty.tvd"), "");
  {
    CatalogueWriter w(Path("partial.tvd"));
    w.WriteStream("Version", "v");
    w.Commit();
  }
  fs::create_directory(Path("folder.tvd"));
  // Opening a FIFO for reading normally waits until somebody writes to it, so a careless open
  // would hang the whole test.
  ASSERT_EQ(mkfifo(Path("fifo.tvd").c_str(), 0600), 0);

  struct Case {
    const char* name;
    std::function<void()> action;
    Kind kind;
    std::string message;
  };
  // Missing files, folders and FIFOs share a kind and differ only in their message. The row
  // "bytes" is the beginning of a true signature, cut off after four of its eight bytes.
  const Case cases[] = {
      {"missing file", [&] { Catalogue::Open(Path("Main.tvd")); }, Kind::MissingFile,
       "Cannot open \"" + Path("Main.tvd") + "\": no such file"},
      {"folder", [&] { Catalogue::Open(Path("folder.tvd")); }, Kind::MissingFile,
       "Cannot open \"" + Path("folder.tvd") + "\": is a folder"},
      {"FIFO does not hang", [&] { Catalogue::Open(Path("fifo.tvd")); }, Kind::MissingFile,
       "Cannot open \"" + Path("fifo.tvd") + "\": not a regular file"},
      {"plain text", [&] { Catalogue::Open(Path("text.tvd")); }, Kind::NotCompound,
       "Cannot open \"" + Path("text.tvd") + "\": not a catalogue file (not a compound file)"},
      {"empty file", [&] { Catalogue::Open(Path("empty.tvd")); }, Kind::NotCompound,
       "Cannot open \"" + Path("empty.tvd") + "\": not a catalogue file (not a compound file)"},
      {"bytes", [&] { Catalogue::OpenBytes("\xD0\xCF\x11\xE0", "x.tvd"); }, Kind::NotCompound,
       "Cannot open \"x.tvd\": not a catalogue file (not a compound file)"},
      {"missing stream", [&] { Catalogue::Open(Path("partial.tvd"))->ReadStream("Index"); },
       Kind::MissingStream, "Cannot read \"" + Path("partial.tvd") + "\": no stream \"Index\""},
      {"writer without folder", [&] { CatalogueWriter w(Path("none/Main.tvd")); }, Kind::WriteFailed,
       "Cannot write \"" + Path("none/Main.tvd") + "\": no such folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoreError e = ErrorOf(c.action);
    EXPECT_EQ(e.kind(), c.kind);
    EXPECT_EQ(std::string(e.what()), c.message);
  }
  // None of the refused calls may leave a file behind, the writer without a folder included.
  EXPECT_EQ(Files(),
            (std::set<std::string>{"text.tvd", "empty.tvd", "partial.tvd", "folder.tvd", "fifo.tvd"}));
}

// Damaged files: a one-byte change in the signature is refused outright;
// anywhere in the FAT or the directory, and any truncation, the reader
// either refuses with a StoreError or reads what it can, and never crashes.
TEST(CatalogueDamage, SignatureByteIsNotCompound) {
  std::string file = tvtest::BuildCfb(3, {{"Tree", "A\r\n", false, {}}});
  // Shows that the file is sound to begin with, so each refusal below comes from the flipped bit.
  ASSERT_NO_THROW(Catalogue::OpenBytes(file, "x.tvd"));
  for (std::size_t i = 0; i < 8; ++i) {
    std::string bad = file;
    bad[i] ^= 0x01;
    EXPECT_EQ(ErrorOf([&] { Catalogue::OpenBytes(bad, "x.tvd"); }).kind(), Kind::NotCompound) << i;
  }
}

// Three outcomes are accepted: everything reads, single streams are refused, or the whole file is.
// What the streams hold is not compared, as a changed byte may well alter it.
void ReadAllOrFailCleanly(const std::string& bytes, const char* what) {
  try {
    auto c = Catalogue::OpenBytes(bytes, "x.tvd");
    // Each stream has its own try block, so one that is refused does not keep the others from
    // being read.
    for (const char* name : {"Version", "Index", "Tree"}) {
      try {
        (void)c->ReadStream(name);
      } catch (const StoreError& e) {
        const Kind k = e.kind();
        EXPECT_TRUE(k == Kind::MissingStream || k == Kind::DamagedStream || k == Kind::TooLarge)
            << what << ": " << e.what();
        // The message must name the stream that was asked for, in quotes.
        EXPECT_NE(std::string(e.what()).find(std::string("\"") + name + "\""), std::string::npos)
            << e.what();
      }
    }
  } catch (const StoreError& e) {
    // The signature is intact: a damaged catalogue, not some other file.
    EXPECT_EQ(e.kind(), Kind::DamagedFile) << what << ": " << e.what();
    EXPECT_EQ(std::string(e.what()), "Cannot open \"x.tvd\": damaged (a compound file that cannot be read)");
  }
}

TEST(CatalogueDamage, EveryByteOfFatAndDirectory) {
  // libgsf's complaints about the damage never reach the terminal.
  const std::string terminal = StderrOf([] {
    // Both versions, up to three regions of 512 bytes and three values for each byte come to at
    // most 9216 damaged files.
    for (int version : {3, 4}) {
      tvtest::CfbLayout layout;
      const std::string file = tvtest::BuildCfb(version,
                                                {{"Version", "v\r\n", false, {}},
                                                 {"Index", Pattern(300, 'i'), false, {}},
                                                 {"Tree", Pattern(6000, 't'), false, {}}},
                                                &layout);
      // The first 512 bytes of the FAT and of the directory (where the entries in use lie),
      // and the mini FAT.
      std::vector<std::size_t> offsets;
      for (std::size_t base : {layout.firstFatOffset, layout.firstDirOffset, layout.miniFatOffset})
        for (std::size_t i = 0; i < 512 && base + i < file.size(); ++i) offsets.push_back(base + i);
      for (std::size_t at : offsets) {
        // One of the values may equal the byte already there. The file is then unchanged and
        // simply has to read, which the helper accepts.
        for (unsigned char value : {0x00, 0xFF, 0x7F}) {
          std::string bad = file;
          bad[at] = static_cast<char>(value);
          // Built by appending: GCC 12 -O3 warns falsely (-Wrestrict) on "lit" + string&&.
          std::string what = "v";
          what += std::to_string(version);
          what += " byte ";
          what += std::to_string(at);
          ReadAllOrFailCleanly(bad, what.c_str());
        }
      }
    }
  });
  EXPECT_EQ(terminal, "");
}

TEST(CatalogueDamage, TruncatedAnywhere) {
  const std::string terminal = StderrOf([] {
    for (int version : {3, 4}) {
      const std::string file = tvtest::BuildCfb(version, {{"Index", Pattern(300, 'i'), false, {}},
                                                          {"Tree", Pattern(6000, 't'), false, {}}});
      // The step of 97 does not divide the sector size, so the cuts fall at changing places inside
      // sectors. The lengths up to 485 lack a full header; 582 is the first that has one.
      for (std::size_t len = 0; len < file.size(); len += 97) {
        const std::string cut = file.substr(0, len);
        if (len < 512) {
          EXPECT_EQ(ErrorOf([&] { Catalogue::OpenBytes(cut, "x.tvd"); }).kind(), Kind::NotCompound);
        } else {
          // This file has no "Version" stream, so the helper always meets a missing stream here,
          // which is among the kinds it accepts.
          ReadAllOrFailCleanly(cut, ("length " + std::to_string(len)).c_str());
        }
      }
    }
  });
  EXPECT_EQ(terminal, "");
}

TEST(CatalogueDamage, DirectoryEntryPointingAway) {
  struct Case {
    const char* name;
    std::size_t field;  // offset inside the entry
    std::uint64_t value;
    int width;
    bool mayReadEmpty;  // sizes are taken as their low 32 bits, as version 3 readers must
  };
  // Offset 116 of a directory entry holds the first sector and offset 120 the 8-byte size. The low
  // 32 bits of 2^40 are zero, so a reader that takes only those sees an empty stream; this is the
  // one row where empty text is accepted.
  const Case cases[] = {
      {"start past the end", 116, 0x00FFFFF0u, 4, false},
      {"size of 3 GiB", 120, 0xC0000000u, 8, false},
      {"size of 2^40", 120, 1ull << 40, 8, true},
      {"start in a free sector", 116, 0x50, 4, false},
  };
  const std::string terminal = StderrOf([&] {
    for (int version : {3, 4}) {
      tvtest::CfbLayout layout;
      const std::string file = tvtest::BuildCfb(
          version, {{"Index", "i", false, {}}, {"Tree", Pattern(6000, 't'), false, {}}}, &layout);
      // Zero stands for "not found": the header lies at the start of the file, so no directory
      // entry can be there.
      std::size_t treeEntry = 0;
      for (auto& [name, off] : layout.entryOffsets)
        if (name == "Tree") treeEntry = off;
      // Leaves only the lambda when it fails; the redirection of standard error is still undone by
      // StderrOf.
      ASSERT_NE(treeEntry, 0u);
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " v" + std::to_string(version));
        std::string bad = file;
        // Lowest byte first, as compound files store numbers. For 2^40 with a width of 8, byte 5
        // becomes 1 and the other seven 0.
        for (int i = 0; i < c.width; ++i)
          bad[treeEntry + c.field + i] = static_cast<char>((c.value >> (8 * i)) & 0xFF);
        try {
          auto cat = Catalogue::OpenBytes(bad, "x.tvd");
          EXPECT_EQ(cat->ReadStream("Index"), "i");  // the sound stream still reads
          const std::string tree = cat->ReadStream("Tree");
          if (!(c.mayReadEmpty && tree.empty()))
            ADD_FAILURE() << "read " << tree.size() << " bytes of a broken stream";
        } catch (const StoreError& e) {
          // Which of the four kinds is reported depends on how early the damage is noticed, so
          // each of them is accepted.
          EXPECT_TRUE(e.kind() == Kind::MissingStream || e.kind() == Kind::DamagedStream ||
                      e.kind() == Kind::TooLarge || e.kind() == Kind::DamagedFile)
              << e.what();
        }
      }
    }
  });
  EXPECT_EQ(terminal, "");
}

// Writes the lowest byte first: 0x00100000 becomes 00 00 10 00. The caller must see to it that
// four bytes from the offset lie inside the string.
void Put32At(std::string& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Headers no sound file has, and files cut short: each is refused with its
// message before the compound-file library can trip over it, from memory
// and from disk, with nothing on the terminal.
using CatalogueHostile = TempDir;

TEST_F(CatalogueHostile, HeadersAndTruncationsSayWhatIsWrong) {
  const std::string sound = tvtest::BuildCfb(
      3, {{"Index", Pattern(300, 'i'), false, {}}, {"Tree", Pattern(6000, 't'), false, {}}});
  // The spoil function changes a copy of the sound file in place and may also shorten it.
  struct Case {
    const char* name;
    std::function<void(std::string&)> spoil;
    Kind kind;
  };
  // Returns a function that stores the value later. It captures by value because the arguments are
  // gone by the time it runs.
  auto field16 = [](std::size_t at, std::uint16_t v) {
    return [at, v](std::string& b) {
      b[at] = static_cast<char>(v & 0xFF);
      b[at + 1] = static_cast<char>(v >> 8);
    };
  };
  auto field32 = [](std::size_t at, std::uint32_t v) {
    return [at, v](std::string& b) { Put32At(b, at, v); };
  };
  // The offsets are header fields: 26 major version, 28 byte order, 30 and 32 sector and mini
  // sector shift, 44 number of FAT sectors, 48 first directory sector, 60 and 64 start and length
  // of the mini FAT, 72 number of DIFAT sectors, 76 first FAT sector. A shift is a power of two,
  // so 6 means 64 bytes where version 3 has 9 for 512. A file cut to 1024 bytes keeps the header
  // and a single sector.
  const Case cases[] = {
      {"64-byte sectors", field16(30, 6), Kind::DamagedFile},
      {"sector shift 16", field16(30, 16), Kind::DamagedFile},
      {"sector shift 0xFFFF", field16(30, 0xFFFF), Kind::DamagedFile},
      {"mini sector shift 9", field16(32, 9), Kind::DamagedFile},
      {"mini sector shift 0", field16(32, 0), Kind::DamagedFile},
      {"byte order swapped", field16(28, 0xFEFF), Kind::DamagedFile},
      {"major version 5", field16(26, 5), Kind::DamagedFile},
      {"no FAT sectors", field32(44, 0), Kind::DamagedFile},
      {"2^31 FAT sectors", field32(44, 0x80000000u), Kind::DamagedFile},
      {"2^32 - 1 mini FAT sectors", field32(64, 0xFFFFFFFFu), Kind::DamagedFile},
      {"2^32 - 1 DIFAT sectors", field32(72, 0xFFFFFFFFu), Kind::DamagedFile},
      {"directory past the end", field32(48, 0x00100000u), Kind::DamagedFile},
      {"directory at a marker", field32(48, 0xFFFFFFFEu), Kind::DamagedFile},
      {"FAT sector past the end", field32(76, 0x00100000u), Kind::DamagedFile},
      {"mini FAT past the end", field32(60, 0x00100000u), Kind::DamagedFile},
      {"header only", [](std::string& b) { b.resize(512); }, Kind::DamagedFile},
      {"cut before the directory", [](std::string& b) { b.resize(1024); }, Kind::DamagedFile},
      {"cut inside the header", [](std::string& b) { b.resize(300); }, Kind::NotCompound},
      {"signature byte", [](std::string& b) { b[3] = 'x'; }, Kind::NotCompound},
  };
  const std::string notCompound = ": not a catalogue file (not a compound file)";
  const std::string damaged = ": damaged (a compound file that cannot be read)";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = sound;
    c.spoil(bytes);
    // Once the signature and the full header are there, the file counts as a damaged catalogue;
    // before that it is just some other file.
    const std::string ending = c.kind == Kind::NotCompound ? notCompound : damaged;
    std::string terminal = StderrOf([&] {
      const StoreError e = ErrorOf([&] { Catalogue::OpenBytes(bytes, "x.tvd"); });
      EXPECT_EQ(e.kind(), c.kind);
      EXPECT_EQ(std::string(e.what()), "Cannot open \"x.tvd\"" + ending);
    });
    EXPECT_EQ(terminal, "");
    WriteFile(Path("Main.tvd"), bytes);
    // The same bytes again through the path on disk, where the message has to show the full path
    // instead of the given name.
    terminal = StderrOf([&] {
      const StoreError e = ErrorOf([&] { Catalogue::Open(Path("Main.tvd")); });
      EXPECT_EQ(e.kind(), c.kind);
      EXPECT_EQ(std::string(e.what()), "Cannot open \"" + Path("Main.tvd") + "\"" + ending);
    });
    EXPECT_EQ(terminal, "");
  }
  // The sound file itself opens and reads.
  EXPECT_EQ(Catalogue::OpenBytes(sound, "x.tvd")->ReadStream("Index"), Pattern(300, 'i'));
}

// A sound header and directory over a stream whose chain of sectors ends
// early: that stream is damaged, the file still opens, and nothing reaches
// the terminal.
TEST(CatalogueHostileData, StreamChainCutShortIsDamagedQuietly) {
  tvtest::CfbLayout layout;
  // The 60000 bytes fill 118 sectors of 512. FAT entries are four bytes each, so offset 4 * 3 is
  // the entry of sector 3. An end marker there leaves sectors 0 to 3, or 2048 bytes, for a stream
  // whose directory entry still promises 60000.
  const std::string file = tvtest::BuildCfb(
      3, {{"Index", "i", false, {}}, {"Tree", Pattern(60000, 't'), false, {}}}, &layout);
  std::string cut = file;
  // The big stream's data comes first, from sector 0: end its chain after
  // four sectors.
  Put32At(cut, layout.firstFatOffset + 4 * 3, 0xFFFFFFFEu);
  const std::string terminal = StderrOf([&] {
    const auto c = Catalogue::OpenBytes(cut, "x.tvd");
    // This short stream does not use the broken chain and must still read.
    EXPECT_EQ(c->ReadStream("Index"), "i");
    const StoreError e = ErrorOf([&] { (void)c->ReadStream("Tree"); });
    EXPECT_EQ(e.kind(), Kind::DamagedStream);
    EXPECT_EQ(std::string(e.what()), "Cannot read \"x.tvd\": stream \"Tree\" is damaged");
  });
  EXPECT_EQ(terminal, "");
}

// ------------------------------------------------------------ locking

using CatalogueLock = TempDir;

TEST_F(CatalogueLock, SecondOpenerInThisProcessFailsUntilClose) {
  const std::string path = Path("Main.tvd");
  WriteCatalogue(path, CatalogueWriter::Version::V3, {});
  auto first = Catalogue::Open(path);
  // The lock works between two openings in one process too, not only between programs.
  StoreError e = ErrorOf([&] { Catalogue::Open(path); });
  EXPECT_EQ(e.kind(), Kind::Locked);
  EXPECT_EQ(std::string(e.what()), "Cannot open \"" + path + "\": locked by another program");

  first->Close();
  EXPECT_FALSE(first->IsOpen());
  first->Close();  // harmless
  // A closed catalogue still answers: it lists no streams and finds none, but reading from it
  // throws.
  EXPECT_TRUE(first->Streams().empty());
  EXPECT_FALSE(first->HasStream("Tree"));
  EXPECT_THROW(first->ReadStream("Tree"), StoreError);

  // The first object still exists here, so this shows that Close gives up the lock without waiting
  // for the destructor.
  auto second = Catalogue::Open(path);
  EXPECT_TRUE(second->IsOpen());
  EXPECT_EQ(second->ReadStream("Version"), ThreeStreams{}.version);
}

TEST_F(CatalogueLock, AnotherProcessHoldingTheFile) {
  const std::string path = Path("Main.tvd");
  WriteCatalogue(path, CatalogueWriter::Version::V3, {});
  const std::string before = ReadFile(path);

  // Two pipes, one for each direction: through the first the child says that it holds the file,
  // through the second the parent tells it to finish. No step depends on sleeping.
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int rc = 1;
    try {
      // Gone at the end of the try block, and its lock with it; that is why the child can lock the
      // file again below.
      auto c = Catalogue::Open(path);
      rc = 0;
    } catch (...) {
    }
    // Hold it until the parent is done (the Catalogue above is gone; take a plain lock too).
    int fd = open(path.c_str(), O_RDONLY);
    // LOCK_NB makes a failed lock an error to report. A waiting lock would leave the parent
    // blocked on its read.
    if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) rc = 1;
    char b = static_cast<char>(rc);
    (void)!write(ready[1], &b, 1);
    (void)!read(done[0], &b, 1);
    // Leaves at once, without running GoogleTest's remaining work or flushing copied buffers a
    // second time in the child.
    _exit(0);
  }
  char b = 1;
  // Waits for the child's byte, so the lock is in place before the parent tries to open the file.
  ASSERT_EQ(read(ready[0], &b, 1), 1);
  EXPECT_EQ(b, 0) << "the child could not open the catalogue";

  EXPECT_EQ(ErrorOf([&] { Catalogue::Open(path); }).kind(), Kind::Locked);
  {
    // Replacing the file under the other program is refused as well.
    CatalogueWriter w(path);
    // The writer can be made and filled while the file is locked; only Commit is refused.
    w.WriteStream("Tree", "new");
    EXPECT_EQ(ErrorOf([&] { w.Commit(); }).kind(), Kind::Locked);
  }
  EXPECT_EQ(ReadFile(path), before);
  // The block above has destroyed the refused writer, so its temporary file has to be gone.
  EXPECT_EQ(Files(), std::set<std::string>{"Main.tvd"});

  (void)!write(done[1], &b, 1);
  int status = 0;
  // The child's lock ends with the process, so the parent waits for its end before it opens the
  // file again.
  waitpid(child, &status, 0);
  EXPECT_NO_THROW(Catalogue::Open(path));
  for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
}

// ------------------------------------------------------------ writing

using CatalogueWrite = TempDir;

TEST_F(CatalogueWrite, CommitReplacesAnExistingFile) {
  const std::string path = Path("Main.tvd");
  WriteFile(path, "old contents, not even a compound file");
  // Read and write for the owner and read for the group, a mode unlikely to come from defaults.
  // The replacement has to take it over from the old file.
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ThreeStreams s;
  s.tree = "CPU\r\n\tIntel\r\n";
  WriteCatalogue(path, CatalogueWriter::Version::V4, s);
  // After a commit the temporary file is no longer there under its own name.
  EXPECT_EQ(Files(), std::set<std::string>{"Main.tvd"});
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  auto c = Catalogue::Open(path);
  EXPECT_EQ(c->ReadStream("Tree"), s.tree);
  EXPECT_EQ(c->Streams().size(), 3u);
}

TEST_F(CatalogueWrite, ThroughASymbolicLinkTheLinkStays) {
  WriteFile(Path("real.tvd"), "old");
  fs::create_symlink(Path("real.tvd"), Path("Main.tvd"));
  WriteCatalogue(Path("Main.tvd"), CatalogueWriter::Version::V3, {});
  // Putting the new file straight in the place of the given name would turn the link into an
  // ordinary file. The new content has to arrive at the link's target.
  EXPECT_TRUE(fs::is_symlink(Path("Main.tvd")));
  EXPECT_EQ(Catalogue::Open(Path("real.tvd"))->ReadStream("Index"), ThreeStreams{}.index);
  EXPECT_EQ(Files(), (std::set<std::string>{"Main.tvd", "real.tvd"}));
}

TEST_F(CatalogueWrite, WithoutCommitNothingIsLeft) {
  {
    CatalogueWriter w(Path("Main.tvd"));
    w.WriteStream("Version", "v");
    EXPECT_EQ(Files().size(), 1u);  // the temporary file, until the writer goes
  }
  EXPECT_TRUE(Files().empty());
  WriteFile(Path("Main.tvd"), "keep");
  {
    CatalogueWriter w(Path("Main.tvd"));
    w.WriteStream("Version", "v");
  }
  // The second writer is also dropped without Commit, and this time there is an old file that must
  // survive it.
  EXPECT_EQ(ReadFile(Path("Main.tvd")), "keep");
  EXPECT_EQ(Files(), std::set<std::string>{"Main.tvd"});
}

TEST_F(CatalogueWrite, RefusedCalls) {
  CatalogueWriter w(Path("x.tvd"));
  w.WriteStream("Index", "i");
  struct Case {
    const char* name;
    std::function<void()> action;
  };
  // A compound file's stream name has at most 31 characters, so 32 is the shortest that is too
  // long. Names differing only in case collide because lookups ignore case.
  const Case before[] = {
      {"same name in other case", [&] { w.WriteStream("INDEX", "again"); }},
      {"empty name", [&] { w.WriteStream("", "x"); }},
      {"name of 32 characters", [&] { w.WriteStream(std::string(32, 'n'), "x"); }},
      {"separator in name", [&] { w.WriteStream("a/b", "x"); }},
  };
  for (const Case& c : before) {
    SCOPED_TRACE(c.name);
    StoreError e = ErrorOf(c.action);
    EXPECT_EQ(e.kind(), Kind::WriteFailed);
    // Finding the text at position 0 means that the message starts with it. The reason that
    // follows is left open.
    EXPECT_EQ(std::string(e.what()).rfind("Cannot write \"" + Path("x.tvd") + "\": ", 0), 0u)
        << e.what();
  }
  // The refused calls must not have spoiled the writer: it still commits, and the file holds just
  // the one good stream. After Commit both calls are refused.
  w.Commit();
  EXPECT_EQ(ErrorOf([&] { w.WriteStream("Tree", "t"); }).kind(), Kind::WriteFailed);
  EXPECT_EQ(ErrorOf([&] { w.Commit(); }).kind(), Kind::WriteFailed);
  EXPECT_EQ(StreamNames(*Catalogue::Open(Path("x.tvd"))), std::set<std::string>{"Index"});
}

// A sink over the real file sink that fails part-way, as a full disk would.
class FailingSink final : public tv::ByteSink {
 public:
  FailingSink(std::unique_ptr<tv::ByteSink> inner, std::size_t failAfter, bool failFinish)
      : inner_(std::move(inner)), left_(failAfter), failFinish_(failFinish) {}
  void Write(std::string_view bytes) override {
    // What still fits is passed on before the error, as with a disk that fills up in the middle of
    // a write. With 100 bytes left, a write of 512 sends on 100 and throws.
    if (bytes.size() > left_) {
      inner_->Write(bytes.substr(0, left_));
      throw StoreError(Kind::WriteFailed, "Cannot write \"Main.tvd\": disk full");
    }
    left_ -= bytes.size();
    inner_->Write(bytes);
  }
  void Finish() override {
    // The inner sink's Finish is not called in this case, so all bytes are written but the file is
    // never put in place.
    if (failFinish_) throw StoreError(Kind::WriteFailed, "Cannot write \"Main.tvd\": sync failed");
    inner_->Finish();
  }

 private:
  std::unique_ptr<tv::ByteSink> inner_;
  std::size_t left_;
  bool failFinish_;
};

TEST_F(CatalogueWrite, FailurePartWayLeavesTheOldFile) {
  const std::string path = Path("Main.tvd");
  WriteCatalogue(path, CatalogueWriter::Version::V3, {});
  const std::string before = ReadFile(path);
  struct Case {
    const char* name;
    std::size_t failAfter;
    bool failFinish;
  };
  // SIZE_MAX leaves the byte limit out of play, so the last row fails only in Finish. The others
  // stop before any data, inside the header and among the data.
  const Case cases[] = {
      {"first byte", 0, false},
      {"in the header", 100, false},
      {"in the data", 5000, false},
      {"at finish", SIZE_MAX, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // The real file sink lies underneath, so a true temporary file exists and its removal can be
      // checked.
      CatalogueWriter w(std::make_unique<FailingSink>(tv::MakeFileSink(path), c.failAfter, c.failFinish),
                        path);
      w.WriteStream("Version", "new");
      w.WriteStream("Tree", Pattern(20000, 'n'));
      EXPECT_EQ(ErrorOf([&] { w.Commit(); }).kind(), Kind::WriteFailed);
      // A writer that has failed stays failed: a second Commit must not report success.
      EXPECT_EQ(ErrorOf([&] { w.Commit(); }).kind(), Kind::WriteFailed);
    }
    EXPECT_EQ(ReadFile(path), before);
    EXPECT_EQ(Files(), std::set<std::string>{"Main.tvd"});
  }
}

// The default sink meeting a real write error: a file size limit.
TEST_F(CatalogueWrite, FileSizeLimitFailsCleanly) {
  const std::string path = Path("Main.tvd");
  WriteFile(path, "old");
  // The limit applies to a whole process, and lowering its hard value cannot normally be undone,
  // so a child takes it on.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // By default the signal would kill the process. When it is ignored, the write fails with an
    // error that the sink can report.
    signal(SIGXFSZ, SIG_IGN);
    // Soft and hard limit of 2048 bytes, well below the 20000 of the stream.
    rlimit lim{2048, 2048};
    setrlimit(RLIMIT_FSIZE, &lim);
    int rc = 3;
    try {
      CatalogueWriter w(path);
      w.WriteStream("Tree", Pattern(20000, 'n'));
      w.Commit();
      rc = 1;
    } catch (const StoreError& e) {
      // The exit code tells the parent what happened: 0 for the expected error, 2 for another kind
      // or message, 1 for a Commit that went through.
      rc = e.kind() == Kind::WriteFailed &&
                   std::string(e.what()) == "Cannot write \"" + path + "\": file too large"
               ? 0
               : 2;
    }
    _exit(rc);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadFile(path), "old");
  // The writer left its try block through the exception, so its destructor has run before _exit
  // and removed the temporary file.
  EXPECT_EQ(Files(), std::set<std::string>{"Main.tvd"});
}

// Temporary files of writers that died are swept by the next writer of the
// same target: only names of our own pattern, only files no writer holds.
TEST_F(CatalogueWrite, StaleTemporaryFilesOfDeadWritersAreRemoved) {
  const std::string path = Path("Main.tvd");
  WriteFile(path, "old");
  // A writer killed with its file written: it never reaches its destructor.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    CatalogueWriter w(path);
    w.WriteStream("Tree", Pattern(20000, 'n'));
    // SIGKILL cannot be caught, so no destructor runs and the temporary file stays. The _exit
    // after it is reached only if the signal could not be sent.
    raise(SIGKILL);
    _exit(3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  std::set<std::string> left = Files();
  left.erase("Main.tvd");
  // Besides the target there is exactly one file, the one the killed writer left; its name is not
  // known in advance.
  ASSERT_EQ(left.size(), 1u);
  const std::string killed = *left.begin();
  EXPECT_TRUE(killed.starts_with("Main.tvd.partial-")) << killed;

  struct Case {
    const char* name;
    std::string file;
    bool removed;
  };
  // A temporary name ends in six characters after "partial-", so "AbC1234" with seven is not one.
  // "Held99" has the right form and is spared only for its lock, while the link and the folder are
  // spared because they are not regular files.
  const Case cases[] = {
      {"the killed writer's", killed, true},
      {"another dead writer's", "Main.tvd.partial-AbC123", true},
      {"a live writer's", "Main.tvd.partial-Held99", false},
      {"a user's backup", "Main.tvd.backup", false},
      {"a longer name", "Main.tvd.partial-AbC1234", false},
      {"another catalogue's", "Other.tvd.partial-AbC123", false},
      {"a link of that name", "Main.tvd.partial-Link00", false},
      {"a folder of that name", "Main.tvd.partial-Dir000", false},
  };
  WriteFile(Path("Main.tvd.partial-AbC123"), "stale");
  WriteFile(Path("Main.tvd.partial-Held99"), "live");
  WriteFile(Path("Main.tvd.backup"), "mine");
  WriteFile(Path("Main.tvd.partial-AbC1234"), "mine");
  WriteFile(Path("Other.tvd.partial-AbC123"), "other");
  fs::create_symlink(Path("Main.tvd.backup"), Path("Main.tvd.partial-Link00"));
  fs::create_directory(Path("Main.tvd.partial-Dir000"));
  // Held the way a writer holds its file: a lock on an open description.
  const int held = ::open(Path("Main.tvd.partial-Held99").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  {
    CatalogueWriter w(path);
    w.WriteStream("Tree", "A\r\n");
    w.Commit();
  }
  ::close(held);
  // Taken once, after the new writer has finished, and then compared with every row.
  const std::set<std::string> files = Files();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(files.count(c.file) == 0, c.removed);
  }
  EXPECT_EQ(Catalogue::Open(path)->ReadStream("Tree"), "A\r\n");
  // The link points at this file, so unchanged text also shows that the link was not followed.
  EXPECT_EQ(ReadFile(Path("Main.tvd.backup")), "mine");
}

// Files we write are read by an independent reader in strict mode.
TEST_F(CatalogueWrite, OlefileReadsBothVersionsStrictly) {
  // The Debian interpreter carries the Debian module even when another python3 comes first.
  std::string python;
  for (const char* candidate : {"python3", "/usr/bin/python3"}) {
    // The command succeeds only if that interpreter can import the module; all its output is
    // thrown away, as failure is expected on some systems.
    if (std::system((std::string(candidate) + " -c 'import olefile' >/dev/null 2>&1").c_str()) == 0) {
      python = candidate;
      break;
    }
  }
  if (python.empty()) GTEST_SKIP() << "python3 with olefile is not available";
  // Prints the sector size and then, sorted by name, each stream with its bytes in hex. With
  // raise_defects set to DEFECT_INCORRECT, olefile throws on incorrect structures that it would
  // otherwise only note.
  const char* script =
      "import olefile,sys\n"
      "o=olefile.OleFileIO(sys.argv[1], raise_defects=olefile.DEFECT_INCORRECT)\n"
      "print(o.sector_size)\n"
      "for e in sorted(o.listdir()):\n"
      "  print('/'.join(e), o.openstream(e).read().hex())\n";
  WriteFile(Path("check.py"), script);
  // Version 3 files have sectors of 512 bytes and version 4 files of 4096.
  for (auto [v, sector] : {std::pair{CatalogueWriter::Version::V3, 512}, {CatalogueWriter::Version::V4, 4096}}) {
    SCOPED_TRACE(sector);
    ThreeStreams s;
    s.version = "";
    WriteCatalogue(Path("o.tvd"), v, s);
    // Standard error is joined to the output, so a Python traceback appears in the failure
    // message.
    const std::string cmd = python + " " + Path("check.py") + " " + Path("o.tvd") + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[4096];
    while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    // A script that raised an error ends with a non-zero status, which pclose passes on.
    EXPECT_EQ(pclose(p), 0) << out;
    auto hex = [](const std::string& b) {
      static const char* d = "0123456789abcdef";
      std::string h;
      // Unsigned, so that bytes above 0x7F do not become negative indexes: 0xCF gives "cf", in
      // lower case as Python prints it.
      for (unsigned char c : b) {
        h += d[c >> 4];
        h += d[c & 15];
      }
      return h;
    };
    // The names come sorted, so Index, Tree, Version. The last line ends in a space because print
    // puts one before the empty content.
    EXPECT_EQ(out, std::to_string(sector) + "\nIndex " + hex(s.index) + "\nTree " + hex(s.tree) +
                       "\nVersion \n");
  }
}

}  // namespace
