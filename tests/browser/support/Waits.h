#pragma once
// Waiting in the GUI tests: on a condition, or on the signal of the very
// load or search the test just started; never for a length of time. Every
// wait has the same timeout, scaled for slow or loaded machines by the
// environment variable TORVANE_TEST_TIMEOUT_SCALE (a number, 1 when unset).
#include <QObject>
#include <QString>
#include <functional>

class QVariant;
class QWebEnginePage;
class QWebEngineLoadingInfo;

namespace tv {
class TopicView;
}

namespace tvtest {

// 30 s (the first start of the browser process is slow) times the scale.
int Timeout();

// Spins a real event loop until ready() holds or Timeout() passes. Not
// QTest::qWait or QTRY_*: they sleep between passes over the events, which
// starves the browser's message pump and stretches a 50 ms page load to
// seconds. ready() may itself wait (a script's answer), so it is never
// asked again while it runs.
bool WaitUntil(const std::function<bool()>& ready);

// Handles every event already posted, zero-time timers included, and
// returns without waiting for new ones: what an action queued has then
// run, so a check that it did nothing means something.
void RunPosted();

// Lets the browser run for ms milliseconds. Only where nothing marks the
// moment a wrong outcome would show (a page's scripts trying things on
// their own); anything the test itself starts has a signal to wait on.
void Pause(int ms);

// Runs a script in the view's page and waits for its value ("<no answer>"
// on timeout).
QVariant Js(tv::TopicView& view, const QString& script);

// The loads of one view's page, as loadingChanged reports them, so that a
// test waits for the load it started itself and not for the one before.
class PageLoads final : public QObject {
 public:
  // Starts watching: the first wait is for a load that begins from now.
  explicit PageLoads(tv::TopicView& view);

  // Call just before starting a load by other means (a click, a key, a
  // script): the next wait is for a load that begins after this.
  void Expect();
  // Waits until a load has begun or ended since Expect() (or since
  // construction), or the title has changed since, and nothing is loading
  // and the page has this title. On a timeout,
  // logs what the page showed instead.
  bool WaitForTitle(const QString& title);
  // Expect, Navigate, WaitForTitle.
  bool Show(const QString& address, const QString& title);

 private:
  void Changed(const QWebEngineLoadingInfo& info);

  tv::TopicView& view_;
  // Loads begun or ended so far (a navigation that replaces one under way
  // begins none of its own), and that count at the last Expect().
  int changes_ = 0;
  int expected_ = 0;
  QString titleThen_;  // the page's title at the last Expect()
};

// A click of the user's own on the element with this id: the mouse moves
// onto it and, for a link, waits until the page reports the link under it;
// then the button goes down and up there. False when there is no such
// element.
bool ClickElement(tv::TopicView& view, const QString& id);

}  // namespace tvtest
