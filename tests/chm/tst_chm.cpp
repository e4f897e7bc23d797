// The CHM reader without a window: real files compiled by chmcmd.
#include <QTemporaryDir>
#include <QtTest>

#include <filesystem>
#include <fstream>

#include "ChmArchive.h"

using namespace tv;

namespace {

const std::string kCpu = TORVANE_BUILD_DIR "/tests/fixtures/cpu.chm";
const std::string kVideo = TORVANE_BUILD_DIR "/tests/fixtures/video.chm";

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string SourceFile(const char* rel) {
  return ReadAll(std::string(TORVANE_SOURCE_DIR "/tests/fixtures/chm/") + rel);
}

}  // namespace

class TestChm final : public QObject {
  Q_OBJECT
 private slots:
  void readsPagesOfChmcmdFiles_data();
  void readsPagesOfChmcmdFiles();
  void missingNameIsNotAnError();
  void languageOfTheBook();
  void openFailures();
  void damagedCopiesNeverCrash();
  void cacheSharesAndReopensChangedFiles();
  void codePages_data();
  void codePages();
  void mimeTypes_data();
  void mimeTypes();
  void charsetDeclarations_data();
  void charsetDeclarations();
};

void TestChm::readsPagesOfChmcmdFiles_data() {
  QTest::addColumn<QString>("chm");
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("source");
  QTest::newRow("html") << "cpu" << "/p4.htm" << "cpu/p4.htm";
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
  QCOMPARE(*data, SourceFile(source.toUtf8().constData()));
}

void TestChm::missingNameIsNotAnError() {
  auto archive = ChmArchive::Open(kCpu);
  QVERIFY(!archive->Contains("/nothere.htm"));
  QVERIFY(!archive->Read("/nothere.htm").has_value());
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
  for (std::size_t step = 0; step < 64; ++step) {
    std::string bad = good;
    std::srand(static_cast<unsigned>(step));
    const std::size_t from = (good.size() * step) / 64;
    for (int k = 0; k < 24; ++k)
      bad[(from + static_cast<std::size_t>(std::rand()) % 512) % bad.size()] ^=
          static_cast<char>(1 + std::rand() % 255);
    WriteAll(path, bad);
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

void TestChm::cacheSharesAndReopensChangedFiles() {
  QTemporaryDir dir;
  const std::string path = dir.path().toStdString() + "/a.chm";
  WriteAll(path, ReadAll(kCpu));
  ChmCache cache;
  auto first = cache.Get(path);
  QCOMPARE(cache.Get(dir.path().toStdString() + "/./a.chm"), first);
  QVERIFY(first->Contains("/p4.htm"));

  WriteAll(path, ReadAll(kVideo));  // other size: must be reopened
  auto second = cache.Get(path);
  QVERIFY(second != first);
  QVERIFY(second->Contains("/gf.htm"));
  QVERIFY(first->Contains("/p4.htm"));  // a holder keeps the old archive usable

  std::filesystem::remove(path);
  QVERIFY_THROWS_EXCEPTION(ChmError, cache.Get(path));
  WriteAll(path, ReadAll(kCpu));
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
  QTest::newRow("Chinese PRC") << 0x804u << "gbk";
  QTest::newRow("Chinese Taiwan") << 0x404u << "big5";
  QTest::newRow("Serbian Latin") << 0x81au << "windows-1250";
  QTest::newRow("Serbian Cyrillic") << 0xc1au << "windows-1251";
  QTest::newRow("none") << 0u << "windows-1251";
  QTest::newRow("unknown") << 0x7fu << "windows-1251";
}

void TestChm::codePages() {
  QFETCH(uint, lcid);
  QFETCH(QString, codePage);
  QCOMPARE(QString::fromLatin1(CodePageForLanguage(lcid)), codePage);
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
  QTest::newRow("dot in folder only") << "/v1.2/readme" << "application/octet-stream";
  QTest::newRow("no extension") << "/readme" << "application/octet-stream";
}

void TestChm::mimeTypes() {
  QFETCH(QString, name);
  QFETCH(QString, type);
  QCOMPARE(QString::fromStdString(MimeTypeForName(name.toStdString())), type);
}

void TestChm::charsetDeclarations_data() {
  QTest::addColumn<QByteArray>("html");
  QTest::addColumn<bool>("declared");
  QTest::newRow("meta charset") << QByteArray("<html><head><META CHARSET=utf-8>") << true;
  QTest::newRow("http-equiv") << QByteArray(
      "<head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1251\">") << true;
  QTest::newRow("utf-8 bom") << QByteArray("\xEF\xBB\xBF<html>") << true;
  QTest::newRow("none") << QByteArray("<html><head><title>x</title></head>") << false;
  QTest::newRow("word outside meta") << QByteArray("<p>the charset is not declared</p>") << false;
  QTest::newRow("fixture page") << QByteArray::fromStdString(SourceFile("cpu/nocharset.htm")) << false;
}

void TestChm::charsetDeclarations() {
  QFETCH(QByteArray, html);
  QFETCH(bool, declared);
  QCOMPARE(DeclaresCharset(html.toStdString()), declared);
}

QTEST_GUILESS_MAIN(TestChm)
#include "tst_chm.moc"
