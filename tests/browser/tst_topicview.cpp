// The topic view with a real QtWebEngine page over CHM files compiled by
// chmcmd, in a temporary working folder.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWebEnginePage>
#include <QWheelEvent>
#include <QtTest>
#include <functional>
#include <memory>
#include <optional>

#include "BookAccess.h"
#include "Rendering.h"
#include "TopicView.h"
#include "support/Waits.h"
#include "support/Workspace.h"

using tv::TopicView;

namespace {

QString Fixture(const char* name) { return QStringLiteral(TORVANE_BUILD_DIR "/tests/fixtures/") + QLatin1String(name); }

using tvtest::Pause;
using tvtest::WaitUntil;

}  // namespace

class TestTopicView final : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase();
  void init();
  void cleanup();
  void startsBlank();
  void showsPages_data();
  void showsPages();
  void fragmentScrollsToTheAnchor();
  void picturesAndStyleSheetsLoad_data();
  void picturesAndStyleSheetsLoad();
  void linksResolveInTheRightChm_data();
  void linksResolveInTheRightChm();
  void unservableAddressesShowTheErrorPage_data();
  void unservableAddressesShowTheErrorPage();
  void errorPageDoesNotStick();
  void cutBookShowsThePagesBeforeTheCut();
  void webAndMailLinksGoOutside_data();
  void webAndMailLinksGoOutside();
  void otherSchemesShowTheErrorPage();
  void pagesGetNoNetwork();
  void backAndForward();
  void ctrlWheelZooms();
  void aboutBlankClearsThePage();
  void mailLinksKeepOnlyTheirPlainFields_data();
  void mailLinksKeepOnlyTheirPlainFields();

 private:
  QVariant Js(const QString& script);
  // Navigates and waits until the page with that title has loaded.
  bool Show(const QString& address, const QString& title);
  bool WaitForTitle(const QString& title);
  QWidget* RenderWidget() const { return view_->focusProxy() ? view_->focusProxy() : view_; }
  // A click of the user's own: the mouse moves onto the element, then the
  // button goes down and up there.
  bool ClickElement(const QString& id);

  QTemporaryDir dir_;
  TopicView* view_ = nullptr;
  std::unique_ptr<tvtest::PageLoads> loads_;
  bool loading_ = false;  // between the page's loadStarted and loadFinished
  QList<QUrl> opened_;
};

void TestTopicView::initTestCase() {
  QVERIFY(dir_.isValid());
  for (const char* name : {"cpu.chm", "video.chm"})
    QVERIFY(QFile::copy(Fixture(name), dir_.filePath(QString::fromLatin1(name))));
  // Book names that look like parts of an address.
  QVERIFY(QFile::copy(Fixture("cpu.chm"), dir_.filePath("a#b.chm")));
  QVERIFY(QFile::copy(Fixture("video.chm"), dir_.filePath("a%20b.chm")));
  QVERIFY(QFile::copy(Fixture("cpu.chm"), dir_.filePath("a b.chm")));
  QVERIFY(QFile::copy(Fixture("cpu.chm"), dir_.filePath("x y.chm")));
  QByteArray chm;
  {
    QFile f(Fixture("cpu.chm"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    chm = f.readAll();
  }
  auto write = [&](const char* name, const QByteArray& bytes) {
    QFile f(dir_.filePath(QString::fromLatin1(name)));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  };
  write("truncated.chm", chm.left(chm.size() / 3));
  {
    QFile f(Fixture("frames.chm"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    write("cut.chm", f.readAll().left(f.size() / 2));  // keeps part1 to part19
  }
  QByteArray badHeader = chm;
  badHeader[0] = 'X';
  write("badheader.chm", badHeader);
  write("text.chm", "<html>not a help file</html>");
  QVERIFY(QDir::setCurrent(dir_.path()));
}

void TestTopicView::init() {
  opened_.clear();
  view_ = tvtest::ShowTopicView(std::make_shared<const tv::BookAccess>(dir_.path()), opened_, loading_);
  QVERIFY(QTest::qWaitForWindowExposed(view_));
  loads_ = std::make_unique<tvtest::PageLoads>(*view_);
}

void TestTopicView::cleanup() {
  loads_.reset();
  delete view_;
  view_ = nullptr;
}

QVariant TestTopicView::Js(const QString& script) { return tvtest::Js(*view_, script); }

bool TestTopicView::WaitForTitle(const QString& title) { return loads_->WaitForTitle(title); }

bool TestTopicView::Show(const QString& address, const QString& title) { return loads_->Show(address, title); }

bool TestTopicView::ClickElement(const QString& id) { return tvtest::ClickElement(*view_, id); }

void TestTopicView::startsBlank() { QCOMPARE(view_->address(), QStringLiteral("about:blank")); }

void TestTopicView::showsPages_data() {
  QTest::addColumn<QString>("address");
  QTest::addColumn<QString>("shown");  // what address() reports
  QTest::addColumn<QString>("title");
  QTest::addColumn<QString>("text");  // of #text
  const QString p4 = QStringLiteral("ms-its:cpu.chm::/p4.htm");
  const QString p4Text = QStringLiteral("Процессор седьмого поколения с длинным конвейером.");
  QTest::newRow("page") << p4 << p4 << "Pentium 4" << p4Text;
  QTest::newRow("no leading slash") << "ms-its:cpu.chm::p4.htm" << p4 << "Pentium 4" << p4Text;
  QTest::newRow("other case") << "ms-its:cpu.chm::/P4.HTM" << "ms-its:cpu.chm::/P4.HTM" << "Pentium 4"
                              << p4Text;
  QTest::newRow("subfolder") << "ms-its:cpu.chm::/sub/core.htm" << "ms-its:cpu.chm::/sub/core.htm"
                             << "Ядро" << QString();
  const QString gf = QStringLiteral("ms-its:") + QDir::currentPath() + QStringLiteral("/video.chm::/gf.htm");
  QTest::newRow("absolute file") << gf << gf << "GeForce" << "Видеокарта с аппаратным T&L.";
  QTest::newRow("windows-1251 without charset")
      << "ms-its:cpu.chm::/nocharset.htm" << "ms-its:cpu.chm::/nocharset.htm" << "Без кодировки"
      << "Страница в кодировке windows-1251 без объявления.";
  QTest::newRow("# in the book's name") << "ms-its:a#b.chm::/p4.htm#cache" << "ms-its:a#b.chm::/p4.htm#cache"
                                        << "Pentium 4" << p4Text;
  QTest::newRow("%20 in the name of a book so named")
      << "ms-its:a%20b.chm::/gf.htm" << "ms-its:a%20b.chm::/gf.htm" << "GeForce" << "Видеокарта с аппаратным T&L.";
  QTest::newRow("%20 for a space in the book's name")
      << "ms-its:x%20y.chm::/p4.htm" << "ms-its:x%20y.chm::/p4.htm" << "Pentium 4" << p4Text;
  QTest::newRow("code page of an English CHM")
      << "ms-its:video.chm::/latin.htm" << "ms-its:video.chm::/latin.htm" << "Latin" << "Café crème";
}

void TestTopicView::showsPages() {
  QFETCH(QString, address);
  QFETCH(QString, shown);
  QFETCH(QString, title);
  QFETCH(QString, text);
  QVERIFY(Show(address, title));
  QCOMPARE(view_->address(), shown);
  if (!text.isEmpty()) QCOMPARE(Js("document.getElementById('text').textContent").toString(), text);
}

void TestTopicView::fragmentScrollsToTheAnchor() {
  const QString address = QStringLiteral("ms-its:cpu.chm::/p4.htm#cache");
  QVERIFY(Show(address, QStringLiteral("Pentium 4")));
  QCOMPARE(view_->address(), address);
  QVERIFY(WaitUntil([&] { return Js("window.scrollY").toDouble() > 1000; }));
}

void TestTopicView::picturesAndStyleSheetsLoad_data() {
  QTest::addColumn<QString>("address");
  QTest::addColumn<QString>("title");
  QTest::addColumn<QString>("image");
  QTest::addColumn<int>("width");
  QTest::newRow("same folder") << "ms-its:cpu.chm::/p4.htm" << "Pentium 4" << "chip" << 48;
  QTest::newRow("from a subfolder") << "ms-its:cpu.chm::/sub/core.htm" << "Ядро" << "chip" << 48;
  QTest::newRow("other CHM") << "ms-its:video.chm::/gf.htm" << "GeForce" << "card" << 64;
}

void TestTopicView::picturesAndStyleSheetsLoad() {
  QFETCH(QString, address);
  QFETCH(QString, title);
  QFETCH(QString, image);
  QFETCH(int, width);
  QVERIFY(Show(address, title));
  const QString naturalWidth = QStringLiteral(
      "(function(){var i=document.getElementById('%1');return i.complete ? i.naturalWidth : -1;})()").arg(image);
  QVERIFY2(WaitUntil([&] { return Js(naturalWidth).toInt() == width; }),
           qPrintable(Js(naturalWidth).toString()));
  if (image == QLatin1String("chip"))  // cpu.chm pages use style.css
    QCOMPARE(Js("getComputedStyle(document.querySelector('h1')).color").toString(),
             QStringLiteral("rgb(10, 20, 30)"));
}

void TestTopicView::linksResolveInTheRightChm_data() {
  QTest::addColumn<QString>("from");
  QTest::addColumn<QString>("fromTitle");
  QTest::addColumn<QString>("link");
  QTest::addColumn<QString>("to");
  QTest::addColumn<QString>("toTitle");
  const QString index = QStringLiteral("ms-its:cpu.chm::/index.htm");
  const QString core = QStringLiteral("ms-its:cpu.chm::/sub/core.htm");
  const QString gf = QStringLiteral("ms-its:video.chm::/gf.htm");
  QTest::newRow("relative") << index << "Процессоры" << "to-p4" << "ms-its:cpu.chm::/p4.htm" << "Pentium 4";
  QTest::newRow("into a subfolder") << index << "Процессоры" << "to-core" << core << "Ядро";
  QTest::newRow("../") << core << "Ядро" << "up" << "ms-its:cpu.chm::/p4.htm" << "Pentium 4";
  QTest::newRow("root-absolute") << core << "Ядро" << "root" << index << "Процессоры";
  QTest::newRow("ms-its into another CHM") << index << "Процессоры" << "to-video" << gf << "GeForce";
  QTest::newRow("mk:@MSITStore back") << gf << "GeForce" << "back-mk" << "ms-its:cpu.chm::/p4.htm"
                                      << "Pentium 4";
  QTest::newRow("its: back") << gf << "GeForce" << "back-its" << core << "Ядро";
}

void TestTopicView::linksResolveInTheRightChm() {
  QFETCH(QString, from);
  QFETCH(QString, fromTitle);
  QFETCH(QString, link);
  QFETCH(QString, to);
  QFETCH(QString, toTitle);
  QVERIFY(Show(from, fromTitle));
  loads_->Expect();
  Js(QStringLiteral("document.getElementById('%1').click()").arg(link));
  QVERIFY(WaitForTitle(toTitle));
  QCOMPARE(view_->address(), to);
}

void TestTopicView::unservableAddressesShowTheErrorPage_data() {
  QTest::addColumn<QString>("address");
  QTest::newRow("missing CHM") << "ms-its:absent.chm::/p4.htm";
  QTest::newRow("missing page") << "ms-its:cpu.chm::/absent.htm";
  QTest::newRow("truncated CHM") << "ms-its:truncated.chm::/p4.htm";
  QTest::newRow("damaged header") << "ms-its:badheader.chm::/p4.htm";
  QTest::newRow("not a CHM") << "ms-its:text.chm::/p4.htm";
  QTest::newRow("folder, no page") << "ms-its:cpu.chm::/sub/";
  QTest::newRow("no separator") << "ms-its:cpu.chm";
  QTest::newRow("empty value") << "ms-its:";
}

void TestTopicView::unservableAddressesShowTheErrorPage() {
  QFETCH(QString, address);
  QVERIFY(Show(address, QStringLiteral("Страница не найдена")));
  QVERIFY(Js("document.getElementById('address').textContent").toString().startsWith(address));
}

void TestTopicView::errorPageDoesNotStick() {
  QVERIFY(Show(QStringLiteral("ms-its:cpu.chm::/p4.htm"), QStringLiteral("Pentium 4")));
  QVERIFY(Show(QStringLiteral("ms-its:truncated.chm::/p4.htm"), QStringLiteral("Страница не найдена")));
  QCOMPARE(view_->address(), QStringLiteral("ms-its:truncated.chm::/p4.htm"));
  QVERIFY(Show(QStringLiteral("ms-its:cpu.chm::/index.htm"), QStringLiteral("Процессоры")));
}

void TestTopicView::cutBookShowsThePagesBeforeTheCut() {
  QVERIFY(Show(QStringLiteral("ms-its:cut.chm::/part1.htm"), QStringLiteral("Part 1")));
  QVERIFY(Show(QStringLiteral("ms-its:cut.chm::/part40.htm"), QStringLiteral("Страница не найдена")));
  QVERIFY(Show(QStringLiteral("ms-its:cut.chm::/part19.htm"), QStringLiteral("Part 19")));
}

void TestTopicView::webAndMailLinksGoOutside_data() {
  QTest::addColumn<QString>("link");
  QTest::addColumn<bool>("userClick");  // otherwise the page's script clicks
  QTest::addColumn<QString>("opened");  // empty: nothing goes out
  QTest::newRow("http, clicked") << "to-web" << true << "http://example.com/cpu";
  QTest::newRow("mailto, clicked") << "to-mail" << true << "mailto:info@example.com";
  QTest::newRow("http, script click") << "to-web" << false << QString();
  QTest::newRow("mailto, script click") << "to-mail" << false << QString();
}

void TestTopicView::webAndMailLinksGoOutside() {
  QFETCH(QString, link);
  QFETCH(bool, userClick);
  QFETCH(QString, opened);
  const QString index = QStringLiteral("ms-its:cpu.chm::/index.htm");
  QVERIFY(Show(index, QStringLiteral("Процессоры")));
  if (userClick)
    QVERIFY(ClickElement(link));
  else
    Js(QStringLiteral("document.getElementById('%1').click()").arg(link));
  if (!opened.isEmpty()) {
    QVERIFY(WaitUntil([&] { return !opened_.isEmpty(); }));
    QCOMPARE(opened_.size(), 1);
    QCOMPARE(opened_.first(), QUrl(opened));
  }
  // Give a wrong load time to happen, then check the page stayed.
  Pause(500);
  if (opened.isEmpty()) QVERIFY(opened_.isEmpty());
  QCOMPARE(view_->address(), index);
  QCOMPARE(view_->page()->title(), QStringLiteral("Процессоры"));
}

void TestTopicView::otherSchemesShowTheErrorPage() {
  QVERIFY(Show(QStringLiteral("ms-its:cpu.chm::/index.htm"), QStringLiteral("Процессоры")));
  loads_->Expect();
  QVERIFY(ClickElement(QStringLiteral("to-ftp")));
  QVERIFY(WaitForTitle(QStringLiteral("Страница не найдена")));
  QVERIFY(opened_.isEmpty());
  QVERIFY(Js("document.getElementById('reason').textContent").toString().contains(QStringLiteral("«ftp:»")));
}

void TestTopicView::pagesGetNoNetwork() {
  QVERIFY(Show(QStringLiteral("ms-its:cpu.chm::/index.htm"), QStringLiteral("Процессоры")));
  Js(QStringLiteral("window.probe='';"
                    "var i=new Image(); i.onload=function(){probe='loaded'}; i.onerror=function(){probe='blocked'};"
                    "i.src='http://127.0.0.1:9/x.png';"
                    "var f=new Image(); f.onload=function(){probe+='+file loaded'};"
                    "f.src='file://" TORVANE_SOURCE_DIR "/tests/fixtures/chm/cpu/img/chip.png';"));
  // A file: picture may fail without an error event: give it time to load.
  WaitUntil([&] { return Js("window.probe").toString().startsWith(QLatin1String("blocked")); });
  Pause(500);
  QCOMPARE(Js("window.probe").toString(), QStringLiteral("blocked"));
  QVERIFY(opened_.isEmpty());
}

void TestTopicView::backAndForward() {
  const QString p4 = QStringLiteral("ms-its:cpu.chm::/p4.htm");
  const QString index = QStringLiteral("ms-its:cpu.chm::/index.htm");
  QVERIFY(Show(p4, QStringLiteral("Pentium 4")));
  QVERIFY(Show(index, QStringLiteral("Процессоры")));

  loads_->Expect();
  QTest::keyClick(RenderWidget(), Qt::Key_Left, Qt::AltModifier);
  QVERIFY(WaitForTitle(QStringLiteral("Pentium 4")));
  QCOMPARE(view_->address(), p4);
  loads_->Expect();
  QTest::keyClick(RenderWidget(), Qt::Key_Right, Qt::AltModifier);
  QVERIFY(WaitForTitle(QStringLiteral("Процессоры")));
  QCOMPARE(view_->address(), index);

  const QPoint at(100, 100);
  loads_->Expect();
  QTest::mousePress(RenderWidget(), Qt::BackButton, {}, at);
  QTest::mouseRelease(RenderWidget(), Qt::BackButton, {}, at);
  QVERIFY(WaitForTitle(QStringLiteral("Pentium 4")));
  loads_->Expect();
  QTest::mousePress(RenderWidget(), Qt::ForwardButton, {}, at);
  QTest::mouseRelease(RenderWidget(), Qt::ForwardButton, {}, at);
  QVERIFY(WaitForTitle(QStringLiteral("Процессоры")));
  QCOMPARE(view_->address(), index);
}

void TestTopicView::ctrlWheelZooms() {
  QVERIFY(Show(QStringLiteral("ms-its:cpu.chm::/p4.htm"), QStringLiteral("Pentium 4")));
  auto wheel = [&](int delta, Qt::KeyboardModifiers mods) {
    const QPointF at(100, 100);
    QWheelEvent e(at, RenderWidget()->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, mods,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(RenderWidget(), &e);
  };
  const double start = view_->zoomFactor();
  wheel(120, Qt::ControlModifier);
  QVERIFY(view_->zoomFactor() > start);
  wheel(-120, Qt::ControlModifier);
  wheel(-120, Qt::ControlModifier);
  QVERIFY(view_->zoomFactor() < start);
  for (int i = 0; i < 40; ++i) wheel(-120, Qt::ControlModifier);
  QCOMPARE(view_->zoomFactor(), 0.25);
  const double now = view_->zoomFactor();
  wheel(-120, Qt::NoModifier);  // a plain wheel scrolls, it does not zoom
  QCOMPARE(view_->zoomFactor(), now);
}

void TestTopicView::aboutBlankClearsThePage() {
  QVERIFY(Show(QStringLiteral("ms-its:cpu.chm::/p4.htm"), QStringLiteral("Pentium 4")));
  view_->Navigate(QStringLiteral("about:blank"));
  QCOMPARE(view_->address(), QStringLiteral("about:blank"));
  const QString body = QStringLiteral("document.body ? document.body.textContent : ''");
  QVERIFY2(WaitUntil([&] { return Js(body).toString().isEmpty(); }), qPrintable(Js(body).toString()));
  QCOMPARE(view_->address(), QStringLiteral("about:blank"));
}

void TestTopicView::mailLinksKeepOnlyTheirPlainFields_data() {
  QTest::addColumn<QString>("link");
  QTest::addColumn<QString>("kept");
  QTest::newRow("the four fields") << "mailto:a@example.com?to=b@example.com&cc=c@example.com&subject=S&body=B"
                                   << "mailto:a@example.com?to=b@example.com&cc=c@example.com&subject=S&body=B";
  QTest::newRow("attachments and headers go") << "mailto:a@example.com?attach=/etc/passwd&Subject=Hi&bcc=x@example.com"
                                              << "mailto:a@example.com?Subject=Hi";
  QTest::newRow("an encoded name is read") << "mailto:a@example.com?%61ttach=/etc/passwd&%62ody=B%26C"
                                           << "mailto:a@example.com?body=B%26C";
  QTest::newRow("nothing left, no question mark") << "mailto:a@example.com?attachment=%2Fetc%2Fpasswd"
                                                  << "mailto:a@example.com";
  QTest::newRow("no query") << "mailto:a@example.com" << "mailto:a@example.com";
  QTest::newRow("a web link as it is") << "http://example.com/?attach=x" << "http://example.com/?attach=x";
}

void TestTopicView::mailLinksKeepOnlyTheirPlainFields() {
  QFETCH(QString, link);
  QFETCH(QString, kept);
  QCOMPARE(tv::TrimMailto(QUrl(link)).toString(QUrl::FullyEncoded), kept);
}

int main(int argc, char** argv) {
  tv::ChooseRendering();
  tv::RegisterTopicSchemes();
  QApplication app(argc, argv);
  TestTopicView test;
  QTEST_SET_MAIN_SOURCE_PATH
  return QTest::qExec(&test, argc, argv);
}

#include "tst_topicview.moc"
