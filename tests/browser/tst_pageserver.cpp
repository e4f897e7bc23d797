// Page reads off the GUI thread, through the real topic view: a page whose
// read takes long must leave the event loop turning, and a request the
// browser drops before its page is read must do no harm.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEnginePage>
#include <QtTest>

#include "BookAccess.h"
#include "ChmArchive.h"
#include "PageServer.h"
#include "TopicView.h"
#include "support/TestMain.h"
#include "support/Workspace.h"

using tv::TopicView;

namespace {

constexpr int kTimeout = 30000;  // the first start of the browser process is slow
const char kLcl[] = "/usr/share/doc/lazarus/2.2.6/lcl.chm";  // from lazarus-doc-2.2
const QString kSlowPage = QStringLiteral("ms-its:slow.chm::/lcl/index.html");
const QString kSlowTitle = QStringLiteral("Reference for unit 'LCL'");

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

 private:
  bool Show(const QString& address, const QString& title);

  QTemporaryDir dir_;
  TopicView* view_ = nullptr;
  double slowReadMs_ = 0;
};

// slow.chm is lcl.chm with its reset table spoiled (a frame length libmspack
// refuses), so every read of a page far into its content decompresses from
// the start: a real book whose page reads take long.
void TestPageServer::initTestCase() {
  if (!QFile::exists(kLcl)) QSKIP("lcl.chm is missing: install Debian's lazarus-doc-2.2");
  QVERIFY(dir_.isValid());
  QFile in(kLcl);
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
  QVERIFY(QFile::copy(QStringLiteral(TORVANE_BUILD_DIR "/tests/fixtures/cpu.chm"), dir_.filePath("cpu.chm")));
  QVERIFY(QDir::setCurrent(dir_.path()));

  auto archive = tv::ChmArchive::Open(dir_.filePath(QStringLiteral("slow.chm")).toStdString());
  QElapsedTimer timer;
  timer.start();
  QVERIFY(archive->Read("/lcl/index.html").has_value());
  slowReadMs_ = static_cast<double>(timer.nsecsElapsed()) / 1e6;
  qInfo("the slow page takes %.0f ms to read", slowReadMs_);
  if (slowReadMs_ < 100) QSKIP("this machine reads the slow page too fast to tell");
}

void TestPageServer::init() {
  view_ = new TopicView(std::make_shared<const tv::BookAccess>(dir_.path()), [](const QUrl&) {});
  view_->resize(800, 600);
  view_->show();
  QVERIFY(QTest::qWaitForWindowExposed(view_));
  // The browser's first start stalls the GUI thread on its own: get it done.
  QVERIFY(Show(QStringLiteral("ms-its:cpu.chm::/index.htm"), QStringLiteral("Процессоры")));
}

void TestPageServer::cleanup() {
  delete view_;
  view_ = nullptr;
}

bool TestPageServer::Show(const QString& address, const QString& title) {
  view_->Navigate(address);
  return tvtest::WaitForTitle(*view_, title, kTimeout);
}

void TestPageServer::slowReadLeavesTheGuiTurning() {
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
  view_->Navigate(kSlowPage);
  QTest::qWait(20);
  QVERIFY(Show(QStringLiteral("ms-its:cpu.chm::/p4.htm"), QStringLiteral("Pentium 4")));
  QTest::qWait(static_cast<int>(slowReadMs_ * 2));  // the slow answer arrives meanwhile
  QCOMPARE(view_->page()->title(), QStringLiteral("Pentium 4"));
  QCOMPARE(view_->address(), QStringLiteral("ms-its:cpu.chm::/p4.htm"));
  // And the view, torn down while a read runs, does not wait for a job.
  view_->Navigate(kSlowPage);
  QTest::qWait(20);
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

TORVANE_GUI_TEST_MAIN(TestPageServer)
#include "tst_pageserver.moc"
