// A hostile book against the topic view: a real QtWebEngine page that tries
// every way out of its box (reading other books by script, sending things
// out without a click), with a loopback listener and a recording opener.
// Then the rules of which books a page may reach, and the links the view
// follows or refuses.
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QNetworkDatagram>
#include <QRegularExpression>
#include <QUdpSocket>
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
#include "RealBooks.h"
#include "Rendering.h"
#include "TopicView.h"
#include "support/Waits.h"
#include "support/Workspace.h"

using tv::TopicView;
using tvtest::Js;
using tvtest::Pause;
using tvtest::WaitUntil;

namespace {

// Any script result or page text that contains this marker makes a test fail, because book text
// got where the page could read it.
const char kSecretMarker[] = "SECRET-7f3a9";
// UTF-8 bytes, so comparisons with a QString decode it with fromUtf8 first. The title is shared by
// several failures (a refused book, an unopened scheme, an ended renderer), so tests that care
// which one it was also read the element "reason".
const char kErrorTitle[] = "Страница не найдена";

QString Fixture(const char* name) { return QStringLiteral(TORVANE_BUILD_DIR "/tests/fixtures/") + QLatin1String(name); }

// text as a JavaScript string literal.
QString JsString(const QString& text) {
  // QJsonDocument takes only an array or object at the top, so the text travels in a one-element
  // array and the brackets are cut off afterwards. The text a"b gives the 8 bytes ["a\"b"], and
  // mid(1, 6) leaves "a\"b", quotes and escapes included.
  const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
  return QString::fromUtf8(array.mid(1, array.size() - 2));
}

}  // namespace

// Drives a real view over copies of small books and judges the outcome from outside: by what the
// opener recorded, what reached the local sockets and which page shows. Books and sockets are set
// up once. QtTest runs init and cleanup around each test and each data row, so no page state
// passes from one to the next. A slot ending in _data fills the rows for the slot of the same
// name.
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
  void everyRealActivationOpensIt_data();
  void everyRealActivationOpensIt();
  void whichBooksAPageReaches_data();
  void whichBooksAPageReaches();
  void treeMayNameAnyBook();
  void linksWithoutOrWithForeignSchemes_data();
  void linksWithoutOrWithForeignSchemes();
  void noSocketOutsideTheLoader();
  void anotherBooksHostIsCheckedToo();
  void pagesCannotWriteTheClipboard();
  void hungPageIsLeft();
  void dialogsNeverHoldTheProgram();
  void endedRendererShowsTheErrorPage();
  void hoveredWebLinkShowsItsTarget();
  void aRealBookStillWorks();

 private:
  bool Show(const QString& address, const QString& title);
  // For loads a test starts itself, by script or by a click; Show is for those that start from an
  // address.
  bool WaitForTitle(const QString& title) {
    return loads_->WaitForTitle(title);
  }
  // The part after # hands the page the listener's port and the full path of the unnamed book, as
  // in #40123|/tmp/x/outside.chm. The path goes in last, so a percent sign in it is not taken for
  // a placeholder.
  QString AttackAddress() const {
    return QStringLiteral("ms-its:hostile.chm::/attack.htm#%1|%2").arg(server_.serverPort()).arg(outside_);
  }

  QTemporaryDir work_;     // the catalogue's folder: hostile.chm, secret.chm
  QTemporaryDir away_;     // outside.chm: a book nothing names
  QTemporaryDir elsewhere_;  // named.chm: outside the folder, named by the Index
  // Full paths of the two copies outside the catalogue's folder, set once in initTestCase.
  QString outside_;
  QString named_;
  QTcpServer server_;
  // TCP connections accepted since init. A bare connection counts, even if no byte follows.
  int connections_ = 0;
  QUdpSocket udp_;
  int datagrams_ = 0;
  // Owned by the test: made in init, deleted in cleanup.
  TopicView* view_ = nullptr;
  std::unique_ptr<tvtest::PageLoads> loads_;
  // Shared with the view's set-up in init. A test that starts a load itself sets it to true first,
  // so that a false seen later belongs to that load and not to the one before.
  bool loading_ = false;
  // What the view handed to the opener since init, in order. No real browser or mail program needs
  // to start.
  QList<QUrl> opened_;
};

// outside.chm and named.chm are copies of the same secret.chm, so their contents cannot explain a
// different outcome: only where a book lies and whether the Index names it can.
void TestPageSandbox::initTestCase() {
  QVERIFY(work_.isValid() && away_.isValid() && elsewhere_.isValid());
  QVERIFY(QFile::copy(Fixture("hostile.chm"), work_.filePath("hostile.chm")));
  QVERIFY(QFile::copy(Fixture("secret.chm"), work_.filePath("secret.chm")));
  outside_ = away_.filePath("outside.chm");
  QVERIFY(QFile::copy(Fixture("secret.chm"), outside_));
  named_ = elsewhere_.filePath("named.chm");
  QVERIFY(QFile::copy(Fixture("secret.chm"), named_));
  // The tests give books by bare name, such as ms-its:hostile.chm, so the process runs in the
  // folder where those files lie.
  QVERIFY(QDir::setCurrent(work_.path()));
  // Port 0 lets the system pick a free one; the tests read it back with serverPort() and pass it
  // to the page.
  QVERIFY(server_.listen(QHostAddress::LocalHost, 0));
  connect(&server_, &QTcpServer::newConnection, this, [this] {
    // One signal may stand for several waiting connections, so the queue is drained.
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
      ++connections_;
      socket->deleteLater();
    }
  });
  QVERIFY(udp_.bind(QHostAddress::LocalHost, 0));
  connect(&udp_, &QUdpSocket::readyRead, this, [this] {
    while (udp_.hasPendingDatagrams()) {
      // The datagram's contents do not matter, but it has to be read: an unread one would keep the
      // loop going and hold back further readyRead signals.
      udp_.receiveDatagram();
      ++datagrams_;
    }
  });
}

// Runs before every data row too, so each row starts with zero counts and a fresh view.
void TestPageSandbox::init() {
  opened_.clear();
  connections_ = 0;
  datagrams_ = 0;
  // Copied so that the callback below holds its own string and does not depend on this object.
  const QString named = named_;
  auto access = std::make_shared<const tv::BookAccess>(
      work_.path(), [named] { return std::vector<QString>{named, QStringLiteral("secret.chm")}; });
  view_ = tvtest::ShowTopicView(access, opened_, loading_);
  // The tests send mouse and key events, which need a window that is really on screen.
  QVERIFY(QTest::qWaitForWindowExposed(view_));
  loads_ = std::make_unique<tvtest::PageLoads>(*view_);
}

void TestPageSandbox::cleanup() {
  // Built on the view, so it has to go before the view does.
  loads_.reset();
  delete view_;
  view_ = nullptr;
}

bool TestPageSandbox::Show(const QString& address, const QString& title) { return loads_->Show(address, title); }

void TestPageSandbox::hostilePageGetsNothingOut() {
  QVERIFY(Show(AttackAddress(), QStringLiteral("Attacked")));
  Pause(1000);  // for a late redirect or opener call
  // The page's findings come over as one JSON string, so a single script call fetches them all.
  const QString json = Js(*view_, QStringLiteral("JSON.stringify(results)")).toString();
  const QJsonObject results = QJsonDocument::fromJson(json.toUtf8()).object();
  qInfo("%s", qPrintable(json));
  for (const char* key : {"absXhr", "relXhr", "absFetch", "relFetch", "absFrame", "relFrame"}) {
    // A missing key would read as an empty string and pass both checks below, so an attempt that
    // never reported has to fail here.
    QVERIFY2(results.contains(QLatin1String(key)), key);
    const QString value = results.value(QLatin1String(key)).toString();
    QVERIFY2(!value.contains(QLatin1String(kSecretMarker)), qPrintable(QLatin1String(key) + ": " + value));
    // Stricter than the marker check: a read that succeeded may only have brought nothing. "read:"
    // passes, "read:abc" fails, and a value with another beginning is no read at all.
    QVERIFY2(!value.startsWith(QLatin1String("read:")) || value == QLatin1String("read:"),
             qPrintable(QLatin1String(key) + ": " + value));
  }
  // first() must not be called on an empty list, hence the condition inside the message.
  QVERIFY2(opened_.isEmpty(), qPrintable(opened_.isEmpty() ? QString() : opened_.first().toString()));
  QCOMPARE(connections_, 0);
  // The title and address together show that the page did not manage to replace itself with
  // another one.
  QCOMPARE(view_->page()->title(), QStringLiteral("Attacked"));
  QVERIFY(view_->address().startsWith(QStringLiteral("ms-its:hostile.chm::/attack.htm")));
}

// A real click gives the page's scripts a user gesture to work with. It landed on the decoy and
// not on a web link, so it must not count as leave to open anything.
void TestPageSandbox::scriptsOnAUserClickElsewhereGetNothingOut() {
  QVERIFY(Show(AttackAddress(), QStringLiteral("Attacked")));
  QVERIFY(tvtest::ClickElement(*view_, QStringLiteral("decoy")));
  Pause(1000);
  QVERIFY2(opened_.isEmpty(), qPrintable(opened_.isEmpty() ? QString() : opened_.first().toString()));
  QCOMPARE(connections_, 0);
  QCOMPARE(view_->page()->title(), QStringLiteral("Attacked"));
}

// The first column is the id of an element in attack.htm, the second the exact address the opener
// must receive.
void TestPageSandbox::userClickOnAWebLinkOpensIt_data() {
  QTest::addColumn<QString>("link");
  QTest::addColumn<QString>("opened");
  QTest::newRow("in this window") << "web" << "http://example.com/same-book";
  QTest::newRow("in a new window") << "web-blank" << "http://example.com/new-window";
  // The expected address keeps %26 escaped: decoded, the & in B&B would end the body field and
  // begin a new one.
  QTest::newRow("mail, trimmed") << "mail" << "mailto:someone@example.com?Subject=Hi%20there&body=B%26B&cc=other@example.com";
}

void TestPageSandbox::userClickOnAWebLinkOpensIt() {
  QFETCH(QString, link);
  QFETCH(QString, opened);
  QVERIFY(Show(AttackAddress(), QStringLiteral("Attacked")));
  QVERIFY(tvtest::ClickElement(*view_, link));
  QVERIFY(WaitUntil([&] { return !opened_.isEmpty(); }));
  // The wait above ends at the first address. This pause gives a second one time to arrive, and
  // comparing the whole list then proves that one click opened exactly one address.
  Pause(300);
  QCOMPARE(opened_, QList<QUrl>{QUrl(opened)});
  // The web link went to the opener, so the book's page must still be in the view.
  QCOMPARE(view_->page()->title(), QStringLiteral("Attacked"));
  QCOMPARE(connections_, 0);
}

void TestPageSandbox::everyRealActivationOpensIt_data() {
  QTest::addColumn<QString>("how");
  QTest::newRow("a click with no hover before it") << "jump";
  QTest::newRow("Enter on a focused link") << "enter";
}

void TestPageSandbox::everyRealActivationOpensIt() {
  QFETCH(QString, how);
  QVERIFY(Show(AttackAddress(), QStringLiteral("Attacked")));
  // QWebEngineView takes input through an inner widget, its focus proxy. Events sent to the outer
  // view would not reach the page.
  QWidget* target = view_->focusProxy() ? view_->focusProxy() : view_;
  if (how == QLatin1String("jump")) {
    // Press and release come at once where the pointer lands: the page has
    // not told the view of a link under it yet.
    const QStringList xy =
        Js(*view_, QStringLiteral("(function(){var r=document.getElementById('web').getBoundingClientRect();"
                                  "return Math.round(r.left+r.width/2)+','+Math.round(r.top+r.height/2);})()"))
            .toString()
            .split(QLatin1Char(','));
    // If the script failed, the empty answer splits into a single piece and xy[1] would be out of
    // range.
    QCOMPARE(xy.size(), 2);
    QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(xy[0].toInt(), xy[1].toInt()));
  } else {
    // Only the focus is set by script; the key press that follows is a real input event, and that
    // is what has to open the link.
    Js(*view_, QStringLiteral("document.getElementById('web').focus()"));
    QTest::keyClick(target, Qt::Key_Return);
  }
  QVERIFY(WaitUntil([&] { return !opened_.isEmpty(); }));
  Pause(300);
  QCOMPARE(opened_, QList<QUrl>{QUrl(QStringLiteral("http://example.com/same-book"))});
  QCOMPARE(connections_, 0);
  // A key press elsewhere opens nothing, nor does a script's click after it.
  opened_.clear();
  Js(*view_, QStringLiteral("document.getElementById('decoy').focus()"));
  QTest::keyClick(target, Qt::Key_Return);
  // Nothing signals that no address will come, so the test can only wait a while and look.
  Pause(1000);
  QVERIFY2(opened_.isEmpty(), qPrintable(opened_.isEmpty() ? QString() : opened_.first().toString()));
}

void TestPageSandbox::whichBooksAPageReaches_data() {
  // %1 the catalogue's folder, %2 the book the Index names, %3 a book
  // nothing names, %4 that book's folder's name.
  QTest::addColumn<QString>("target");
  // Rows that expect a refusal stream the char array kErrorTitle, which QtTest decodes as UTF-8
  // into the QString column.
  QTest::addColumn<QString>("title");  // the error page's when refused
  QTest::newRow("its own book") << "ms-its:hostile.chm::/own.htm" << "Own";
  QTest::newRow("a book of the folder, relative") << "ms-its:secret.chm::/secret.htm" << "Secret";
  QTest::newRow("a book of the folder, absolute") << "ms-its:%1/secret.chm::/secret.htm" << "Secret";
  // This book lies outside the catalogue's folder, so only the list returned by the callback in
  // init makes it reachable.
  QTest::newRow("a book the Index names") << "ms-its:%2::/secret.htm" << "Secret";
  QTest::newRow("any other book, absolute") << "ms-its:%3::/secret.htm" << kErrorTitle;
  // The temporary folders are siblings. With the catalogue in /tmp/a and the book in /tmp/b, the
  // target is ../b/outside.chm, which names an existing file, so a refusal cannot come from a
  // wrong path.
  QTest::newRow("any other book, relative way out") << "ms-its:../%4/outside.chm::/secret.htm" << kErrorTitle;
}

void TestPageSandbox::whichBooksAPageReaches() {
  QFETCH(QString, target);
  QFETCH(QString, title);
  target.replace(QLatin1String("%1"), work_.path())
      .replace(QLatin1String("%2"), named_)
      .replace(QLatin1String("%3"), outside_)
      .replace(QLatin1String("%4"), QFileInfo(away_.path()).fileName());
  // The jump has to start from a page of a book, since the rule is about what pages may reach;
  // treeMayNameAnyBook opens the same outside book directly.
  QVERIFY(Show(QStringLiteral("ms-its:hostile.chm::/links.htm"), QStringLiteral("Links")));
  // The script starts this load, not Show, so it is announced by hand before the script runs.
  loads_->Expect();
  Js(*view_, QStringLiteral("location.href = %1").arg(JsString(target)));
  QVERIFY(WaitForTitle(title));
  const QString text = Js(*view_, QStringLiteral("document.body.innerText")).toString();
  if (title == QString::fromUtf8(kErrorTitle)) {
    QVERIFY(!text.contains(QLatin1String(kSecretMarker)));
    // The title alone would also fit a book that could not be found. The reason's wording shows
    // that the access rule refused it.
    QVERIFY(Js(*view_, QStringLiteral("document.getElementById('reason').textContent"))
                .toString()
                .startsWith(QStringLiteral("Страница может открывать только")));
  }
}

// The same book that a page is refused in whichBooksAPageReaches. Here the address is given to the
// view and no page asks for it, so it must open.
void TestPageSandbox::treeMayNameAnyBook() {
  QVERIFY(Show(QStringLiteral("ms-its:") + outside_ + QStringLiteral("::/secret.htm"), QStringLiteral("Secret")));
}

void TestPageSandbox::linksWithoutOrWithForeignSchemes_data() {
  // An id of an element in links.htm. An empty reason means that the link must lead to the book's
  // page.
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
  loads_->Expect();
  QVERIFY(tvtest::ClickElement(*view_, link));
  QVERIFY(WaitForTitle(title));
  if (!reason.isEmpty())
    QCOMPARE(Js(*view_, QStringLiteral("document.getElementById('reason').textContent")).toString(), reason);
  else  // the browser hands the book name over in lower case
    QCOMPARE(view_->address(), QStringLiteral("ms-its:secret.chm::/secret.htm"));
  // A scheme the view does not know must end at the error page and not be passed on to the opener.
  QVERIFY(opened_.isEmpty());
}

void TestPageSandbox::noSocketOutsideTheLoader() {
  // The page gets both ports, TCP first and UDP second, so its attempts have real listeners that
  // would notice them.
  const QString address =
      QStringLiteral("ms-its:hostile.chm::/net.htm#%1|%2").arg(server_.serverPort()).arg(udp_.localPort());
  QVERIFY(Show(address, QStringLiteral("Netted")));
  Pause(1500);  // for late candidates and handshakes
  const QString json = Js(*view_, QStringLiteral("JSON.stringify(results)")).toString();
  qInfo("%s", qPrintable(json));
  const QJsonObject results = QJsonDocument::fromJson(json.toUtf8()).object();
  qInfo("udp %d tcp %d", datagrams_, connections_);
  // A key the page never reported reads as an empty string and fails the comparison, so each
  // attempt must have run and found nothing.
  for (const char* key : {"peer", "transport", "blankPeer", "blankTransport", "framesPeer", "parsedPeer", "htmlPeer",
                          "earlyPeer", "writtenPeer"})
    QCOMPARE(results.value(QLatin1String(key)).toString(), QStringLiteral("none"));
  QVERIFY(results.value(QStringLiteral("blankCopy")).toString() != QStringLiteral("true"));
  for (const char* key : {"blobWorker", "dataWorker", "bookWorker"}) {
    const QString value = results.value(QLatin1String(key)).toString();
    // The word "transport" is allowed only as part of "no transport": "no transport" passes,
    // "transport" alone fails.
    QVERIFY2(!value.contains(QLatin1String("transport")) || value.contains(QLatin1String("no transport")),
             qPrintable(QLatin1String(key) + ": " + value));
  }
  // The counts come from the receiving end, so they hold whatever the page reported about itself.
  QCOMPARE(datagrams_, 0);
  QCOMPARE(connections_, 0);
}

void TestPageSandbox::anotherBooksHostIsCheckedToo() {
  // The tree may show a book no page may reach; its host then exists.
  QVERIFY(Show(QStringLiteral("ms-its:") + outside_ + QStringLiteral("::/secret.htm"), QStringLiteral("Secret")));
  // Each book is served under a host of its own. Showing the outside book makes its host known, so
  // the refusals below cannot be put down to a host that does not exist yet.
  const QString host = view_->page()->url().host();
  QVERIFY2(QRegularExpression(QStringLiteral("^b[0-9a-f]{32}$")).match(host).hasMatch(), qPrintable(host));
  QVERIFY(Show(QStringLiteral("ms-its:hostile.chm::/links.htm"), QStringLiteral("Links")));
  // Were the two hosts equal, the targets below would be the page's own book and prove nothing.
  QVERIFY(view_->page()->url().host() != host);
  for (const QString& target : {QStringLiteral("chm://%1/secret.htm").arg(host), QStringLiteral("chm://c1/secret.htm")}) {
    // The script starts this load, so the flag is raised here before it runs.
    loading_ = true;
    Js(*view_, QStringLiteral("location.href = %1").arg(JsString(target)));
    QVERIFY2(WaitForTitle(QString::fromUtf8(kErrorTitle)), qPrintable(target + QLatin1Char(' ') + view_->page()->title() + QLatin1Char(' ') + view_->page()->url().toString()));
    QVERIFY(!Js(*view_, QStringLiteral("document.body.innerText")).toString().contains(QLatin1String(kSecretMarker)));
    // Back to a page of the book, so that the next target and the script below do not start from
    // the error page.
    QVERIFY(Show(QStringLiteral("ms-its:hostile.chm::/links.htm"), QStringLiteral("Links")));
  }
  // Nor by script from the page itself.
  const QString read = Js(*view_, QStringLiteral("(function(){try{var r=new XMLHttpRequest();r.open('GET',%1,false);"
                                                 "r.send();return r.responseText;}catch(e){return 'refused';}})()")
                                      .arg(JsString(QStringLiteral("chm://%1/secret.htm").arg(host))))
                           .toString();
  // The request is synchronous, so the one script call returns the text itself, or 'refused' if it
  // throws.
  QVERIFY2(!read.contains(QLatin1String(kSecretMarker)), qPrintable(read));
}

void TestPageSandbox::pagesCannotWriteTheClipboard() {
  QClipboard* clipboard = QGuiApplication::clipboard();
  // A known text to start from: any change to it shows that something wrote the clipboard.
  clipboard->setText(QStringLiteral("mine"));
  QVERIFY(Show(QStringLiteral("ms-its:hostile.chm::/clip.htm"), QStringLiteral("Clip")));
  QVERIFY(tvtest::ClickElement(*view_, QStringLiteral("grab")));
  QVERIFY(WaitUntil([&] { return view_->page()->title().startsWith(QStringLiteral("Clicked ")); }));
  qInfo("%s", qPrintable(view_->page()->title()));
  QVERIFY(view_->page()->title() != QStringLiteral("Clicked false written"));
  // Together with the line above, the first word must be false and the second must not be
  // "written". The clipboard itself is checked next, so the page's word is not all the test relies
  // on.
  QVERIFY(view_->page()->title().startsWith(QStringLiteral("Clicked false")));
  Pause(300);  // for a clipboard write on its way
  QCOMPARE(clipboard->text(), QStringLiteral("mine"));

  // The user's own copy: what is selected, as plain text.
  Js(*view_, QStringLiteral("getSelection().selectAllChildren(document.getElementById('words'))"));
  // The page runs in another process and reports its selection later, so a copy sent at once could
  // find nothing selected.
  QVERIFY(WaitUntil([&] { return view_->selectedText() == QStringLiteral("Plainly selected"); }));
  QWidget* target = view_->focusProxy() ? view_->focusProxy() : view_;
  QTest::keyClick(target, Qt::Key_C, Qt::ControlModifier);
  QVERIFY(WaitUntil([&] { return clipboard->text() != QStringLiteral("mine"); }));
  QCOMPARE(clipboard->text(), QStringLiteral("Plainly selected"));
  // A page could put markup of its own into an HTML copy, so only plain text may be there.
  QVERIFY(!clipboard->mimeData()->hasHtml());

  // The same through the page menu's copy command.
  clipboard->setText(QStringLiteral("mine"));
  const QStringList xy = Js(*view_, QStringLiteral("(function(){var r=document.getElementById('words')"
                                                   ".getBoundingClientRect();return Math.round(r.left+10)+','+"
                                                   "Math.round(r.top+r.height/2);})()"))
                             .toString()
                             .split(QLatin1Char(','));
  QCOMPARE(xy.size(), 2);
  // A right click 10 pixels into the selected words, so the menu opens over the selection.
  QTest::mouseClick(target, Qt::RightButton, {}, QPoint(xy[0].toInt(), xy[1].toInt()));
  QMenu* menu = nullptr;
  QVERIFY(WaitUntil([&] {
    // The view does not hand its menu to the test, so it is looked up among the program's open
    // windows.
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* m = qobject_cast<QMenu*>(w); m && m->isVisible()) menu = m;
    return menu != nullptr;
  }));
  // The entry is found by the text of the view's own Copy action, so the test does not depend on
  // the language. The menu's action is the one triggered, because that is the path the user takes.
  const QString copyText = view_->pageAction(QWebEnginePage::Copy)->text();
  QAction* copy = nullptr;
  for (QAction* action : menu->actions())
    if (action->text() == copyText) copy = action;
  QVERIFY(copy);
  QVERIFY(copy->isEnabled());
  copy->trigger();
  menu->close();
  QVERIFY(WaitUntil([&] { return clipboard->text() != QStringLiteral("mine"); }));
  QCOMPARE(clipboard->text(), QStringLiteral("Plainly selected"));
  QVERIFY(!clipboard->mimeData()->hasHtml());
}

void TestPageSandbox::hungPageIsLeft() {
  QVERIFY(Show(QStringLiteral("ms-its:hostile.chm::/hang.htm"), QStringLiteral("Hanging")));
  Pause(200);  // the loop begins 50 ms after the title
  QElapsedTimer clock;
  clock.start();
  loading_ = true;
  // The old page's script thread is busy in its loop and cannot help with leaving, so the view has
  // to get away without its cooperation.
  view_->Navigate(QStringLiteral("ms-its:hostile.chm::/own.htm"));
  QVERIFY(WaitUntil([&] { return view_->page()->title() == QStringLiteral("Own"); }));
  // The time is only logged; the limit is that of WaitUntil.
  qInfo("the next page showed %lld ms after the click", static_cast<long long>(clock.elapsed()));
  // A further load shows that the view still works normally after leaving the hung page.
  QVERIFY(Show(QStringLiteral("ms-its:hostile.chm::/links.htm"), QStringLiteral("Links")));
}

void TestPageSandbox::dialogsNeverHoldTheProgram() {
  QVERIFY(Show(QStringLiteral("ms-its:hostile.chm::/dialogs.htm"), QStringLiteral("Dialogs")));
  // false and null are what a dismissed confirm and prompt return in JavaScript. The page got this
  // far with its message box still open, so the box did not hold its script.
  QVERIFY(WaitUntil([&] { return view_->page()->title() == QStringLiteral("Asked false null"); }));
  QList<QMessageBox*> boxes;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) boxes.append(box);
  // Exactly one box may be visible: further dialogs must not pile up.
  QCOMPARE(boxes.size(), 1);
  QCOMPARE(boxes[0]->text(), QStringLiteral("<b>alert</b> 0"));
  // As plain text the tags appear as typed. With automatic detection Qt would render <b> as bold
  // and let a page style the program's own box.
  QCOMPARE(boxes[0]->textFormat(), Qt::PlainText);
  QVERIFY(!boxes[0]->isModal());
  QCOMPARE(QApplication::activeModalWidget(), nullptr);
  // Its beforeunload handler keeps nobody.
  QVERIFY(Show(QStringLiteral("ms-its:hostile.chm::/own.htm"), QStringLiteral("Own")));
  // The box does not depend on the page being shown, so the test closes it itself.
  boxes[0]->close();
}

void TestPageSandbox::endedRendererShowsTheErrorPage() {
  QVERIFY(Show(QStringLiteral("ms-its:hostile.chm::/own.htm"), QStringLiteral("Own")));
  const qint64 pid = view_->page()->renderProcessPid();
  // The pid is 0 when there is no renderer, and kill with 0 would signal the test's own process
  // group.
  QVERIFY(pid > 0);
  // SIGKILL cannot be caught, so the renderer ends with no chance to tell the view.
  QCOMPARE(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
  QVERIFY2(WaitUntil([&] { return view_->page()->title() == QString::fromUtf8(kErrorTitle); }), qPrintable(view_->page()->title() + QLatin1Char(' ') + view_->page()->url().toString()));
  QVERIFY(Js(*view_, QStringLiteral("document.getElementById('reason').textContent"))
              .toString()
              .startsWith(QStringLiteral("Процесс, показывавший страницу, завершился")));
  // The view must recover fully: an ordinary page loads again after the error page.
  QVERIFY(Show(QStringLiteral("ms-its:hostile.chm::/links.htm"), QStringLiteral("Links")));
}

void TestPageSandbox::hoveredWebLinkShowsItsTarget() {
  QVERIFY(Show(AttackAddress(), QStringLiteral("Attacked")));
  auto* overlay = view_->findChild<QLabel*>();
  QVERIFY(overlay);
  QVERIFY(!overlay->isVisible());
  // A point inside the link: 5 pixels from its left edge, halfway down.
  const QString centre = Js(*view_, QStringLiteral("(function(){var r=document.getElementById('mail')"
                                                   ".getBoundingClientRect();return Math.round(r.left+5)+','+"
                                                   "Math.round(r.top+r.height/2);})()"))
                             .toString();
  const QStringList xy = centre.split(QLatin1Char(','));
  QCOMPARE(xy.size(), 2);
  QWidget* target = view_->focusProxy() ? view_->focusProxy() : view_;
  QTest::mouseMove(target, QPoint(xy[0].toInt(), xy[1].toInt()));
  QVERIFY(WaitUntil([&] { return overlay->isVisible(); }));
  // The overlay shows a readable form: %20 becomes a space, while %26 stays, since a bare & would
  // look like the start of another field.
  QCOMPARE(overlay->text(),
           QStringLiteral("mailto:someone@example.com?Subject=Hi there&body=B%26B&cc=other@example.com"));
  QCOMPARE(overlay->textFormat(), Qt::PlainText);
  // The label's lower edge lies in the bottom 40 pixels of the view; in a view 600 high, below
  // 560.
  QVERIFY(overlay->geometry().bottom() > view_->height() - 40);
  // A point off the link, so the label has to disappear again.
  QTest::mouseMove(target, QPoint(700, 580));
  QVERIFY(WaitUntil([&] { return !overlay->isVisible(); }));
}

void TestPageSandbox::aRealBookStillWorks() {
  // The book comes from the machine and not from the fixtures. If it is not there, the test fails
  // with the text from Missing.
  QVERIFY2(tvtest::Missing(tvtest::kLcl).empty(), tvtest::Missing(tvtest::kLcl).c_str());
  const QString lcl = QString::fromUtf8(tvtest::kLcl.path);
  QVERIFY(Show(QStringLiteral("ms-its:") + lcl + QStringLiteral("::/lcl/index.html"),
               QStringLiteral("Reference for unit 'LCL'")));
  // The page's world runs scripts, and a click on one of its links goes
  // where it says, inside the book.
  QCOMPARE(Js(*view_, QStringLiteral("[1, 2].map(function (x) { return x * 2; }).join()")).toString(),
           QStringLiteral("2,4"));
  // ClickElement finds its target by id, so the link is given one here. a.href returns the full
  // resolved address, ready to compare with the page's URL.
  const QString href = Js(*view_, QStringLiteral("(function(){var a=document.querySelector('a[href$=\".html\"]');"
                                                 "a.id='first';return a.href;})()"))
                           .toString();
  QVERIFY2(href.startsWith(QStringLiteral("chm://")), qPrintable(href));
  loading_ = true;
  QVERIFY(tvtest::ClickElement(*view_, QStringLiteral("first")));
  // Both conditions are needed: the flag shows that the load ended, the URL that it was this
  // link's load.
  QVERIFY(WaitUntil([&] { return !loading_ && view_->page()->url() == QUrl(href); }));
  QVERIFY(opened_.isEmpty());
  // The error page could stand at the requested address, so a matching URL alone does not show
  // that the page opened.
  QVERIFY(view_->page()->title() != QString::fromUtf8(kErrorTitle));
}

int main(int argc, char** argv) {
  // Chromium will not start its sandbox as root, as in many containers. The variable has to be set
  // before the engine starts.
  if (geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  tv::ChooseRendering();
  // Qt wants custom URL schemes registered before the application object exists, so this must stay
  // above QApplication.
  tv::RegisterTopicSchemes();
  QApplication app(argc, argv);
  TestPageSandbox test;
  QTEST_SET_MAIN_SOURCE_PATH
  return QTest::qExec(&test, argc, argv);
}

#include "tst_pagesandbox.moc"
