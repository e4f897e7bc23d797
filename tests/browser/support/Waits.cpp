/*
 * Lets a test wait on the browser by running local event loops until a condition holds. WaitUntil
 * is the base: Js uses it for a script's answer, PageLoads for a load to end, and ClickElement for
 * the page to notice the mouse. PageLoads compares a running count of load changes and the page
 * title with the values saved by Expect(), so Expect() has to come before the action that starts
 * the load. Conditions may call Js themselves, which nests one wait inside another.
 */
#include "Waits.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QStringList>
#include <QTimer>
#include <QVariant>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QtTest>
#include <memory>
#include <optional>

#include "TopicView.h"

namespace tvtest {

int Timeout() {
  constexpr double kBaseMs = 30000;
  bool ok = false;
  // An unset or non-numeric variable leaves ok false, and zero or a negative number is refused as
  // well; all of these mean a scale of 1. A value of 2.5 gives 75000 ms.
  const double scale = qEnvironmentVariable("TORVANE_TEST_TIMEOUT_SCALE").toDouble(&ok);
  return static_cast<int>(kBaseMs * (ok && scale > 0 ? scale : 1.0));
}

bool WaitUntil(const std::function<bool()>& ready) {
  if (ready()) return true;
  QEventLoop loop;
  QTimer check;
  check.setInterval(5);
  bool met = false;
  QObject::connect(&check, &QTimer::timeout, &loop, [&] {
    // ready() may run a nested event loop, in which a timer still ticking would call it again. The
    // next 5 ms therefore start only once it has returned.
    check.stop();
    if (ready()) {
      met = true;
      loop.quit();
    } else {
      check.start();
    }
  });
  // This only asks the outer loop to end: if ready() is in a nested wait at that moment, the loop
  // ends after it returns.
  QTimer::singleShot(Timeout(), &loop, &QEventLoop::quit);
  check.start();
  loop.exec();
  return met;
}

void RunPosted() {
  // A zero-time timer fires on the next pass; one of ours, started after
  // the action's, fires after it.
  bool passed = false;
  QTimer::singleShot(0, [&passed] { passed = true; });
  while (!passed) QCoreApplication::processEvents(QEventLoop::AllEvents);
  // Delivers what the handlers of the last pass posted in their turn.
  QCoreApplication::sendPostedEvents();
}

void Pause(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

QVariant Js(tv::TopicView& view, const QString& script) {
  // The answer may come after we gave up: it must not write to our frame.
  auto answer = std::make_shared<std::optional<QVariant>>();
  // The optional tells "no answer yet" from an answer that is itself an invalid QVariant, such as
  // that of a script without a value.
  view.page()->runJavaScript(script, [answer](const QVariant& v) { *answer = v; });
  if (!WaitUntil([&] { return answer->has_value(); })) return QStringLiteral("<no answer>");
  return **answer;
}

PageLoads::PageLoads(tv::TopicView& view) : view_(view), titleThen_(view.page()->title()) {
  connect(view.page(), &QWebEnginePage::loadingChanged, this, &PageLoads::Changed);
}

void PageLoads::Changed(const QWebEngineLoadingInfo&) { ++changes_; }

void PageLoads::Expect() {
  expected_ = changes_;
  titleThen_ = view_.page()->title();
}

bool PageLoads::WaitForTitle(const QString& title) {
  QWebEnginePage& page = *view_.page();
  // Loading changed since Expect() and nothing loads now: what was started
  // then has ended.
  const bool shown = WaitUntil([&] {
    // When the new page has the same title as the old one, only the counter can show the load:
    // with expected_ at 2, changes_ must reach 3.
    return (changes_ > expected_ || page.title() != titleThen_) && !page.isLoading() && page.title() == title;
  });
  if (!shown)
    qWarning("waited for \"%s\": %d load change(s) since, %s, title \"%s\", address %s, renderer %lld",
             qPrintable(title), changes_ - expected_, page.isLoading() ? "loading" : "not loading",
             qPrintable(page.title()), qPrintable(view_.address()), static_cast<long long>(page.renderProcessPid()));
  // Starts the next wait from here, even after a timeout. It follows the warning, which still
  // needs the old expected_.
  Expect();
  return shown;
}

bool PageLoads::Show(const QString& address, const QString& title) {
  Expect();
  view_.Navigate(address);
  return WaitForTitle(title);
}

bool ClickElement(tv::TopicView& view, const QString& id) {
  const QString where = QStringLiteral(
      "(function(){var e=document.getElementById('%1'); if(!e) return '';"
      "e.scrollIntoView(); var r=e.getBoundingClientRect();"
      "return Math.round(r.left+r.width/2)+','+Math.round(r.top+r.height/2)+','+(e.href||'');})()").arg(id);
  const QString answer = Js(view, where).toString();
  const int first = answer.indexOf(QLatin1Char(','));
  const int second = answer.indexOf(QLatin1Char(','), first + 1);
  // No element gives an empty string and a timeout gives "<no answer>"; neither has a comma.
  // Splitting at the first two commas only keeps any commas in the link's address.
  if (first < 0 || second < 0) return false;
  const QPoint at(answer.left(first).toInt(), answer.mid(first + 1, second - first - 1).toInt());
  const QUrl link(answer.mid(second + 1));
  QUrl hovered;
  const auto connection = QObject::connect(view.page(), &QWebEnginePage::linkHovered,
                                           [&hovered](const QUrl& url) { hovered = url; });
  QWidget* target = view.focusProxy() ? view.focusProxy() : &view;
  // Off the element first, until the page knows: moving onto it is then a
  // change the page reports, even when the mouse was on it before.
  QTest::mouseMove(target, QPoint(1, 1));
  const QString off = QStringLiteral("!document.getElementById('%1').matches(':hover')").arg(id);
  // Each check is a full round trip to the page through Js, so this wait contains another.
  if (!WaitUntil([&] { return Js(view, off).toBool(); })) return false;
  QTest::mouseMove(target, at - QPoint(3, 0));
  QTest::mouseMove(target, at);
  // The view lets only a click on the link under the mouse out.
  const auto form = QUrl::NormalizePathSegments | QUrl::StripTrailingSlash;
  // Both addresses lose dot segments and a trailing slash before they are compared, so "a/b/"
  // matches "a/b". An element without an href has nothing to wait for.
  const bool onLink = link.isEmpty() || WaitUntil([&] { return hovered.adjusted(form) == link.adjusted(form); });
  QObject::disconnect(connection);
  if (!onLink) {
    qWarning("the page never reported the link %s under the mouse (last: %s)", qPrintable(link.toString()),
             qPrintable(hovered.toString()));
    return false;
  }
  QTest::mousePress(target, Qt::LeftButton, {}, at);
  QTest::mouseRelease(target, Qt::LeftButton, {}, at);
  return true;
}

}  // namespace tvtest
