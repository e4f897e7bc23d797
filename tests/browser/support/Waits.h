#pragma once
// Waiting on a real QtWebEngine view without starving it.
#include <functional>

class QVariant;
class QString;
class QWidget;

namespace tv {
class TopicView;
}

namespace tvtest {

// The first start of the browser process is slow.
inline constexpr int kPageTimeout = 30000;

// Spins a real event loop until ready() holds or timeoutMs passes. Not
// QTest::qWait or QTRY_*: they sleep between passes over the events, which
// starves the browser's message pump and stretches a 50 ms page load to
// seconds. ready() may itself wait (a script's answer), so it is never
// asked again while it runs.
bool WaitUntil(const std::function<bool()>& ready, int timeoutMs = kPageTimeout);

// Lets the browser run for a while, for things that must not happen.
void Pause(int ms);

// Runs a script in the view's page and waits for its value ("<no answer>"
// on timeout).
QVariant Js(tv::TopicView& view, const QString& script);

// A click of the user's own on the element with this id: the mouse moves
// onto it, then the button goes down and up there. False when there is no
// such element.
bool ClickElement(tv::TopicView& view, const QString& id);

}  // namespace tvtest
