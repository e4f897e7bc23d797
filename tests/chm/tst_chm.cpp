// The CHM reader without a window: real files compiled by chmcmd.
#include <QTemporaryDir>
#include <QtTest>

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <filesystem>
#include <fstream>

#include "BookInfo.h"
#include "ChmArchive.h"
#include "RealBooks.h"

using namespace tv;

namespace {

// Opens compiled books with ChmArchive and compares the pages it returns with the sources they
// were built from. For the damage tests, small helpers walk the directory of a sound book, find an
// entry and overwrite chosen fields in a copy, which must then fail with ChmError or still read.
// Other tests cover ChmCache, which shares open archives, and the plain functions for code pages,
// folded names and MIME types. The patching helpers rely on a sound book as input, since they take
// offsets and counts from it without checking them.
const std::string kCpu = TORVANE_BUILD_DIR "/tests/fixtures/cpu.chm";
const std::string kVideo = TORVANE_BUILD_DIR "/tests/fixtures/video.chm";

// A file that cannot be opened gives an empty string, so a missing fixture shows up later as a
// failed comparison or check.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The unnamed stream is flushed and closed at the end of the statement, so the file is complete
// when the next line opens it.
void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string SourceFile(const char* rel) {
  return ReadAll(std::string(TORVANE_SOURCE_DIR "/tests/fixtures/chm/") + rel);
}

// This is just the path; the checks for a missing book use the whole tvtest::kLcl, hence the
// qualified name there.
const char* const kLcl = tvtest::kLcl.path;
const std::string kMany = TORVANE_BUILD_DIR "/tests/fixtures/many.chm";

// Reads a little-endian number from its highest byte down. The cast to unsigned char stops bytes
// from 0x80 up from being sign-extended. The caller makes sure that at + bytes lies within the
// string.
std::uint64_t Le(const std::string& s, std::size_t at, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
  return v;
}

// Overwrites in place and never changes the string's size, so offsets taken from the sound book
// stay valid in the patched copy.
void PutLe(std::string& s, std::size_t at, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
}

// Writes a number as groups of 7 bits, highest first, with the top bit set on every byte but the
// last. 300 gives 0x82 0x2c: 300 >> 7 is 2, and the remainder is 44. Zero takes one byte.
std::string Encint(std::uint64_t v) {
  std::string out;
  // Ten groups hold any 64-bit value, and the limit keeps the shift at 63 or less; a shift by 70
  // would be undefined.
  int groups = 1;
  while (groups < 10 && (v >> (7 * groups)) != 0) ++groups;
  for (int g = groups - 1; g >= 0; --g)
    out += static_cast<char>(((v >> (7 * g)) & 0x7f) | (g ? 0x80 : 0));
  return out;
}

// One directory entry of a CHM, found by walking its listing chunks.
struct DirEntry {
  std::size_t chunk = 0;  // where the chunk starts in the file
  // `end` is one past the last byte, so end - begin is the entry's size.
  std::size_t begin = 0, end = 0;  // the entry's bytes
  // The offset counts from the start of the entry's section, not of the file. Section 0 holds
  // uncompressed data and section 1 the compressed pages.
  std::uint64_t section = 0, offset = 0, length = 0;
};

// The reverse of Encint. It moves `p` past the number, so calls in a row read successive fields.
std::uint64_t ReadEncint(const std::string& s, std::size_t& p) {
  std::uint64_t v = 0;
  unsigned char b = 0;
  do {
    b = static_cast<unsigned char>(s[p++]);
    v = v << 7 | (b & 0x7f);
  } while (b & 0x80);
  return v;
}

// Looks the name up by a plain walk over the chunks, with an exact, case-sensitive comparison. The
// directory's position is at 0x48 of the file; chunk size and chunk count are in the directory
// header, and the chunks follow it at 0x54.
std::optional<DirEntry> FindEntry(const std::string& chm, const std::string& name) {
  const std::size_t dir = Le(chm, 0x48, 8);
  const std::size_t chunkSize = Le(chm, dir + 0x10, 4), count = Le(chm, dir + 0x2c, 4);
  for (std::size_t c = 0; c < count; ++c) {
    const std::size_t chunk = dir + 0x54 + c * chunkSize;
    // Only PMGL chunks list files; a chunk of another kind has a different layout and would be
    // misread as entries.
    if (chm.compare(chunk, 4, "PMGL") != 0) continue;
    std::size_t p = chunk + 0x14;
    // The number of entries is in the last two bytes of the chunk, and the entries start 0x14
    // bytes into it.
    for (std::uint64_t n = Le(chm, chunk + chunkSize - 2, 2); n > 0; --n) {
      DirEntry e;
      e.chunk = chunk;
      e.begin = p;
      // The order of the reads is the order in the file: name length, name, section, offset,
      // length. All of them must be read even when the name differs, since the next entry starts
      // where this one ends.
      const std::uint64_t len = ReadEncint(chm, p);
      const std::string entryName = chm.substr(p, len);
      p += len;
      e.section = ReadEncint(chm, p);
      e.offset = ReadEncint(chm, p);
      e.length = ReadEncint(chm, p);
      e.end = p;
      if (entryName == name) return e;
    }
  }
  return std::nullopt;
}

// Rewrites a directory entry's offset and length (raw ENCINT bytes), moving
// the rest of the chunk's entries; the chunk must have the free space.
void SetEntry(std::string& chm, const std::string& name, const std::string& offset, const std::string& length) {
  const auto e = FindEntry(chm, name);
  // A failed check leaves just this helper, not the test that called it: the caller goes on with
  // an unpatched book.
  QVERIFY(e.has_value());
  std::size_t p = e->begin;
  const std::uint64_t len = ReadEncint(chm, p);
  p += len;
  ReadEncint(chm, p);  // section stays
  // Name and section are copied as they stand. Offset and length come in as raw bytes, which lets
  // a caller pass an encoding that Encint would not produce.
  const std::string fresh = chm.substr(e->begin, p - e->begin) + offset + length;
  const std::size_t dir = Le(chm, 0x48, 8), chunkSize = Le(chm, dir + 0x10, 4);
  // The free space is counted from the chunk's end, so chunk start + chunk size - free is where
  // the entries stop.
  const std::size_t free = Le(chm, e->chunk + 4, 4);
  const std::size_t used = e->chunk + chunkSize - free;  // entries end here
  const std::string area = fresh + chm.substr(e->end, used - e->end);
  // Entries may run over the quick-reference area (the reader ignores it),
  // never over the entry count at the chunk's end.
  QVERIFY(e->begin + area.size() <= e->chunk + chunkSize - 2);
  // As many bytes are replaced as are written, so the file keeps its size and the other chunks
  // stay in place. If the offset grows from 1 to 9 bytes, the entries behind it move by 8 into the
  // free space.
  chm.replace(e->begin, area.size(), area);
}

// Where section 0 (uncompressed files) starts.
std::size_t Section0Offset(const std::string& chm) { return Le(chm, 0x58, 8); }


}  // namespace

// Qt Test runs the private slots as tests. A slot ending in _data fills the table for the slot of
// the same name, which then runs once per row.
class TestChm final : public QObject {
  Q_OBJECT
 private slots:
  void readsPagesOfChmcmdFiles_data();
  void readsPagesOfChmcmdFiles();
  void missingNameIsNotAnError();
  void languageOfTheBook();
  void openFailures();
  void damagedCopiesNeverCrash();
  void opensFromMemory();
  void readsEveryNameOfASeveralChunkBook();
  void readsEveryPageOfARealBook();
  void hostileHeadersAndEntries();
  void hugeResetTableCountOpensAtOnce();
  void cacheSharesAndReopensChangedFiles();
  void codePages_data();
  void codePages();
  void foldedNames_data();
  void foldedNames();
  void mimeTypes_data();
  void mimeTypes();
};

void TestChm::readsPagesOfChmcmdFiles_data() {
  QTest::addColumn<QString>("chm");
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("source");
  QTest::newRow("html") << "cpu" << "/p4.htm" << "cpu/p4.htm";
  // This row and the next two spell a name unlike the book does; the reader must still find the
  // same file.
  QTest::newRow("no leading slash") << "cpu" << "p4.htm" << "cpu/p4.htm";
  QTest::newRow("other case") << "cpu" << "/SUB/Core.HTM" << "cpu/sub/core.htm";
  QTest::newRow("backslash") << "cpu" << "\\sub\\core.htm" << "cpu/sub/core.htm";
  QTest::newRow("picture") << "cpu" << "/img/chip.png" << "cpu/img/chip.png";
  QTest::newRow("style sheet") << "cpu" << "/style.css" << "cpu/style.css";
  QTest::newRow("second file") << "video" << "/gf.htm" << "video/gf.htm";
}

void TestChm::readsPagesOfChmcmdFiles() {
  QFETCH(QString, chm);
  QFETCH(QString, name);
  QFETCH(QString, source);
  auto archive = ChmArchive::Open(TORVANE_BUILD_DIR "/tests/fixtures/" + chm.toStdString() + ".chm");
  QVERIFY(archive->Contains(name.toStdString()));
  const auto data = archive->Read(name.toStdString());
  QVERIFY(data.has_value());
  // The whole content is compared byte for byte, pictures included.
  QCOMPARE(*data, SourceFile(source.toUtf8().constData()));
}

void TestChm::missingNameIsNotAnError() {
  auto archive = ChmArchive::Open(kCpu);
  QVERIFY(!archive->Contains("/nothere.htm"));
  QVERIFY(!archive->Read("/nothere.htm").has_value());
  // An empty name is treated like an unknown one: no data and no exception.
  QVERIFY(!archive->Read("").has_value());
  const auto names = archive->Names();
  QVERIFY(std::find(names.begin(), names.end(), "/sub/core.htm") != names.end());
}

void TestChm::languageOfTheBook() {
  QCOMPARE(ChmArchive::Open(kCpu)->language(), 0x419u);
  QCOMPARE(ChmArchive::Open(kVideo)->language(), 0x409u);
}

void TestChm::openFailures() {
  QTemporaryDir dir;
  const std::string base = dir.path().toStdString();
  WriteAll(base + "/empty.chm", "");
  WriteAll(base + "/text.chm", "<html>not a help file</html>");
  // 40 bytes keep the signature but end before the directory position at 0x48.
  WriteAll(base + "/short.chm", ReadAll(kCpu).substr(0, 40));
  std::filesystem::create_directory(base + "/folder.chm");
  for (const char* name : {"/absent.chm", "/empty.chm", "/text.chm", "/short.chm", "/folder.chm"}) {
    QVERIFY_THROWS_EXCEPTION(ChmError, ChmArchive::Open(base + name));
  }
}

// Flipping bytes across the whole file must end in an error or in some
// bytes, never in a crash or a hang; run under ASan to see memory errors.
void TestChm::damagedCopiesNeverCrash() {
  QTemporaryDir dir;
  const std::string good = ReadAll(kCpu);
  const std::string path = dir.path().toStdString() + "/bad.chm";
  int opened = 0;
  // The file is split into 64 parts and a round damages the start of one of them, so header,
  // directory and content all get their turn.
  for (std::size_t step = 0; step < 64; ++step) {
    std::string bad = good;
    // Seeding with the step makes a round repeatable: the same step damages the same bytes again.
    std::srand(static_cast<unsigned>(step));
    const std::size_t from = (good.size() * step) / 64;
    // Up to 24 bytes change within 512 bytes of `from`, wrapping round at the end of the file. The
    // XOR value is 1 to 255, never 0, so a single hit always changes its byte.
    for (int k = 0; k < 24; ++k)
      bad[(from + static_cast<std::size_t>(std::rand()) % 512) % bad.size()] ^=
          static_cast<char>(1 + std::rand() % 255);
    WriteAll(path, bad);
    // Two levels of try: a book that does not open ends the round, while a page that does not read
    // lets the remaining names be tried. An exception of another type is not swallowed.
    try {
      auto archive = ChmArchive::Open(path);
      ++opened;
      for (const auto& name : archive->Names()) {
        try {
          (void)archive->Read(name);
        } catch (const ChmError&) {
        }
      }
    } catch (const ChmError&) {
    }
  }
  QVERIFY(opened > 0);  // some damage lands in the content, past the directory
}

void TestChm::opensFromMemory() {
  auto archive = ChmArchive::OpenBytes(ReadAll(kCpu), "cpu.chm");
  // The second argument does not name a file to open; it is what path() reports.
  QCOMPARE(archive->path(), std::string("cpu.chm"));
  QCOMPARE(archive->Read("/sub/core.htm").value_or(""), SourceFile("cpu/sub/core.htm"));
  QCOMPARE(archive->language(), 0x419u);
  // The right signature with nothing after it must fail like any other short file.
  QVERIFY_THROWS_EXCEPTION(ChmError, ChmArchive::OpenBytes("ITSF"));
}

// chmcmd records chunk 1 as the first listing chunk of a directory that
// needs several; the names of chunk 0 (the alphabetically first, #SYSTEM
// among them) must not be lost.
void TestChm::readsEveryNameOfASeveralChunkBook() {
  const std::string bytes = ReadAll(kMany);
  const std::size_t dir = Le(bytes, 0x48, 8);
  // Guards the fixture: if the compiler stopped writing the first listing chunk (at 0x20) as 1,
  // the test would pass without covering the case it is for.
  QVERIFY2(Le(bytes, dir + 0x2c, 4) > 1 && Le(bytes, dir + 0x20, 4) == 1,
           "the fixture no longer shows the quirk: it needs several chunks, the first recorded as 1");
  auto archive = ChmArchive::Open(kMany);
  const auto names = archive->Names();
  // rfind with position 0 tests for a prefix, so the names outside /pages/ are not counted.
  QCOMPARE(std::count_if(names.begin(), names.end(), [](const std::string& n) { return n.rfind("/pages/", 0) == 0; }),
           400);
  for (int i = 1; i <= 400; ++i) {
    const std::string name = "/pages/page" + std::to_string(i) + ".htm";
    const auto data = archive->Read(name);
    QVERIFY2(data.has_value(), name.c_str());
    // The page's own number is looked for, so a name that leads to another page's data fails as
    // well.
    QVERIFY2(data->find("<p>page " + std::to_string(i) + "</p>") != std::string::npos, name.c_str());
  }
  QVERIFY(archive->Contains("/#SYSTEM"));
  // The title comes from #SYSTEM, so this also shows that an entry of chunk 0 can be read, not
  // merely listed.
  QCOMPARE(ReadBookInfo(*archive).title, std::string("Many pages"));
}

void TestChm::readsEveryPageOfARealBook() {
  // A missing book fails the test with the text from Missing; it is not skipped.
  QVERIFY2(tvtest::Missing(tvtest::kLcl).empty(), tvtest::Missing(tvtest::kLcl).c_str());
  auto archive = ChmArchive::Open(kLcl);
  const auto names = archive->Names();
  QVERIFY(names.size() >= 20200);
  std::size_t read = 0;
  for (const auto& name : names) {
    const auto data = archive->Read(name);
    // An exception is not caught here, so one unreadable page ends the test.
    QVERIFY2(data.has_value(), name.c_str());
    ++read;
  }
  QCOMPARE(read, names.size());
  QVERIFY(archive->Read("/actnlist/taction.html").value_or("").find("TAction") != std::string::npos);
  const BookInfo info = ReadBookInfo(*archive);
  QCOMPARE(info.ContentsFile(), std::string("Default.hhc"));
  QCOMPARE(archive->language(), 0x409u);
}

// Crafted books whose values would make libmspack compute out of range:
// each gives a ChmError, on opening or on reading the file it concerns,
// and nothing reaches the terminal.
void TestChm::hostileHeadersAndEntries() {
  const std::string good = ReadAll(kCpu);
  const std::string kContent = "::DataSpace/Storage/MSCompressed/Content";
  const std::string kControl = "::DataSpace/Storage/MSCompressed/ControlData";
  const std::string kTable =
      "::DataSpace/Storage/MSCompressed/Transform/{7FC28940-9D31-11D0-9B27-00A0C91E9C7C}/InstanceData/ResetTable";
  const auto p4 = FindEntry(good, "/p4.htm");
  const auto system = FindEntry(good, "/#SYSTEM");
  // The rows below depend on these sections: /p4.htm stands for compressed files and /#SYSTEM for
  // uncompressed ones.
  QVERIFY(p4 && p4->section == 1);
  QVERIFY(system && system->section == 0);
  const std::size_t dir = Le(good, 0x48, 8);
  // File position of an entry's data, which holds for section 0 entries. It is worked out on the
  // sound book and used on the copies, where patching moves no data. The name must exist, as the
  // result is used unchecked.
  auto at = [&](const std::string& name) { return Section0Offset(good) + FindEntry(good, name)->offset; };
  // 2^63 - 16, which still fits a signed 64-bit number, but adding 16 or more to it overflows.
  constexpr std::uint64_t kNear63 = 0x7ffffffffffffff0ULL;

  struct Row {
    const char* name;
    // Changes a fresh copy of the sound book in place.
    std::function<void(std::string&)> damage;
    const char* failingRead;  // nullptr: opening fails
  };
  // A row carries one kind of damage and the place where it must be noticed. Structure that the
  // directory walk needs fails on opening; a bad offset, length or compression setting fails on
  // reading the file it affects. In "entry offset over 63 bits" ten bytes of 7 bits make 70 bits,
  // more than the number can hold.
  const Row rows[] = {
      {"directory density 40", [&](std::string& b) { PutLe(b, dir + 0x14, 40, 4); }, nullptr},
      {"directory header near 2^63", [&](std::string& b) { PutLe(b, 0x48, kNear63, 8); }, nullptr},
      {"chunk size 0", [&](std::string& b) { PutLe(b, dir + 0x10, 0, 4); }, nullptr},
      {"entry offset over 63 bits",
       [&](std::string& b) { SetEntry(b, "/p4.htm", std::string(9, '\xff') + '\x7f', Encint(p4->length)); }, nullptr},
      {"uncompressed entry offset near 2^63",
       [&](std::string& b) { SetEntry(b, "/#SYSTEM", Encint(kNear63), Encint(system->length)); }, "/#SYSTEM"},
      {"uncompressed entry past the end",
       [&](std::string& b) { SetEntry(b, "/#SYSTEM", Encint(good.size()), Encint(system->length)); }, "/#SYSTEM"},
      {"compressed entry offset near 2^63",
       [&](std::string& b) { SetEntry(b, "/p4.htm", Encint(kNear63), Encint(p4->length)); }, "/p4.htm"},
      {"compressed entry past the content",
       [&](std::string& b) { SetEntry(b, "/p4.htm", Encint(1ULL << 40), Encint(p4->length)); }, "/p4.htm"},
      {"compressed entry longer than the content",
       [&](std::string& b) { SetEntry(b, "/p4.htm", Encint(p4->offset), Encint(1ULL << 27)); }, "/p4.htm"},
      {"compressed entry past 2 GB",
       [&](std::string& b) {
         // The content's claimed length is raised to 2^33 first, so the offset 2^31 + 5 lies
         // inside it and the failure comes from the 2 GB limit, not from the length check.
         PutLe(b, at(kTable) + 0x10, 1ULL << 33, 8);
         SetEntry(b, "/p4.htm", Encint((1ULL << 31) + 5), Encint(p4->length));
       },
       "/p4.htm"},
      {"reset interval 2^31", [&](std::string& b) { PutLe(b, at(kControl) + 0x0c, 0x80000000u, 4); }, "/p4.htm"},
      {"reset interval 2^31 in frames",
       [&](std::string& b) {
         // With 2 in this field the interval and window count frames of 32,768 bytes, so 0x10000
         // frames come to 2^31 bytes. The window of 1 frame is a valid size and leaves the
         // interval as the one bad value.
         PutLe(b, at(kControl) + 0x08, 2, 4);
         PutLe(b, at(kControl) + 0x0c, 0x10000, 4);
         PutLe(b, at(kControl) + 0x10, 1, 4);
       },
       "/p4.htm"},
      {"window size 3", [&](std::string& b) { PutLe(b, at(kControl) + 0x10, 3, 4); }, "/p4.htm"},
      {"reset table entry near 2^63",
       [&](std::string& b) { PutLe(b, at(kTable) + Le(b, at(kTable) + 0x0c, 4), kNear63, 8); }, "/p4.htm"},
      {"reset table length near 2^63", [&](std::string& b) { PutLe(b, at(kTable) + 0x10, kNear63, 8); },
       "/p4.htm"},
      {"negative E8 file size", [&](std::string& b) { b[at(kContent) + 1] |= static_cast<char>(0xc0); },
       "/p4.htm"},
      {"negative E8 file size past a content said to be 1 byte",
       [&](std::string& b) {
         // LZX reads its bits from 16-bit little-endian words, highest bit first, so byte 1 comes
         // before byte 0. Its top bit says that an E8 file size follows, and the next is that
         // size's sign bit: 0xc0 sets both.
         b[at(kContent) + 1] |= static_cast<char>(0xc0);
         SetEntry(b, kContent, Encint(FindEntry(good, kContent)->offset), Encint(1));
       },
       "/p4.htm"},
      {"negative file length", [&](std::string& b) { PutLe(b, Le(b, 0x38, 8) + 8, 1ULL << 63, 8); }, nullptr},
  };

  QTemporaryDir dir2;
  const std::string errPath = dir2.path().toStdString() + "/stderr.txt";
  // Flushes what is already buffered, which would otherwise land in the capture file and fail the
  // last check.
  std::fflush(stderr);
  // Keeps the real stderr to put back later. Redirecting descriptor 2 itself also catches output
  // that does not go through Qt.
  const int saved = ::dup(2);
  std::FILE* err = std::fopen(errPath.c_str(), "w");
  ::dup2(::fileno(err), 2);
  // Failures are collected instead of checked in the loop: a failing QVERIFY returns at once and
  // would leave stderr redirected.
  QStringList failures;
  for (const Row& row : rows) {
    // Starts from the sound bytes again, so damage does not add up from row to row.
    std::string bytes = good;
    row.damage(bytes);
    try {
      auto archive = ChmArchive::OpenBytes(bytes, "bad.chm");
      if (!row.failingRead) {
        failures << QStringLiteral("%1: opened").arg(QLatin1String(row.name));
        continue;
      }
      try {
        (void)archive->Read(row.failingRead);
        failures << QStringLiteral("%1: read").arg(QLatin1String(row.name));
      } catch (const ChmError& e) {
        // The type alone is not enough: the message must say "damaged data", which tells this
        // apart from other ChmErrors.
        if (!QString::fromUtf8(e.what()).contains(QLatin1String("damaged data")))
          failures << QStringLiteral("%1: %2").arg(QLatin1String(row.name), QString::fromUtf8(e.what()));
      }
      for (const auto& name : archive->Names()) {  // the rest reads or fails cleanly
        try {
          (void)archive->Read(name);
        } catch (const ChmError&) {
        }
      }
    } catch (const ChmError& e) {
      // Right for rows without a failingRead; for the others the book should have opened and
      // failed later.
      if (row.failingRead)
        failures << QStringLiteral("%1: did not open: %2").arg(QLatin1String(row.name), QString::fromUtf8(e.what()));
    }
  }
  // Must come before stderr is restored, so that text still buffered goes to the file where the
  // last check sees it.
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  std::fclose(err);
  // Checked after the restore, so the list of failed rows reaches the terminal.
  QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QLatin1String("; "))));
  QCOMPARE(ReadAll(errPath), std::string());
}

// A reset table that claims four billion entries must not make opening
// walk them: only those up to the section's end can be asked for. The work
// is the CPU time this thread spends, which a busy machine does not
// stretch, beside that of opening the sound book: a walk of the claimed
// count takes seconds, many thousand times more.
void TestChm::hugeResetTableCountOpensAtOnce() {
  const std::string sound = ReadAll(kCpu);
  std::string bytes = sound;
  const auto table = FindEntry(
      bytes, "::DataSpace/Storage/MSCompressed/Transform/{7FC28940-9D31-11D0-9B27-00A0C91E9C7C}/InstanceData/ResetTable");
  QVERIFY(table.has_value());
  // The entry count is at offset 4 of the table. Only the number changes; the table itself keeps
  // its real size.
  PutLe(bytes, Section0Offset(bytes) + table->offset + 4, 0xffffffffu, 4);
  auto threadCpuNs = [] {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
  };
  // Set by openCost on each call. The damaged book is opened last, so the comparison below is
  // about its page.
  std::string page;
  // Covers opening and one read. The result is computed before the archive is destroyed, so
  // closing it is not counted.
  auto openCost = [&](const std::string& book) {
    const std::int64_t start = threadCpuNs();
    auto archive = ChmArchive::OpenBytes(book);
    page = archive->Read("/p4.htm").value_or("");
    return threadCpuNs() - start;
  };
  const std::int64_t soundNs = openCost(sound);
  const std::int64_t damagedNs = openCost(bytes);
  QCOMPARE(page, SourceFile("cpu/p4.htm"));
  qInfo("opening: sound %.2f ms, with the huge count %.2f ms of CPU time", static_cast<double>(soundNs) / 1e6,
        static_cast<double>(damagedNs) / 1e6);
  // The fixed 20 ms keep the limit usable when the sound book opens very fast: at 0.5 ms the limit
  // is 25 + 20 = 45 ms.
  QVERIFY2(damagedNs < 50 * soundNs + 20000000, "opening walked the whole claimed table");
}

void TestChm::cacheSharesAndReopensChangedFiles() {
  QTemporaryDir dir;
  const std::string path = dir.path().toStdString() + "/a.chm";
  WriteAll(path, ReadAll(kCpu));
  ChmCache cache;
  auto first = cache.Get(path);
  // Another spelling of the same path must give the same archive object, not a second one.
  QCOMPARE(cache.Get(dir.path().toStdString() + "/./a.chm"), first);
  QVERIFY(first->Contains("/p4.htm"));

  WriteAll(path, ReadAll(kVideo));  // other size: must be reopened
  auto second = cache.Get(path);
  QVERIFY(second != first);
  QVERIFY(second->Contains("/gf.htm"));
  QVERIFY(first->Contains("/p4.htm"));  // a holder keeps the old archive usable

  std::filesystem::remove(path);
  // A deleted file must raise an error even though the cache held an archive for it a moment ago.
  QVERIFY_THROWS_EXCEPTION(ChmError, cache.Get(path));
  WriteAll(path, ReadAll(kCpu));
  // The failed Get must not stick: once the file is back, the same path opens again.
  QVERIFY(cache.Get(path)->Contains("/p4.htm"));
}

void TestChm::codePages_data() {
  QTest::addColumn<uint>("lcid");
  QTest::addColumn<QString>("codePage");
  QTest::newRow("Russian") << 0x419u << "windows-1251";
  QTest::newRow("Ukrainian") << 0x422u << "windows-1251";
  QTest::newRow("English") << 0x409u << "windows-1252";
  QTest::newRow("German") << 0x407u << "windows-1252";
  QTest::newRow("Polish") << 0x415u << "windows-1250";
  QTest::newRow("Greek") << 0x408u << "windows-1253";
  QTest::newRow("Japanese") << 0x411u << "shift_jis";
  // 0x804 and 0x404 share the low ten bits, the primary language 4, and differ in the part above.
  // The two Serbian rows share 0x1a in the same way, so the whole ID has to be looked at.
  QTest::newRow("Chinese PRC") << 0x804u << "gbk";
  QTest::newRow("Chinese Taiwan") << 0x404u << "big5";
  QTest::newRow("Serbian Latin") << 0x81au << "windows-1250";
  QTest::newRow("Serbian Cyrillic") << 0xc1au << "windows-1251";
  // A book without a language and one with an unknown language both get windows-1251.
  QTest::newRow("none") << 0u << "windows-1251";
  QTest::newRow("unknown") << 0x7fu << "windows-1251";
}

void TestChm::codePages() {
  QFETCH(uint, lcid);
  QFETCH(QString, codePage);
  QCOMPARE(QString::fromLatin1(CodePageForLanguage(lcid)), codePage);
}

void TestChm::foldedNames_data() {
  QTest::addColumn<QByteArray>("name");
  QTest::addColumn<QByteArray>("folded");
  QTest::newRow("ASCII") << QByteArray("/Sub/Core.HTM") << QByteArray("/sub/core.htm");
  QTest::newRow("no leading slash") << QByteArray("p4.htm") << QByteArray("/p4.htm");
  QTest::newRow("backslashes") << QByteArray("\\sub\\a.htm") << QByteArray("/sub/a.htm");
  // Folding has to go beyond ASCII: here two-byte letters change case, in Cyrillic and, in the
  // next row, in Latin-1.
  QTest::newRow("Cyrillic") << QByteArray("/Страница ЁЖ.htm") << QByteArray("/страница ёж.htm");
  QTest::newRow("Latin-1") << QByteArray("/Café ÉÀ.htm") << QByteArray("/café éà.htm");
  // Not UTF-8: the bad bytes stay, everything around them folds.
  QTest::newRow("lead byte before a backslash") << QByteArray("/a\xeb \\B") << QByteArray("/a\xeb /b");
  // 0xd0 announces a second byte that is not there; the folding must stop at the end of the name
  // and keep the byte.
  QTest::newRow("cut-off sequence at the end") << QByteArray("/A\xd0") << QByteArray("/a\xd0");
  // The literal is split because a hex escape takes every hex digit that follows, and "A" is one.
  QTest::newRow("stray continuation byte") << QByteArray("/\x9c" "A") << QByteArray("/\x9c" "a");
  QTest::newRow("never a lead") << QByteArray("/\xff" "A\\") << QByteArray("/\xff" "a/");
  // Well-formed UTF-8 only: an overlong "A" or a surrogate is bytes, not a letter.
  QTest::newRow("overlong form") << QByteArray("/\xc1\x81" "B") << QByteArray("/\xc1\x81" "b");
  // The bytes ed a0 80 would decode to U+D800, half of a surrogate pair, which is not allowed in
  // UTF-8.
  QTest::newRow("surrogate") << QByteArray("/\xed\xa0\x80" "B") << QByteArray("/\xed\xa0\x80" "b");
}

void TestChm::foldedNames() {
  QFETCH(QByteArray, name);
  QFETCH(QByteArray, folded);
  // Compared as bytes, since a conversion to QString would replace the malformed sequences and
  // hide a difference.
  QCOMPARE(QByteArray::fromStdString(FoldChmName(name.toStdString())), folded);
}

void TestChm::mimeTypes_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("type");
  QTest::newRow("htm") << "/a/B.HTM" << "text/html";
  QTest::newRow("html") << "/x.html" << "text/html";
  QTest::newRow("css") << "/style.Css" << "text/css";
  QTest::newRow("js") << "/s.js" << "text/javascript";
  QTest::newRow("png") << "/i.png" << "image/png";
  QTest::newRow("jpg") << "/i.jpg" << "image/jpeg";
  QTest::newRow("jpeg") << "/i.jpeg" << "image/jpeg";
  QTest::newRow("gif") << "/i.gif" << "image/gif";
  // The last dot of the whole name is in the folder "v1.2", so what follows it is not an
  // extension.
  QTest::newRow("dot in folder only") << "/v1.2/readme" << "application/octet-stream";
  QTest::newRow("no extension") << "/readme" << "application/octet-stream";
}

void TestChm::mimeTypes() {
  QFETCH(QString, name);
  QFETCH(QString, type);
  QCOMPARE(QString::fromStdString(MimeTypeForName(name.toStdString())), type);
}

// Runs the tests on a QCoreApplication, so no display is needed. The .moc include below is
// required because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestChm)
#include "tst_chm.moc"
