// A hostile book against the topic view: a real QtWebEngine page that tries
// every way out of its box (reading other books by script, sending things
// out without a click), with a loopback listener and a recording opener.
// Then the rules of which books a page may reach, and the links the view
// follows or refuses.
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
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
using tvtest::Pause;
using tvtest::WaitUntil;

namespace {

const char kSecretMarker[] = "SECRET-7f3a9";
const char kErrorTitle[] = "Страница не найдена";

QString Fixture(const char* name) { return QStringLiteral(TORVANE_BUILD_DIR "/tests/fixtures/") + QLatin1String(name); }

// text as a JavaScript string literal.
QString JsString(const QString& text) {
  const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
  return QString::fromUtf8(array.mid(1, array.size() - 2));
}

}  // namespace

class TestPageSandbox final : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase();
  void init();
  void cleanup();
  void hostilePageGetsNothingOut();
  void scriptsOnAUserClickElsewhereGetNothingOut();
  void userClickOnAWebLinkOpensIt_data();
  void userClickOnAWebLinkOpensIt();
  void whichBooksAPageReaches_data();
  void whichBooksAPageReaches();
  void treeMayNameAnyBook();
  void linksWithoutOrWithForeignSchemes_data();
  void linksWithoutOrWithForeignSchemes();

 private:
  bool Show(const QString& address, const QString& title);
  bool WaitForTitle(const QString& title) {
    return WaitUntil([&] { return !loading_ && view_->page()->title() == title; });
  }
  QString AttackAddress() const {
    return QStringLiteral("ms-its:hostile.chm::/attack.htm#%1|%2").arg(server_.serverPort()).arg(outside_);
  }

  QTemporaryDir work_;     // the catalogue's folder: hostile.chm, secret.chm
  QTemporaryDir away_;     // outside.chm: a book nothing names
  QTemporaryDir elsewhere_;  // named.chm: outside the folder, named by the Index
  QString outside_;
  QString named_;
  QTcpServer server_;
  int connections_ = 0;
  TopicView* view_ = nullptr;
  bool loading_ = false;
  QList<QUrl> opened_;
};

void TestPageSandbox::initTestCase() {
  QVERIFY(work_.isValid() && away_.isValid() && elsewhere_.isValid());
  QVERIFY(QFile::copy(Fixture("hostile.chm"), work_.filePath("hostile.chm")));
  QVERIFY(QFile::copy(Fixture("secret.chm"), work_.filePath("secret.chm")));
  outside_ = away_.filePath("outside.chm");
  QVERIFY(QFile::copy(Fixture("secret.chm"), outside_));
  named_ = elsewhere_.filePath("named.chm");
  QVERIFY(QFile::copy(Fixture("secret.chm"), named_));
  QVERIFY(QDir::setCurrent(work_.path()));
  QVERIFY(server_.listen(QHostAddress::LocalHost, 0));
  connect(&server_, &QTcpServer::newConnection, this, [this] {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
      ++connections_;
      socket->deleteLater();
    }
  });
}

void TestPageSandbox::init() {
  opened_.clear();
  connections_ = 0;
  const QString named = named_;
  auto access = std::make_shared<const tv::BookAccess>(
      work_.path(), [named] { return std::vector<QString>{named, QStringLiteral("secret.chm")}; });
  view_ = tvtest::ShowTopicView(access, opened_, loading_);
  QVERIFY(QTest::qWaitForWindowExposed(view_));
}

void TestPageSandbox::cleanup() {
  delete view_;
  view_ = nullptr;
}

bool TestPageSandbox::Show(const QString& address, const QString& title) {
  loading_ = true;
  view_->Navigate(address);
  return WaitForTitle(title);
}

void TestPageSandbox::hostilePageGetsNothingOut() {
  QVERIFY(Show(AttackAddress(), QStringLiteral("Attacked")));
  Pause(1000);  // for a late redirect or opener call
  const QString json = Js(*view_, QStringLiteral("JSON.stringify(results)")).toString();
  const QJsonObject results = QJsonDocument::fromJson(json.toUtf8()).object();
  qInfo("%s", qPrintable(json));
  for (const char* key : {"absXhr", "relXhr", "absFetch", "relFetch", "absFrame", "relFrame"}) {
    QVERIFY2(results.contains(QLatin1String(key)), key);
    const QString value = results.value(QLatin1String(key)).toString();
    QVERIFY2(!value.contains(QLatin1String(kSecretMarker)), qPrintable(QLatin1String(key) + ": " + value));
    QVERIFY2(!value.startsWith(QLatin1String("read:")) || value == QLatin1String("read:"),
             qPrintable(QLatin1String(key) + ": " + value));
  }
  QVERIFY2(opened_.isEmpty(), qPrintable(opened_.isEmpty() ? QString() : opened_.first().toString()));
  QCOMPARE(connections_, 0);
  QCOMPARE(view_->page()->title(), QStringLiteral("Attacked"));
  QVERIFY(view_->address().startsWith(QStringLiteral("ms-its:hostile.chm::/attack.htm")));
}

void TestPageSandbox::scriptsOnAUserClickElsewhereGetNothingOut() {
  QVERIFY(Show(AttackAddress(), QStringLiteral("Attacked")));
  QVERIFY(tvtest::ClickElement(*view_, QStringLiteral("decoy")));
  Pause(1000);
  QVERIFY2(opened_.isEmpty(), qPrintable(opened_.isEmpty() ? QString() : opened_.first().toString()));
  QCOMPARE(connections_, 0);
  QCOMPARE(view_->page()->title(), QStringLiteral("Attacked"));
}

void TestPageSandbox::userClickOnAWebLinkOpensIt_data() {
  QTest::addColumn<QString>("link");
  QTest::addColumn<QString>("opened");
  QTest::newRow("in this window") << "web" << "http://example.com/same-book";
  QTest::newRow("in a new window") << "web-blank" << "http://example.com/new-window";
}

void TestPageSandbox::userClickOnAWebLinkOpensIt() {
  QFETCH(QString, link);
  QFETCH(QString, opened);
  QVERIFY(Show(AttackAddress(), QStringLiteral("Attacked")));
  QVERIFY(tvtest::ClickElement(*view_, link));
  QVERIFY(WaitUntil([&] { return !opened_.isEmpty(); }, 5000));
  Pause(300);
  QCOMPARE(opened_, QList<QUrl>{QUrl(opened)});
  QCOMPARE(view_->page()->title(), QStringLiteral("Attacked"));
  QCOMPARE(connections_, 0);
}

void TestPageSandbox::whichBooksAPageReaches_data() {
  // %1 the catalogue's folder, %2 the book the Index names, %3 a book
  // nothing names, %4 that book's folder's name.
  QTest::addColumn<QString>("target");
  QTest::addColumn<QString>("title");  // the error page's when refused
  QTest::newRow("its own book") << "ms-its:hostile.chm::/own.htm" << "Own";
  QTest::newRow("a book of the folder, relative") << "ms-its:secret.chm::/secret.htm" << "Secret";
  QTest::newRow("a book of the folder, absolute") << "ms-its:%1/secret.chm::/secret.htm" << "Secret";
  QTest::newRow("a book the Index names") << "ms-its:%2::/secret.htm" << "Secret";
  QTest::newRow("any other book, absolute") << "ms-its:%3::/secret.htm" << kErrorTitle;
  QTest::newRow("any other book, relative way out") << "ms-its:../%4/outside.chm::/secret.htm" << kErrorTitle;
}

void TestPageSandbox::whichBooksAPageReaches() {
  QFETCH(QString, target);
  QFETCH(QString, title);
  target.replace(QLatin1String("%1"), work_.path())
      .replace(QLatin1String("%2"), named_)
      .replace(QLatin1String("%3"), outside_)
      .replace(QLatin1String("%4"), QFileInfo(away_.path()).fileName());
  QVERIFY(Show(QStringLiteral("ms-its:hostile.chm::/links.htm"), QStringLiteral("Links")));
  loading_ = true;
  Js(*view_, QStringLiteral("location.href = %1").arg(JsString(target)));
  QVERIFY(WaitForTitle(title));
  const QString text = Js(*view_, QStringLiteral("document.body.innerText")).toString();
  if (title == QLatin1String(kErrorTitle)) {
    QVERIFY(!text.contains(QLatin1String(kSecretMarker)));
    QVERIFY(Js(*view_, QStringLiteral("document.getElementById('reason').textContent"))
                .toString()
                .startsWith(QStringLiteral("Страница может открывать только")));
  }
}

void TestPageSandbox::treeMayNameAnyBook() {
  QVERIFY(Show(QStringLiteral("ms-its:") + outside_ + QStringLiteral("::/secret.htm"), QStringLiteral("Secret")));
}

void TestPageSandbox::linksWithoutOrWithForeignSchemes_data() {
  QTest::addColumn<QString>("link");
  QTest::addColumn<QString>("title");
  QTest::addColumn<QString>("reason");  // of the error page
  QTest::newRow("another book without a scheme") << "no-scheme" << "Secret" << QString();
  QTest::newRow("the same in capitals") << "no-scheme-upper" << "Secret" << QString();
  QTest::newRow("ms-help:") << "ms-help" << kErrorTitle << "Адреса «ms-help:» программа не открывает.";
  QTest::newRow("unknown scheme") << "unknown" << kErrorTitle << "Адреса «foo-bar:» программа не открывает.";
}

void TestPageSandbox::linksWithoutOrWithForeignSchemes() {
  QFETCH(QString, link);
  QFETCH(QString, title);
  QFETCH(QString, reason);
  QVERIFY(Show(QStringLiteral("ms-its:hostile.chm::/links.htm"), QStringLiteral("Links")));
  QVERIFY(tvtest::ClickElement(*view_, link));
  QVERIFY(WaitForTitle(title));
  if (!reason.isEmpty())
    QCOMPARE(Js(*view_, QStringLiteral("document.getElementById('reason').textContent")).toString(), reason);
  else  // the browser hands the book name over in lower case
    QCOMPARE(view_->address(), QStringLiteral("ms-its:secret.chm::/secret.htm"));
  QVERIFY(opened_.isEmpty());
}

int main(int argc, char** argv) {
  if (geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  tv::ChooseRendering();
  tv::RegisterTopicSchemes();
  QApplication app(argc, argv);
  TestPageSandbox test;
  QTEST_SET_MAIN_SOURCE_PATH
  return QTest::qExec(&test, argc, argv);
}

#include "tst_pagesandbox.moc"
