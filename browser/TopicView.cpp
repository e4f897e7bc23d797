#include "TopicView.h"

#include <QChildEvent>
#include <QDesktopServices>
#include <QMouseEvent>
#include <QKeyEvent>
#include <QWebEngineSettings>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWheelEvent>
#include <algorithm>

#include "ChmScheme.h"

namespace tv {
namespace {

const char* const kItsSchemes[] = {"ms-its", "its", "mk"};
// Registered so that mail links reach acceptNavigationRequest; never served.
const char kMailScheme[] = "mailto";

bool IsOwnScheme(const QString& scheme) {
  if (scheme == QLatin1String(kChmScheme)) return true;
  return std::any_of(std::begin(kItsSchemes), std::end(kItsSchemes),
                     [&](const char* s) { return scheme == QLatin1String(s); });
}

class RefuseAll final : public QWebEngineUrlSchemeHandler {
 public:
  using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
  void requestStarted(QWebEngineUrlRequestJob* job) override {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
  }
};

bool IsExternalScheme(const QString& scheme) {
  return scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
         scheme == QLatin1String("mailto");
}

// Pages get no network and no other local files: only our schemes and the
// browser's own inline ones load.
class LocalOnlyInterceptor final : public QWebEngineUrlRequestInterceptor {
 public:
  using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
  void interceptRequest(QWebEngineUrlRequestInfo& info) override {
    const QString scheme = info.requestUrl().scheme();
    const bool allowed = IsOwnScheme(scheme) || scheme == QLatin1String("about") ||
                         scheme == QLatin1String("data") || scheme == QLatin1String("blob");
    info.block(!allowed);
  }
};

constexpr double kMinZoom = 0.25;
constexpr double kMaxZoom = 5.0;
constexpr double kZoomStep = 1.1;

}  // namespace

void RegisterTopicSchemes() {
  static bool done = false;
  if (done) return;
  done = true;
  const auto flags = QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalScheme |
                     QWebEngineUrlScheme::LocalAccessAllowed;
  for (const char* name : kItsSchemes) {
    QWebEngineUrlScheme scheme(name);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    scheme.setFlags(flags);
    QWebEngineUrlScheme::registerScheme(scheme);
  }
  QWebEngineUrlScheme mail(kMailScheme);
  mail.setSyntax(QWebEngineUrlScheme::Syntax::Path);
  QWebEngineUrlScheme::registerScheme(mail);
  QWebEngineUrlScheme chm(kChmScheme);
  chm.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  chm.setDefaultPort(QWebEngineUrlScheme::PortUnspecified);
  chm.setFlags(flags);
  QWebEngineUrlScheme::registerScheme(chm);
}

// Decides what a navigation may do: our schemes load in the view, clicked
// web and mail links go to the desktop, everything else is refused.
class TopicPage final : public QWebEnginePage {
 public:
  TopicPage(QWebEngineProfile* profile, TopicView* view) : QWebEnginePage(profile, view), view_(view) {}

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool) override {
    const QString scheme = url.scheme();
    if (IsOwnScheme(scheme) || url.toString() == QLatin1String("about:blank")) return true;
    if (IsExternalScheme(scheme) && type == NavigationTypeLinkClicked && view_->openExternally) {
      // Not from inside the browser's callback: the opener may spin an event loop.
      QTimer::singleShot(0, view_, [view = view_, url] {
        try {
          if (view->openExternally) view->openExternally(url);
        } catch (...) {
        }
      });
    }
    return false;
  }

  // Links that ask for a new window open in this one.
  QWebEnginePage* createWindow(WebWindowType) override {
    auto* relay = new QWebEnginePage(profile(), this);
    connect(relay, &QWebEnginePage::urlChanged, this, [this, relay](const QUrl& url) {
      relay->deleteLater();
      if (IsOwnScheme(url.scheme()))
        setUrl(url);
      else if (IsExternalScheme(url.scheme()) && view_->openExternally)
        view_->openExternally(url);
    });
    return relay;
  }

 private:
  TopicView* view_ = nullptr;
};

TopicView::TopicView(QWidget* parent) : QWebEngineView(parent) {
  openExternally = [](const QUrl& url) { QDesktopServices::openUrl(url); };
  profile_ = new QWebEngineProfile(this);  // off the record: nothing is stored
  profile_->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
  profile_->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
  profile_->setUrlRequestInterceptor(new LocalOnlyInterceptor(profile_));
  handler_ = new ChmSchemeHandler(profile_);
  for (const char* name : kItsSchemes) profile_->installUrlSchemeHandler(name, handler_);
  profile_->installUrlSchemeHandler(kChmScheme, handler_);
  profile_->installUrlSchemeHandler(kMailScheme, new RefuseAll(profile_));

  page_ = new TopicPage(profile_, this);
  setPage(page_);
  connect(page_, &QWebEnginePage::urlChanged, this, &TopicView::TrackAddress);

  // Unknown schemes would otherwise go to the desktop on a click without
  // asking us; mailto is registered as ours so that the page sees it.
  page_->settings()->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);

  for (QObject* child : children()) WatchChild(child);
}

TopicView::~TopicView() {
  // The page must go before the profile it uses.
  delete page_;
  page_ = nullptr;
}

void TopicView::Navigate(const QString& address) {
  const QUrl url(address, QUrl::TolerantMode);
  if (address == QLatin1String("about:blank") || !url.isValid()) {
    address_ = QStringLiteral("about:blank");
    page_->setUrl(QUrl(QStringLiteral("about:blank")));
    return;
  }
  address_ = handler_->ToItsAddress(url);
  // Straight to the internal address: history then holds one entry per page.
  if (const auto internal = handler_->ToInternal(url))
    page_->setUrl(*internal);
  else
    page_->setUrl(url);
}

QString TopicView::address() const { return address_; }

void TopicView::TrackAddress(const QUrl& url) {
  if (url.isEmpty()) return;
  address_ = url.toString() == QLatin1String("about:blank") ? url.toString()
                                                            : handler_->ToItsAddress(url);
}

bool TopicView::event(QEvent* e) {
  if (e->type() == QEvent::ChildAdded || e->type() == QEvent::ChildPolished)
    WatchChild(static_cast<QChildEvent*>(e)->child());
  return QWebEngineView::event(e);
}

void TopicView::WatchChild(QObject* child) {
  if (child && child->isWidgetType()) {
    child->removeEventFilter(this);
    child->installEventFilter(this);
  }
}

bool TopicView::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::KeyPress) {
    const auto* k = static_cast<QKeyEvent*>(e);
    if (k->modifiers() == Qt::AltModifier && (k->key() == Qt::Key_Left || k->key() == Qt::Key_Right)) {
      k->key() == Qt::Key_Left ? back() : forward();
      return true;
    }
  } else if (e->type() == QEvent::MouseButtonPress) {
    const auto* m = static_cast<QMouseEvent*>(e);
    if (m->button() == Qt::BackButton) {
      back();
      return true;
    }
    if (m->button() == Qt::ForwardButton) {
      forward();
      return true;
    }
  } else if (e->type() == QEvent::Wheel) {
    const auto* w = static_cast<QWheelEvent*>(e);
    if (w->modifiers() & Qt::ControlModifier) {
      const int delta = w->angleDelta().y();
      if (delta != 0) {
        const double factor = delta > 0 ? zoomFactor() * kZoomStep : zoomFactor() / kZoomStep;
        setZoomFactor(std::clamp(factor, kMinZoom, kMaxZoom));
      }
      return true;
    }
  }
  return QWebEngineView::eventFilter(watched, e);
}

}  // namespace tv
