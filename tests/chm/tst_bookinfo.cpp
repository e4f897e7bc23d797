// What a book says about itself: #SYSTEM and #WINDOWS built in memory, and
// real books compiled by chmcmd.
#include <QTemporaryDir>
#include <QtTest>

#include <fstream>

#include "BookInfo.h"
#include "ChmArchive.h"

using namespace tv;

namespace {

// Builds the bytes of #SYSTEM, #WINDOWS and #STRINGS by hand, feeds them to ParseBookInfo and
// compares the fields that come back. The small builders stack up: integers become little-endian
// bytes, these become records or a window entry, and the window entry holds offsets into one fixed
// string block. A table of damaged inputs then checks which fields survive each kind of damage.
// The last tests read a compiled book through ChmArchive and ReadBookInfo, once as it is and once
// with its language fields patched.
std::string Le32(std::uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
  return s;
}

std::string Le16(std::uint16_t v) { return std::string{static_cast<char>(v), static_cast<char>(v >> 8)}; }

// A record is a 16-bit code, a 16-bit data length and the data. Record(3, Str("T")) gives 03 00 02
// 00 54 00: the length of 2 counts the NUL that Str adds.
std::string Record(std::uint16_t code, const std::string& data) {
  return Le16(code) + Le16(static_cast<std::uint16_t>(data.size())) + data;
}

// The NUL becomes part of the string and of its size, which a plain literal would not give.
std::string Str(const char* s) { return std::string(s) + '\0'; }

const std::string kVersion = Le32(3);

// #STRINGS with the window's five strings, and a #WINDOWS entry pointing at
// them (entry size as the Windows compiler writes it).
const std::string kStrings = std::string(1, '\0') + Str("Caption") + Str("toc.hhc") +
                             Str("index.hhk") + Str("start.htm") + Str("home.htm");
// Returns an 8-byte header (entry count 1, entry size) and one zero-filled entry, cut to `keep`
// bytes. `keep` counts from the header, so a cut at field 0x6c of the entry is written 8 + 0x6c.
std::string Window(std::uint32_t entrySize = 0x188, std::size_t keep = std::string::npos) {
  std::string entry(entrySize, '\0');
  auto put = [&](std::size_t at, std::uint32_t v) {
    // A field that does not fit the entry is left out. With entry size 0x20 the caption offset at
    // 0x14 still fits, and those from 0x60 on are dropped.
    if (at + 4 <= entry.size()) entry.replace(at, 4, Le32(v));
  };
  // The values are positions in kStrings, where byte 0 is a NUL: "Caption" starts at 1 and takes 8
  // bytes, so "toc.hhc" is at 9, then 17, 27 and 37 follow. Changing a string there shifts the
  // offsets after it.
  put(0x14, 1);
  put(0x60, 9);
  put(0x64, 17);
  put(0x68, 27);
  put(0x6c, 37);
  return (Le32(1) + Le32(entrySize) + entry).substr(0, keep);
}

}  // namespace

class TestBookInfo final : public QObject {
  Q_OBJECT
 private slots:
  void systemRecords();
  void firstWindow();
  void windowFillsWhatSystemLacks();
  void damagedInput_data();
  void damagedInput();
  void realBooks();
  void languageFromTheBookFirst();
};

void TestBookInfo::systemRecords() {
  const std::string sys = kVersion + Record(0, Str("Default.hhc")) + Record(1, Str("Default.hhk")) +
                          Record(2, Str("index.htm")) + Record(3, Str("Книга")) +
                          Record(4, Le32(0x419) + Le32(0) + Le32(0)) + Record(5, Str("main")) +
                          Record(6, Str("cpu")) + Record(7, Le32(0)) + Record(9, Str("HHA Version 4.74.8702")) +
                          Record(16, Str("Arial,8,204"));
  const BookInfo info = ParseBookInfo(sys, {}, {});
  QCOMPARE(info.lcid, 0x419u);
  QCOMPARE(info.contentsFile, std::string("Default.hhc"));
  QCOMPARE(info.indexFile, std::string("Default.hhk"));
  QCOMPARE(info.defaultTopic, std::string("index.htm"));
  QCOMPARE(info.title, std::string("Книга"));
  QCOMPARE(info.defaultWindow, std::string("main"));
  QCOMPARE(info.stem, std::string("cpu"));
  QCOMPARE(info.compiler, std::string("HHA Version 4.74.8702"));
  QCOMPARE(info.font, std::string("Arial,8,204"));
  // With no #WINDOWS bytes the window must stay unset, not become an empty one.
  QVERIFY(!info.window);
}

void TestBookInfo::firstWindow() {
  const BookInfo info = ParseBookInfo({}, Window(), kStrings);
  // Without #SYSTEM there is no language record, and the language stays 0.
  QCOMPARE(info.lcid, 0u);
  QVERIFY(info.window);
  QCOMPARE(info.window->caption, std::string("Caption"));
  QCOMPARE(info.window->contentsFile, std::string("toc.hhc"));
  QCOMPARE(info.window->indexFile, std::string("index.hhk"));
  QCOMPARE(info.window->defaultTopic, std::string("start.htm"));
  QCOMPARE(info.window->home, std::string("home.htm"));
}

void TestBookInfo::windowFillsWhatSystemLacks() {
  // #SYSTEM names just the contents file here, so the other accessors have to fall back to the
  // window.
  BookInfo info = ParseBookInfo(kVersion + Record(0, Str("own.hhc")), Window(), kStrings);
  QCOMPARE(info.ContentsFile(), std::string("own.hhc"));
  QCOMPARE(info.IndexFile(), std::string("index.hhk"));
  QCOMPARE(info.DefaultTopic(), std::string("start.htm"));
  // With the window's start topic gone too, its home page is the next choice.
  info.window->defaultTopic.clear();
  QCOMPARE(info.DefaultTopic(), std::string("home.htm"));
}

// Each row is damaged one way; what precedes the damage survives.
void TestBookInfo::damagedInput_data() {
  QTest::addColumn<QByteArray>("system");
  QTest::addColumn<QByteArray>("windows");
  QTest::addColumn<QByteArray>("strings");
  QTest::addColumn<uint>("lcid");
  QTest::addColumn<QString>("title");
  QTest::addColumn<QString>("caption");  // "-" for no window
  QTest::addColumn<QString>("home");
  auto bytes = [](const std::string& s) { return QByteArray::fromStdString(s); };
  // Two sound records put before the damage; a row that uses them expects 0x409 and "T" to come
  // through.
  const std::string good = Record(4, Le32(0x409)) + Record(3, Str("T"));
  QTest::newRow("empty") << QByteArray() << QByteArray() << QByteArray() << 0u << "" << "-" << "";
  QTest::newRow("version only") << bytes(kVersion) << QByteArray() << QByteArray() << 0u << "" << "-" << "";
  // The length is given because the data holds a NUL, at which a plain C string would end.
  QTest::newRow("short version") << QByteArray("\3\0", 2) << QByteArray() << QByteArray() << 0u << "" << "-" << "";
  // The last record claims 500 bytes and has 3, so it is dropped while the two before it count.
  QTest::newRow("record past the end")
      << bytes(kVersion + good + Le16(2) + Le16(500) + "abc") << QByteArray() << QByteArray() << 0x409u << "T"
      << "-" << "";
  QTest::newRow("half a record header")
      << bytes(kVersion + good + "\2") << QByteArray() << QByteArray() << 0x409u << "T" << "-" << "";
  // Two bytes cannot hold the 32-bit language, so it stays 0, but the record's length is still
  // good and the title after it is read.
  QTest::newRow("short LCID block")
      << bytes(kVersion + Record(4, "\x19\x04") + Record(3, Str("T"))) << QByteArray() << QByteArray() << 0u
      << "T" << "-" << "";
  QTest::newRow("string without NUL")
      << bytes(kVersion + Record(3, "Title")) << QByteArray() << QByteArray() << 0u << "Title" << "-" << "";
  QTest::newRow("windows without entries")
      << QByteArray() << bytes(Le32(0) + Le32(0x188)) << bytes(kStrings) << 0u << "" << "-" << "";
  QTest::newRow("window entry size zero")
      << QByteArray() << bytes(Le32(1) + Le32(0) + std::string(0x188, '\1')) << bytes(kStrings) << 0u << ""
      << "-" << "";
  // The entry ends right before the home offset at 0x6c: the caption is kept and the home page is
  // empty.
  QTest::newRow("window cut before the home")
      << QByteArray() << bytes(Window(0x188, 8 + 0x6c)) << bytes(kStrings) << 0u << "" << "Caption" << "";
  // Here the cut comes before the caption offset at 0x14, and no window is reported at all.
  QTest::newRow("window smaller than declared")
      << QByteArray() << bytes(Window(0x188, 8 + 0x10)) << bytes(kStrings) << 0u << "" << "-" << "";
  QTest::newRow("small entry size")
      << QByteArray() << bytes(Window(0x20)) << bytes(kStrings) << 0u << "" << "Caption" << "";
  // Count and size are both 0xffffffff over one real entry of 0x188 bytes. The fields that are
  // present must still be read.
  QTest::newRow("huge entry size")
      << QByteArray() << bytes(Le32(0xffffffff) + Le32(0xffffffff) + Window().substr(8)) << bytes(kStrings)
      << 0u << "" << "Caption" << "home.htm";
  // The window exists but its offsets lead nowhere, so the caption is empty, which differs from
  // "-".
  QTest::newRow("strings missing")
      << QByteArray() << bytes(Window()) << QByteArray() << 0u << "" << "" << "";
  // The first 20 bytes hold "Caption" whole, while the home offset 37 lies past them.
  QTest::newRow("offset past the strings")
      << QByteArray() << bytes(Window()) << bytes(kStrings.substr(0, 20)) << 0u << "" << "Caption" << "";
}

void TestBookInfo::damagedInput() {
  QFETCH(QByteArray, system);
  QFETCH(QByteArray, windows);
  QFETCH(QByteArray, strings);
  QFETCH(uint, lcid);
  QFETCH(QString, title);
  QFETCH(QString, caption);
  QFETCH(QString, home);
  const BookInfo info = ParseBookInfo(system.toStdString(), windows.toStdString(), strings.toStdString());
  QCOMPARE(info.lcid, lcid);
  QCOMPARE(QString::fromStdString(info.title), title);
  if (caption == QLatin1String("-")) {
    QVERIFY(!info.window);
  } else {
    QVERIFY(info.window);
    QCOMPARE(QString::fromStdString(info.window->caption), caption);
    QCOMPARE(QString::fromStdString(info.window->home), home);
  }
}

void TestBookInfo::realBooks() {
  auto cpu = ChmArchive::Open(TORVANE_BUILD_DIR "/tests/fixtures/cpu.chm");
  const BookInfo info = ReadBookInfo(*cpu);
  QCOMPARE(info.lcid, 0x419u);
  QCOMPARE(info.title, std::string("CPU fixtures"));
  QCOMPARE(info.DefaultTopic(), std::string("index.htm"));
  QCOMPARE(cpu->language(), 0x419u);
}

// The header's language ID is the compiling machine's; #SYSTEM's is the
// book's. Copies of cpu.chm (0x419 in both) get the header changed, and then
// the #SYSTEM record renamed to a code nobody reads.
void TestBookInfo::languageFromTheBookFirst() {
  std::ifstream in(TORVANE_BUILD_DIR "/tests/fixtures/cpu.chm", std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(in), {}};
  // Same length in and out, so nothing else in the book moves. The language ID sits at 0x14 of the
  // file header.
  bytes.replace(0x14, 4, Le32(0x415));
  QTemporaryDir dir;
  const std::string path = dir.path().toStdString() + "/book.chm";
  // Captures `bytes` by reference, so a call writes the state of that moment. The unnamed stream
  // is closed at the end of its statement, before Open reads the file.
  auto openCopy = [&] {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return ChmArchive::Open(path);
  };
  QCOMPARE(openCopy()->language(), 0x419u);
  // Code, length 0x24 and language are searched together, because the two bytes of the code alone
  // could match elsewhere in the book.
  const std::size_t record = bytes.find(Le16(4) + Le16(0x24) + Le32(0x419));
  QVERIFY(record != std::string::npos);
  bytes.replace(record, 2, Le16(0x7777));
  auto archive = openCopy();
  QCOMPARE(ReadBookInfo(*archive).lcid, 0u);
  // With the record out of reach, language() falls back to the header's changed value, while
  // ReadBookInfo reports 0.
  QCOMPARE(archive->language(), 0x415u);
}

QTEST_GUILESS_MAIN(TestBookInfo)
#include "tst_bookinfo.moc"
