// Links from a book's page to other books, named relative to the linking
// book's folder as real books write them, clicked in a real topic view:
// each reaches the book its name means there, or the error page when the
// book is one pages may not reach.
//
// The working directory (the catalogue's folder) holds secret.chm and a
// decoy video.chm (a copy of hostile.chm, which has no /gf.htm); the linking
// book sits in its subfolder shelf/ beside the real video.chm, with sub/
// holding cpu.chm (named by the Index) and video.chm (named by nothing);
// away/ beside the catalogue's folder holds a secret.chm pages may not reach.
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QWebEnginePage>
#include <QtTest>
#include <memory>

#include "BookAccess.h"
#include "Rendering.h"
#include "TopicView.h"
#include "support/Waits.h"
#include "support/Workspace.h"

using tv::TopicView;
using tvtest::Js;
using tvtest::WaitUntil;

namespace {

const char kErrorTitle[] = "Страница не найдена";
const char kLinksPage[] = "ms-its:shelf/shelf.chm::/pages/links.htm";
const char kLinksTitle[] = "Book links";

QString Fixture(const QString& name) { return QStringLiteral(TORVANE_BUILD_DIR "/tests/fixtures/") + name; }

}  // namespace

class TestBookLinks final : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase();
  void init();
  void cleanup();
  void linkFormsReachTheBookBesideTheLinkingOne_data();
  void linkFormsReachTheBookBesideTheLinkingOne();
  void aLinkAScriptAddsLater();

 private:
  bool Show(const QString& address, const QString& title) { return loads_->Show(address, title); }
  bool WaitForTitle(const QString& title) {
    return loads_->WaitForTitle(title);
  }
  void Copy(const QString& fixture, const QString& to) {
    QVERIFY(QDir().mkpath(QFileInfo(to).path()));
    QVERIFY2(QFile::copy(Fixture(fixture), to), qPrintable(to));
  }
  void CheckReached(const QString& title, const QString& address);

  QTemporaryDir root_;
  QString catalogue_;
  TopicView* view_ = nullptr;
  std::unique_ptr<tvtest::PageLoads> loads_;
  bool loading_ = false;
  QList<QUrl> opened_;
};

void TestBookLinks::initTestCase() {
  QVERIFY(root_.isValid());
  catalogue_ = root_.filePath(QStringLiteral("cat"));
  Copy(QStringLiteral("secret.chm"), catalogue_ + QStringLiteral("/secret.chm"));
  Copy(QStringLiteral("hostile.chm"), catalogue_ + QStringLiteral("/video.chm"));
  Copy(QStringLiteral("shelf.chm"), catalogue_ + QStringLiteral("/shelf/shelf.chm"));
  Copy(QStringLiteral("video.chm"), catalogue_ + QStringLiteral("/shelf/video.chm"));
  Copy(QStringLiteral("cpu.chm"), catalogue_ + QStringLiteral("/shelf/sub/cpu.chm"));
  Copy(QStringLiteral("video.chm"), catalogue_ + QStringLiteral("/shelf/sub/video.chm"));
  Copy(QStringLiteral("secret.chm"), root_.filePath(QStringLiteral("away/secret.chm")));
  QVERIFY(QDir::setCurrent(catalogue_));
}

void TestBookLinks::init() {
  opened_.clear();
  auto access = std::make_shared<const tv::BookAccess>(catalogue_, [] {
    return std::vector<QString>{QStringLiteral("shelf/shelf.chm"), QStringLiteral("shelf/sub/cpu.chm")};
  });
  view_ = tvtest::ShowTopicView(access, opened_, loading_);
  QVERIFY(QTest::qWaitForWindowExposed(view_));
  loads_ = std::make_unique<tvtest::PageLoads>(*view_);
  QVERIFY(Show(QString::fromLatin1(kLinksPage), QString::fromLatin1(kLinksTitle)));
}

void TestBookLinks::cleanup() {
  loads_.reset();
  delete view_;
  view_ = nullptr;
}

void TestBookLinks::CheckReached(const QString& title, const QString& address) {
  QVERIFY(WaitForTitle(title));
  if (address.isEmpty()) {
    // Refused before the book is opened: not "no such file" or "damaged".
    QVERIFY(Js(*view_, QStringLiteral("document.getElementById('reason').textContent"))
                .toString()
                .startsWith(QStringLiteral("Страница может открывать только")));
    QVERIFY(!Js(*view_, QStringLiteral("document.body.innerText")).toString().contains(QLatin1String("SECRET")));
  } else {
    // An address that names the same book by itself, from the working directory.
    QCOMPARE(view_->address(), address);
  }
  QVERIFY(opened_.isEmpty());
}

void TestBookLinks::linkFormsReachTheBookBesideTheLinkingOne_data() {
  QTest::addColumn<QString>("link");     // the element's id in shelf.chm::/pages/links.htm
  QTest::addColumn<QString>("title");    // the error page's when refused
  QTest::addColumn<QString>("address");  // the view's address after; empty when refused
  const QString gf = QStringLiteral("ms-its:shelf/video.chm::/gf.htm");
  const QString p4 = QStringLiteral("ms-its:shelf/sub/cpu.chm::/p4.htm");
  const QString secret = QStringLiteral("ms-its:secret.chm::/secret.htm");
  // The decoy video.chm of the working directory must not win.
  QTest::newRow("beside, no scheme") << "beside" << "GeForce" << gf;
  QTest::newRow("subfolder, no scheme") << "sub" << "Pentium 4" << p4;
  QTest::newRow("one folder up, no scheme") << "up" << "Secret" << secret;
  QTest::newRow("subfolder, ms-its") << "its-sub" << "Pentium 4" << p4;
  QTest::newRow("one folder up, ms-its") << "its-up" << "Secret" << secret;
  QTest::newRow("subfolder with a backslash") << "backslash" << "Pentium 4" << p4;
  QTest::newRow("a subfolder book nothing names") << "unnamed" << kErrorTitle << QString();
  QTest::newRow("climbing out, no scheme") << "climb" << kErrorTitle << QString();
  QTest::newRow("climbing out, ms-its") << "its-climb" << kErrorTitle << QString();
}

void TestBookLinks::linkFormsReachTheBookBesideTheLinkingOne() {
  QFETCH(QString, link);
  QFETCH(QString, title);
  QFETCH(QString, address);
  loads_->Expect();
  QVERIFY(tvtest::ClickElement(*view_, link));
  CheckReached(title, address);
}

void TestBookLinks::aLinkAScriptAddsLater() {
  QCOMPARE(Js(*view_, QStringLiteral("var a = document.createElement('a'); a.id = 'late';"
                                     "a.href = 'sub/cpu.chm::/p4.htm'; a.textContent = 'late link';"
                                     "document.body.prepend(a); 'added'"))
               .toString(),
           QStringLiteral("added"));
  loads_->Expect();
  QVERIFY(tvtest::ClickElement(*view_, QStringLiteral("late")));
  CheckReached(QStringLiteral("Pentium 4"), QStringLiteral("ms-its:shelf/sub/cpu.chm::/p4.htm"));
}

int main(int argc, char** argv) {
  if (geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  tv::ChooseRendering();
  tv::RegisterTopicSchemes();
  QApplication app(argc, argv);
  TestBookLinks test;
  QTEST_SET_MAIN_SOURCE_PATH
  return QTest::qExec(&test, argc, argv);
}

#include "tst_booklinks.moc"
