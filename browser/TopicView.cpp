#include "TopicView.h"

#include <QBuffer>
#include <QChildEvent>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWheelEvent>
#include <algorithm>

#include "ChmScheme.h"
#include "StartPage.h"
#include "LibraryLog.h"

namespace tv {
namespace {

const char* const kItsSchemes[] = {"ms-its", "its", "mk"};
// Our own pages (the start page) and the commands their links stand for.
constexpr char kOwnScheme[] = "torvane";
constexpr char kStartPath[] = "start";
// Registered so that mail links reach acceptNavigationRequest; never served.
const char kMailScheme[] = "mailto";

// How long after the user's click a navigation still counts as that click.
constexpr qint64 kClickWindowMs = 1000;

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
         scheme == QLatin1String(kMailScheme);
}

// Pages get no network and no other local files: only our schemes and the
// browser's own inline ones load.
class LocalOnlyInterceptor final : public QWebEngineUrlRequestInterceptor {
 public:
  using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
  void interceptRequest(QWebEngineUrlRequestInfo& info) override {
    const QString scheme = info.requestUrl().scheme();
    const bool allowed = IsOwnScheme(scheme) || scheme == QLatin1String(kOwnScheme) ||
                         scheme == QLatin1String("about") ||
                         scheme == QLatin1String("data") || scheme == QLatin1String("blob");
    info.block(!allowed);
  }
};

// The start page, and nothing else of ours; no book's page may load it into
// a frame or fetch it.
class StartPageHandler final : public QWebEngineUrlSchemeHandler {
 public:
  using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
  void requestStarted(QWebEngineUrlRequestJob* job) override {
    const QUrl initiator = job->initiator();
    const bool ours = initiator.isEmpty() || initiator.scheme() == QLatin1String(kOwnScheme) ||
                      initiator.toString() == QLatin1String("null");
    if (!ours || job->requestUrl().path() != QLatin1String(kStartPath)) {
      job->fail(QWebEngineUrlRequestJob::RequestDenied);
      return;
    }
    auto* body = new QBuffer(job);
    body->setData(StartPageHtml());
    body->open(QIODevice::ReadOnly);
    job->reply(QByteArrayLiteral("text/html;charset=utf-8"), body);
  }
};

bool SameLink(const QUrl& a, const QUrl& b) {
  const auto form = QUrl::NormalizePathSegments | QUrl::StripTrailingSlash;
  return !a.isEmpty() && a.adjusted(form) == b.adjusted(form);
}

// Real books link to other books by names relative to their own folder:
// "sub/other.chm::/p.htm", "../other.chm::/p.htm". The browser would read
// those as paths inside the page's book (and "other.chm::/p.htm" as the
// scheme "other.chm"), losing what the link said; this script, in a world
// of its own in every frame, writes such links as "ms-its:" links, which
// the scheme handler resolves against the linking book and checks like any
// other. The links of the finished document are written at once, a link a
// script added later when it is clicked.
const char kBookLinkScript[] = R"(
(function () {
  function fix(link) {
    var raw = (link.getAttribute('href') || '').trim();
    if (!/^[^#?]*\.chm::/i.test(raw)) return;
    var scheme = link.protocol;  // of the link as the browser resolved it
    if (scheme === 'chm:' || /\.chm:$/i.test(scheme)) link.setAttribute('href', 'ms-its:' + raw);
  }
  var links = 'a[href], area[href]';
  document.addEventListener('DOMContentLoaded', function () {
    document.querySelectorAll(links).forEach(fix);
  });
  function onClick(e) {
    var link = e.target && e.target.closest ? e.target.closest(links) : null;
    if (link) fix(link);
  }
  document.addEventListener('click', onClick, true);
  document.addEventListener('auxclick', onClick, true);
})();
)";

constexpr double kMinZoom = 0.25;
constexpr double kMaxZoom = 5.0;
constexpr double kZoomStep = 1.1;

}  // namespace

Opener DesktopOpener() {
  return [](const QUrl& url) { QDesktopServices::openUrl(url); };
}

void RegisterTopicSchemes() {
  static bool done = false;
  if (done) return;
  done = true;
  // Secure, so pages are a secure context; neither local nor allowed local
  // access: with those, a page could read any other book's pages by script.
  // Each book is an origin of its own ("chm://TOKEN"), so the same-origin
  // rule keeps books from reading each other.
  const auto flags = QWebEngineUrlScheme::SecureScheme;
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
  QWebEngineUrlScheme own(kOwnScheme);
  own.setSyntax(QWebEngineUrlScheme::Syntax::Path);
  own.setFlags(flags);
  QWebEngineUrlScheme::registerScheme(own);
}

// Decides what a navigation may do: our schemes load in the view (the
// handler applies the book rules), a user's click on a web or mail link goes
// to the opener, a link to another book written without a scheme is
// followed, anything else gets the error page.
class TopicPage final : public QWebEnginePage {
 public:
  TopicPage(QWebEngineProfile* profile, TopicView* view) : QWebEnginePage(profile, view), view_(view) {}

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
    const QString scheme = url.scheme();
    if (IsOwnScheme(scheme) || scheme == QLatin1String("about")) return true;
    if (scheme == QLatin1String(kOwnScheme)) {
      if (url.path() == QLatin1String(kStartPath)) return isMainFrame;
      // A command link acts only on the user's own click on the start page.
      if (isMainFrame && type == NavigationTypeLinkClicked && view_->OnStartPage() && view_->TakeClickOn(url))
        view_->CommandLater(url.path());
      return false;
    }
    if (IsExternalScheme(scheme)) {
      if (type == NavigationTypeLinkClicked && view_->TakeClickOn(url)) view_->OpenLater(url);
      return false;
    }
    if (!isMainFrame) return false;
    // "other.chm::/page.htm" in a link reads to the browser as the scheme
    // "other.chm".
    if (scheme.endsWith(QLatin1String(".chm")) && ParseItsAddress(url, ItsScheme::Optional))
      view_->FollowLater(url, true);
    else
      view_->ShowRefusedLater(url);
    return false;
  }

  // A new window only for the user's own click; its address then shows here
  // or goes to the opener.
  QWebEnginePage* createWindow(WebWindowType) override;

  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int line,
                                const QString& source) override {
    DebugLine("js", QStringLiteral("%1:%2: %3").arg(source).arg(line).arg(message).toStdString());
  }

 private:
  TopicView* view_ = nullptr;
};

// The page a new window would have shown: it loads nothing, it only passes
// the address on, once, if it is the link the user clicked.
class NewWindowRelay final : public QWebEnginePage {
 public:
  NewWindowRelay(QWebEngineProfile* profile, TopicView* view) : QWebEnginePage(profile, view), view_(view) {}

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
    if (!used_) {
      used_ = true;
      if (SameLink(view_->clickedLink_, url)) {
        if (IsExternalScheme(url.scheme()))
          view_->OpenLater(url);
        else if (IsOwnScheme(url.scheme()))
          view_->FollowLater(url, false);
      }
      deleteLater();
    }
    return false;
  }

 private:
  TopicView* view_ = nullptr;
  bool used_ = false;
};

QWebEnginePage* TopicPage::createWindow(WebWindowType) {
  if (!view_->TakeClick()) return nullptr;
  return new NewWindowRelay(profile(), view_);
}

TopicView::TopicView(std::shared_ptr<const BookAccess> access, Opener opener, QWidget* parent)
    : QWebEngineView(parent), opener_(std::move(opener)) {
  profile_ = new QWebEngineProfile(this);  // off the record: nothing is stored
  profile_->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
  profile_->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
  profile_->setUrlRequestInterceptor(new LocalOnlyInterceptor(profile_));
  handler_ = new ChmSchemeHandler(std::move(access), profile_);
  for (const char* name : kItsSchemes) profile_->installUrlSchemeHandler(name, handler_);
  profile_->installUrlSchemeHandler(kChmScheme, handler_);
  profile_->installUrlSchemeHandler(kMailScheme, new RefuseAll(profile_));
  profile_->installUrlSchemeHandler(kOwnScheme, new StartPageHandler(profile_));

  QWebEngineScript bookLinks;
  bookLinks.setName(QStringLiteral("book-links"));
  bookLinks.setSourceCode(QString::fromLatin1(kBookLinkScript));
  bookLinks.setInjectionPoint(QWebEngineScript::DocumentCreation);
  bookLinks.setWorldId(QWebEngineScript::ApplicationWorld);
  bookLinks.setRunsOnSubFrames(true);
  profile_->scripts()->insert(bookLinks);

  page_ = new TopicPage(profile_, this);
  setPage(page_);
  connect(page_, &QWebEnginePage::urlChanged, this, &TopicView::TrackAddress);
  connect(page_, &QWebEnginePage::linkHovered, this, [this](const QUrl& url) { hovered_ = url; });

  QWebEngineSettings* settings = page_->settings();
  // Unknown schemes reach acceptNavigationRequest, which never lets the
  // browser hand them to the desktop.
  settings->setUnknownUrlSchemePolicy(QWebEngineSettings::AllowAllUnknownUrlSchemes);
  // Scripts stay on (real books switch language tabs with them), but they
  // open no windows, touch no clipboard and reach no files or network.
  settings->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
  settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
  settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
  settings->setAttribute(QWebEngineSettings::JavascriptCanPaste, false);
  settings->setAttribute(QWebEngineSettings::AllowWindowActivationFromJavaScript, false);
  settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
  settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
  settings->setAttribute(QWebEngineSettings::LocalStorageEnabled, false);
  settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
  settings->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, false);
  settings->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
  settings->setAttribute(QWebEngineSettings::WebRTCPublicInterfacesOnly, true);

  for (QObject* child : children()) WatchChild(child);
}

TopicView::~TopicView() {
  // The page must go before the profile it uses.
  delete page_;
  page_ = nullptr;
}

void TopicView::Navigate(const QString& address) {
  if (address == QLatin1String("about:blank")) {
    address_ = address;
    page_->setUrl(QUrl(address));
    return;
  }
  // Straight to the internal address: history then holds one entry per page.
  if (const auto internal = handler_->ToInternal(address)) {
    address_ = handler_->ToItsAddress(*internal);
    page_->setUrl(*internal);
    return;
  }
  const QUrl url(address, QUrl::TolerantMode);
  if (!url.isValid()) {
    address_ = QStringLiteral("about:blank");
    page_->setUrl(QUrl(QStringLiteral("about:blank")));
    return;
  }
  address_ = handler_->ToItsAddress(url);
  page_->setUrl(url);
}

QString TopicView::address() const { return address_; }

void TopicView::ShowStartPage() {
  const QUrl start(QStringLiteral("%1:%2").arg(QLatin1String(kOwnScheme), QLatin1String(kStartPath)));
  address_ = start.toString();
  page_->setUrl(start);
}

bool TopicView::OnStartPage() const {
  return page_->url().scheme() == QLatin1String(kOwnScheme) && page_->url().path() == QLatin1String(kStartPath);
}

void TopicView::CommandLater(const QString& name) {
  QTimer::singleShot(0, this, [this, name] { emit StartCommand(name); });
}

void TopicView::TrackAddress(const QUrl& url) {
  if (url.isEmpty()) return;
  if (url.scheme() == QLatin1String(kOwnScheme)) {
    address_ = url.toString();
    return;
  }
  address_ = url.toString() == QLatin1String("about:blank") ? url.toString()
                                                            : handler_->ToItsAddress(url);
}

bool TopicView::TakeClick() {
  const bool fresh = click_.isValid() && click_.elapsed() <= kClickWindowMs;
  click_.invalidate();
  return fresh;
}

bool TopicView::TakeClickOn(const QUrl& url) {
  if (!SameLink(clickedLink_, url)) return false;
  return TakeClick();
}

void TopicView::OpenLater(const QUrl& url) {
  // Not from inside the browser's callback: the opener may spin an event loop.
  QTimer::singleShot(0, this, [this, url] {
    try {
      if (opener_) opener_(url);
    } catch (...) {
    }
  });
}

void TopicView::FollowLater(const QUrl& url, bool schemeOptional) {
  const QUrl origin = page_->url();
  QTimer::singleShot(0, this, [this, url, origin, schemeOptional] {
    if (url.scheme() == QLatin1String(kChmScheme))
      page_->setUrl(url);  // the browser resolved it inside a book already
    else
      page_->setUrl(handler_->FromPage(url, origin, schemeOptional ? ItsScheme::Optional : ItsScheme::Required));
  });
}

void TopicView::ShowRefusedLater(const QUrl& url) {
  QTimer::singleShot(0, this, [this, url] {
    page_->setUrl(ChmSchemeHandler::ErrorUrl(url.toString(QUrl::FullyEncoded), Refusal::Scheme));
  });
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
  } else if (e->type() == QEvent::MouseButtonRelease) {
    // A click of the user's own, on the link under the mouse if any: the
    // only thing that may send a link out of the program.
    const auto* m = static_cast<QMouseEvent*>(e);
    if (m->button() == Qt::LeftButton || m->button() == Qt::MiddleButton) {
      clickedLink_ = hovered_;
      click_.start();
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
