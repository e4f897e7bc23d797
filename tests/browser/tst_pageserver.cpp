// Page reads off the GUI thread, through the real topic view: a page whose
// read takes long must leave the event loop turning, and a request the
// browser drops before its page is read must do no harm.
#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEngineHistory>
#include <QWebEnginePage>
#include <QtTest>
#include <memory>

#include <unistd.h>

#include "BookAccess.h"
#include "ChmArchive.h"
#include "PageServer.h"
#include "TopicView.h"
#include "support/TestMain.h"
#include "support/Waits.h"
#include "support/Workspace.h"
#include "RealBooks.h"

using tv::TopicView;

namespace {

const QString kSlowPage = QStringLiteral("ms-its:slow.chm::/lcl/index.html");
const QString kSlowTitle = QStringLiteral("Reference for unit 'LCL'");

// Whether this process holds the file open: the page server opens a book
// on a worker when it begins a read there.
bool HeldOpen(const QString& path) {
  const QString wanted = QFileInfo(path).canonicalFilePath();
  for (const QFileInfo& fd : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::Files | QDir::System))
    if (fd.symLinkTarget() == wanted) return true;
  return false;
}

}  // namespace

class TestPageServer final : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase();
  void init();
  void cleanup();
  void slowReadLeavesTheGuiTurning();
  void droppedRequestDoesNoHarm();
  void pageTypeNamesTheCharset_data();
  void pageTypeNamesTheCharset();
  void openAheadKeepsTheBookOpen();

 private:
  // Makes slow.chm from lcl.chm once; fails when lcl.chm is missing, skips
  // when this machine reads even the slow page too fast to tell.
  void NeedSlowBook();
  bool Show(const QString& address, const QString& title) { return loads_->Show(address, title); }

  QTemporaryDir dir_;
  TopicView* view_ = nullptr;
  std::unique_ptr<tvtest::PageLoads> loads_;
  double slowReadMs_ = -1;  // not made yet
};

void TestPageServer::initTestCase() {
  QVERIFY(dir_.isValid());
  QVERIFY(QFile::copy(QStringLiteral(TORVANE_BUILD_DIR "/tests/fixtures/cpu.chm"), dir_.filePath("cpu.chm")));
  QVERIFY(QDir::setCurrent(dir_.path()));
}

// slow.chm is lcl.chm with its reset table spoiled (a frame length libmspack
// refuses), so every read of a page far into its content decompresses from
// the start: a real book whose page reads take long.
void TestPageServer::NeedSlowBook() {
  QVERIFY2(tvtest::Missing(tvtest::kLcl).empty(), tvtest::Missing(tvtest::kLcl).c_str());
  if (slowReadMs_ < 0) {
    QFile in(QString::fromUtf8(tvtest::kLcl.path));
    QVERIFY(in.open(QIODevice::ReadOnly));
    QByteArray bytes = in.readAll();
    auto le = [&](qsizetype at, int n) {
      quint64 v = 0;
      for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<uchar>(bytes[at + i]);
      return v;
    };
    const QByteArray table =
        "::DataSpace/Storage/MSCompressed/Transform/{7FC28940-9D31-11D0-9B27-00A0C91E9C7C}/InstanceData/ResetTable";
    // The directory entry: name, then ENCINT section, offset, length.
    qsizetype p = bytes.indexOf(table) + table.size();
    QVERIFY(p > table.size());
    auto encint = [&] {
      quint64 v = 0;
      uchar b = 0;
      do {
        b = static_cast<uchar>(bytes[p++]);
        v = v << 7 | (b & 0x7f);
      } while (b & 0x80);
      return v;
    };
    QCOMPARE(encint(), quint64{0});
    const auto at = static_cast<qsizetype>(le(0x58, 8) + encint());
    QCOMPARE(le(at + 0x20, 4), quint64{0x8000});
    bytes[at + 0x21] = 0x40;  // frame length 0x4000
    QFile out(dir_.filePath(QStringLiteral("slow.chm")));
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(bytes);
    out.close();
    auto archive = tv::ChmArchive::Open(dir_.filePath(QStringLiteral("slow.chm")).toStdString());
    QElapsedTimer timer;
    timer.start();
    QVERIFY(archive->Read("/lcl/index.html").has_value());
    slowReadMs_ = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    qInfo("the slow page takes %.0f ms to read", slowReadMs_);
  }
  if (slowReadMs_ < 100) QSKIP("this machine reads the slow page too fast to tell");
}

void TestPageServer::init() {
  view_ = new TopicView(std::make_shared<const tv::BookAccess>(dir_.path()), [](const QUrl&) {});
  view_->resize(800, 600);
  view_->show();
  QVERIFY(QTest::qWaitForWindowExposed(view_));
  loads_ = std::make_unique<tvtest::PageLoads>(*view_);
  // The browser's first start stalls the GUI thread on its own: get it done.
  QVERIFY(Show(QStringLiteral("ms-its:cpu.chm::/index.htm"), QStringLiteral("Процессоры")));
}

void TestPageServer::cleanup() {
  loads_.reset();
  delete view_;
  view_ = nullptr;
}

void TestPageServer::slowReadLeavesTheGuiTurning() {
  NeedSlowBook();
  if (QTest::currentTestFailed()) return;
  // A timer ticking every 5 ms: the longest gap between ticks is the
  // longest the GUI thread was held.
  QElapsedTimer clock;
  qint64 last = 0, longest = 0;
  QTimer tick;
  tick.setInterval(5);
  connect(&tick, &QTimer::timeout, this, [&] {
    const qint64 now = clock.nsecsElapsed();
    longest = std::max(longest, now - last);
    last = now;
  });
  clock.start();
  tick.start();
  QVERIFY(Show(kSlowPage, kSlowTitle));
  tick.stop();
  const double longestMs = static_cast<double>(longest) / 1e6;
  const double loadMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
  qInfo("page shown after %.0f ms; the GUI thread was held at most %.0f ms", loadMs, longestMs);
  QVERIFY(loadMs >= slowReadMs_ * 0.5);  // the slow read really happened in between
  QVERIFY2(longestMs < slowReadMs_ * 0.5, "the GUI thread waited for the read");
  QCOMPARE(view_->address(), kSlowPage);
}

// The browser drops the slow request when the user goes elsewhere before it
// is answered; its answer must go nowhere, and the new page must show.
void TestPageServer::droppedRequestDoesNoHarm() {
  NeedSlowBook();
  if (QTest::currentTestFailed()) return;
  const QString slow = dir_.filePath(QStringLiteral("slow.chm"));
  QVERIFY(!HeldOpen(slow));
  view_->Navigate(kSlowPage);
  QVERIFY2(tvtest::WaitUntil([&] { return HeldOpen(slow); }), "the slow read never began");
  // Elsewhere while the read runs: the slow page never shows, not even in
  // the history.
  QVERIFY(Show(QStringLiteral("ms-its:cpu.chm::/p4.htm"), QStringLiteral("Pentium 4")));
  QCOMPARE(view_->history()->backItem().title(), QStringLiteral("Процессоры"));
  // Reads of one book take turns: this one ends after the dropped one, whose
  // answer has then gone nowhere.
  QVERIFY(Show(kSlowPage, kSlowTitle));
  QCOMPARE(view_->address(), kSlowPage);
  QCOMPARE(view_->history()->backItem().title(), QStringLiteral("Pentium 4"));

  // Torn down while a read runs, the view waits for that read, answers no
  // job and lets go of the book. (Another name for the same file, so that
  // the read's beginning shows.)
  const QString again = dir_.filePath(QStringLiteral("slow-again.chm"));
  QVERIFY(QFile::exists(again) || ::link(QFile::encodeName(slow).constData(), QFile::encodeName(again).constData()) == 0);
  view_->Navigate(QStringLiteral("ms-its:slow-again.chm::/lcl/index.html"));
  QVERIFY2(tvtest::WaitUntil([&] { return HeldOpen(again); }), "the second slow read never began");
  loads_.reset();
  delete view_;
  view_ = nullptr;
  QVERIFY(!HeldOpen(again));
  tvtest::RunPosted();
}

// The view decodes a page by the charset the import and the search use.
void TestPageServer::pageTypeNamesTheCharset_data() {
  QTest::addColumn<QString>("book");
  QTest::addColumn<QString>("name");
  QTest::addColumn<QByteArray>("type");
  QTest::newRow("no charset, Russian book") << "cpu.chm" << "/nocharset.htm"
                                            << QByteArray("text/html; charset=windows-1251");
  QTest::newRow("meta charset") << "cpu.chm" << "/index.htm" << QByteArray("text/html; charset=UTF-8");
  QTest::newRow("http-equiv, English book") << "utf8bom.chm" << "/mem.htm"
                                            << QByteArray("text/html; charset=UTF-8");
  QTest::newRow("style sheet") << "cpu.chm" << "/style.css" << QByteArray("text/css");
}

void TestPageServer::pageTypeNamesTheCharset() {
  QFETCH(QString, book);
  QFETCH(QString, name);
  QFETCH(QByteArray, type);
  tv::ChmCache cache;
  const QString path = QStringLiteral(TORVANE_BUILD_DIR "/tests/fixtures/") + book;
  const tv::PageReply reply = tv::ReadPage(cache, {path, book, name, "ms-its:" + book + "::" + name});
  QVERIFY(!reply.data.isEmpty());
  QCOMPARE(reply.type, type);
}

// A navigation's book opens on a worker before its request comes; a book
// that cannot be opened is left for that request to report.
void TestPageServer::openAheadKeepsTheBookOpen() {
  tv::ChmCache cache;
  tv::PageServer server(cache, 1);  // one worker: the opens run in turn
  server.OpenAhead(QStringLiteral(TORVANE_BUILD_DIR "/tests/fixtures/нет такой.chm"));
  server.OpenAhead(QStringLiteral(TORVANE_BUILD_DIR "/tests/fixtures/cpu.chm"));
  QVERIFY(tvtest::WaitUntil([&] { return cache.Size() == 1; }));
  const tv::PageReply reply = tv::ReadPage(
      cache, {QStringLiteral(TORVANE_BUILD_DIR "/tests/fixtures/cpu.chm"), "cpu.chm", "/index.htm",
              "ms-its:cpu.chm::/index.htm"});
  QVERIFY(!reply.data.isEmpty());
  QCOMPARE(cache.Size(), std::size_t{1});
}

TORVANE_GUI_TEST_MAIN(TestPageServer)
#include "tst_pageserver.moc"
