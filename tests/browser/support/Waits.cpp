#include "Waits.h"

#include <QEventLoop>
#include <QStringList>
#include <QTimer>
#include <QVariant>
#include <QWebEnginePage>
#include <QtTest>
#include <memory>
#include <optional>

#include "TopicView.h"

namespace tvtest {

bool WaitUntil(const std::function<bool()>& ready, int timeoutMs) {
  if (ready()) return true;
  QEventLoop loop;
  QTimer check;
  check.setInterval(5);
  bool met = false;
  QObject::connect(&check, &QTimer::timeout, &loop, [&] {
    check.stop();
    if (ready()) {
      met = true;
      loop.quit();
    } else {
      check.start();
    }
  });
  QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
  check.start();
  loop.exec();
  return met;
}

void Pause(int ms) { WaitUntil([] { return false; }, ms); }

QVariant Js(tv::TopicView& view, const QString& script) {
  // The answer may come after we gave up: it must not write to our frame.
  auto answer = std::make_shared<std::optional<QVariant>>();
  view.page()->runJavaScript(script, [answer](const QVariant& v) { *answer = v; });
  if (!WaitUntil([&] { return answer->has_value(); })) return QStringLiteral("<no answer>");
  return **answer;
}

bool ClickElement(tv::TopicView& view, const QString& id) {
  const QString centre = QStringLiteral(
      "(function(){var e=document.getElementById('%1'); if(!e) return '';"
      "e.scrollIntoView(); var r=e.getBoundingClientRect();"
      "return Math.round(r.left+r.width/2)+','+Math.round(r.top+r.height/2);})()").arg(id);
  const QStringList xy = Js(view, centre).toString().split(QLatin1Char(','));
  if (xy.size() != 2) return false;
  QWidget* target = view.focusProxy() ? view.focusProxy() : &view;
  const QPoint at(xy[0].toInt(), xy[1].toInt());
  QTest::mouseMove(target, at - QPoint(3, 0));
  Pause(50);
  QTest::mouseMove(target, at);
  Pause(150);  // the page reports the link under the mouse
  QTest::mousePress(target, Qt::LeftButton, {}, at);
  QTest::mouseRelease(target, Qt::LeftButton, {}, at);
  return true;
}

}  // namespace tvtest
