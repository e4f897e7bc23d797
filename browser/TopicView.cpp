#include "TopicView.h"

#include <signal.h>

#include <QBuffer>
#include <QChildEvent>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineHistory>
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
#include "ChromiumFlags.h"
#include "ItsAddress.h"
#include "StartPage.h"
#include "LibraryLog.h"

namespace tv {
namespace {

// Our own pages (the start page) and the commands their links stand for.
constexpr char kOwnScheme[] = "torvane";
constexpr char kStartPath[] = "start";

QByteArray SchemeBytes(const ItsSchemeName& name) {
  return {name.scheme.data(), static_cast<qsizetype>(name.scheme.size())};
}

// Registered so that mail links reach acceptNavigationRequest; never served.
const char kMailScheme[] = "mailto";

// How long after the user's click a navigation still counts as that click.
constexpr qint64 kClickWindowMs = 1000;

bool IsOwnScheme(const QString& scheme) {
  if (scheme == QLatin1String(kChmScheme)) return true;
  return std::any_of(kItsSchemes.begin(), kItsSchemes.end(), [&](const ItsSchemeName& name) {
    return scheme == QLatin1String(name.scheme.data(), static_cast<qsizetype>(name.scheme.size()));
  });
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
    if (!link) return;
    fix(link);
    // The user's own activation (a click, a tap, Enter on a focused link),
    // never a script's: told to the view, which lets this link out. The
    // mark is secret to this world, so a page cannot write the message.
    if (e.isTrusted) console.log('@MARK@' + link.href);
  }
  document.addEventListener('click', onClick, true);
  document.addEventListener('auxclick', onClick, true);
})();
)";

// Run in the pages' own world, in every frame, before any script of theirs:
// what no page may use. Peer connections and WebTransport open sockets of
// their own, past the request interceptor; copy and cut from script would
// write the clipboard (the user's own copy is the view's, not the page's),
// and copy events would let a page change what the user copies; a
// beforeunload handler would hold the user on the page.
const char kGuardScript[] = R"(
(function () {
  var gone = ['RTCPeerConnection', 'webkitRTCPeerConnection', 'RTCDataChannel', 'RTCSessionDescription',
              'RTCIceCandidate', 'RTCRtpSender', 'RTCRtpReceiver', 'RTCRtpTransceiver', 'RTCDtlsTransport',
              'RTCIceTransport', 'RTCSctpTransport', 'RTCCertificate', 'RTCDTMFSender', 'WebTransport',
              'WebTransportError'];
  var done = new WeakSet();
  function stop(e) { e.stopImmediatePropagation(); }
  // A frame without an address keeps its first, empty document, which no
  // script of ours reaches by itself. Its load event comes at once, while
  // it is put in the document, before any page script can reach it (the
  // document hears it: an element's load event never reaches the window);
  // its window and document are guarded when asked for too.
  function frameLoaded(e) {
    var owner = e.target;
    if (owner && 'contentWindow' in owner) {
      try { guard(owner.contentWindow); } catch (x) {}
    }
  }
  function listen(win) {
    ['copy', 'cut', 'beforeunload'].forEach(function (type) { win.addEventListener(type, stop, true); });
    win.document.addEventListener('load', frameLoaded, true);
  }
  function guard(win) {
    if (!win || done.has(win)) return;
    done.add(win);
    gone.forEach(function (name) { try { delete win[name]; } catch (e) {} });
    try { if (win.navigator.mediaDevices) Object.defineProperty(win.navigator, 'mediaDevices', {value: undefined}); }
    catch (e) {}
    try {
      var proto = win.Document.prototype, exec = proto.execCommand;
      Object.defineProperty(proto, 'execCommand', {configurable: false, writable: false,
        value: function (command) {
          var c = String(command).toLowerCase();
          if (c === 'copy' || c === 'cut') return false;
          return exec.apply(this, arguments);
        }});
    } catch (e) {}
    listen(win);
    // document.open() takes every listener away: written documents get
    // them back, and their frames are guarded, before the page goes on.
    try {
      var docProto = win.Document.prototype;
      ['open', 'write', 'writeln'].forEach(function (name) {
        var original = docProto[name];
        Object.defineProperty(docProto, name, {configurable: false, writable: false, value: function () {
          var result = original.apply(this, arguments);
          var view = this.defaultView;
          if (view) {
            listen(view);
            for (var i = 0; i < view.length; ++i) { try { guard(view[i]); } catch (x) {} }
          }
          return result;
        }});
      });
    } catch (e) {}
    ['HTMLIFrameElement', 'HTMLFrameElement', 'HTMLObjectElement'].forEach(function (type) {
      var proto = win[type] && win[type].prototype;
      if (!proto) return;
      ['contentWindow', 'contentDocument'].forEach(function (name) {
        var d = Object.getOwnPropertyDescriptor(proto, name);
        if (!d || !d.get) return;
        var get = d.get;
        Object.defineProperty(proto, name, {configurable: false, enumerable: d.enumerable, get: function () {
          var value = get.call(this);
          try { guard(name === 'contentWindow' ? value : value && value.defaultView); } catch (e) {}
          return value;
        }});
      });
    });
  }
  guard(window);
})();
)";

constexpr char kSocketFlags[] =
    "--force-webrtc-ip-handling-policy=disable_non_proxied_udp --disable-blink-features=WebTransport";

// What a page's mail link may carry to the mail program: never attachments,
// blind copies or headers of its choosing.
const char* const kMailFields[] = {"to", "cc", "subject", "body"};

// A page whose script keeps its renderer from answering this long after a
// navigation away is given up (its renderer ends), so the next page shows
// within about two seconds of the click.
constexpr int kAnswerMs = 1000;

constexpr double kMinZoom = 0.25;
constexpr double kMaxZoom = 5.0;
constexpr double kZoomStep = 1.1;

}  // namespace

QUrl TrimMailto(const QUrl& url) {
  if (url.scheme() != QLatin1String(kMailScheme)) return url;
  QStringList kept;
  const QString query = url.query(QUrl::FullyEncoded);
  for (const QString& pair : query.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
    const QString key = QUrl::fromPercentEncoding(pair.section(QLatin1Char('='), 0, 0).toLatin1()).toLower();
    if (std::any_of(std::begin(kMailFields), std::end(kMailFields),
                    [&](const char* field) { return key == QLatin1String(field); }))
      kept.append(pair);
  }
  QUrl trimmed = url;
  trimmed.setFragment(QString());
  if (kept.isEmpty())
    trimmed.setQuery(QString());
  else
    trimmed.setQuery(kept.join(QLatin1Char('&')), QUrl::StrictMode);
  return trimmed;
}

Opener DesktopOpener() {
  return [](const QUrl& url) { QDesktopServices::openUrl(url); };
}

void PreparePageProcesses() { AddChromiumFlags("--no-unsandboxed-zygote", "--no-unsandboxed-zygote"); }

std::unique_ptr<QObject> StartPageEngine() { return std::make_unique<QWebEngineProfile>(); }

void RegisterTopicSchemes() {
  static bool done = false;
  if (done) return;
  done = true;
  // Secure, so pages are a secure context; neither local nor allowed local
  // access: with those, a page could read any other book's pages by script.
  // Each book is an origin of its own ("chm://TOKEN"), so the same-origin
  // rule keeps books from reading each other.
  const auto flags = QWebEngineUrlScheme::SecureScheme;
  for (const ItsSchemeName& name : kItsSchemes) {
    QWebEngineUrlScheme scheme(SchemeBytes(name));
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    scheme.setFlags(flags);
    QWebEngineUrlScheme::registerScheme(scheme);
  }
  QWebEngineUrlScheme mail(kMailScheme);
  mail.setSyntax(QWebEngineUrlScheme::Syntax::Path);
  QWebEngineUrlScheme::registerScheme(mail);
  // Chromium's own guards, for what the page script cannot reach: no UDP
  // that bypasses a proxy (there is none), and no WebTransport at all, in
  // workers too.
  AddChromiumFlags(kSocketFlags, kSocketFlags);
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
  // The text the browser asks javaScriptConfirm for leaving a page.
  static QString LeaveQuestion() {
    return QCoreApplication::translate("QWebEnginePage",
                                       "Are you sure you want to leave this page? Changes that you made may not be saved.");
  }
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
    if (scheme.endsWith(QLatin1String(".chm")) &&
        ParseItsAddress(url.toString(QUrl::FullyEncoded).toStdString(), ItsScheme::Optional))
      view_->FollowLater(url, true);
    else
      view_->ShowRefusedLater(url);
    return false;
  }

  // A new window only for the user's own click; its address then shows here
  // or goes to the opener.
  QWebEnginePage* createWindow(WebWindowType) override;

  // Page dialogs never hold the program: the first a page opens shows
  // beside the window, and the page goes on at once; it gets no more.
  void javaScriptAlert(const QUrl&, const QString& message) override { view_->ShowPageMessage(message); }
  bool javaScriptConfirm(const QUrl&, const QString& message) override {
    // The browser asks this for a beforeunload handler too (the guard
    // script keeps pages' own away): leaving is always the answer there.
    if (message == LeaveQuestion()) return true;
    view_->ShowPageMessage(message);
    return false;
  }
  bool javaScriptPrompt(const QUrl&, const QString& message, const QString&, QString*) override {
    view_->ShowPageMessage(message);
    return false;
  }

  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int line,
                                const QString& source) override {
    if (message.startsWith(view_->activationMark_)) {
      view_->NoteActivation(QUrl(message.mid(view_->activationMark_.size())));
      return;
    }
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
  activationMark_ = QStringLiteral("torvane-activation:") + NewSecret() + QLatin1Char(':');
  profile_ = new QWebEngineProfile(this);  // off the record: nothing is stored
  profile_->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
  profile_->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
  profile_->setUrlRequestInterceptor(new LocalOnlyInterceptor(profile_));
  handler_ = new ChmSchemeHandler(std::move(access), profile_);
  for (const ItsSchemeName& name : kItsSchemes) profile_->installUrlSchemeHandler(SchemeBytes(name), handler_);
  profile_->installUrlSchemeHandler(kChmScheme, handler_);
  profile_->installUrlSchemeHandler(kMailScheme, new RefuseAll(profile_));
  profile_->installUrlSchemeHandler(kOwnScheme, new StartPageHandler(profile_));

  QWebEngineScript bookLinks;
  bookLinks.setName(QStringLiteral("book-links"));
  bookLinks.setSourceCode(QString::fromLatin1(kBookLinkScript).replace(QStringLiteral("@MARK@"), activationMark_));
  bookLinks.setInjectionPoint(QWebEngineScript::DocumentCreation);
  bookLinks.setWorldId(QWebEngineScript::ApplicationWorld);
  bookLinks.setRunsOnSubFrames(true);
  profile_->scripts()->insert(bookLinks);

  QWebEngineScript guard;
  guard.setName(QStringLiteral("guard"));
  guard.setSourceCode(QString::fromLatin1(kGuardScript));
  guard.setInjectionPoint(QWebEngineScript::DocumentCreation);
  guard.setWorldId(QWebEngineScript::MainWorld);
  guard.setRunsOnSubFrames(true);
  profile_->scripts()->insert(guard);

  page_ = new TopicPage(profile_, this);
  setPage(page_);
  connect(page_, &QWebEnginePage::urlChanged, this, &TopicView::TrackAddress);
  connect(page_, &QWebEnginePage::linkHovered, this, [this](const QUrl& url) {
    hovered_ = url;
    ShowTarget(url);
  });
  connect(page_, &QWebEnginePage::loadStarted, this, [this] { ShowTarget({}); });
  connect(page_, &QWebEnginePage::loadFinished, this, [this] {
    rendererLive_ = true;
    answerWait_.stop();
  });
  connect(page_, &QWebEnginePage::renderProcessTerminated, this, &TopicView::RendererEnded);
  answerWait_.setSingleShot(true);
  answerWait_.setInterval(kAnswerMs);
  connect(&answerWait_, &QTimer::timeout, this, &TopicView::GiveUpIfSilent);

  target_ = new QLabel(this);
  target_->setTextFormat(Qt::PlainText);
  target_->setAutoFillBackground(true);
  target_->setFrameShape(QFrame::StyledPanel);
  target_->setMargin(3);
  target_->setAttribute(Qt::WA_TransparentForMouseEvents);
  target_->hide();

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
  settings->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);

  for (QObject* child : children()) WatchChild(child);
}

TopicView::~TopicView() {
  // The page must go before the profile it uses.
  delete page_;
  page_ = nullptr;
}

void TopicView::Navigate(const QString& address) {
  dialogShown_ = false;  // the user's own navigation: a new page
  if (address == QLatin1String("about:blank")) {
    address_ = address;
    Go(QUrl(address));
    return;
  }
  // Straight to the internal address: history then holds one entry per page.
  if (const auto internal = handler_->ToInternal(address)) {
    address_ = handler_->ToItsAddress(*internal);
    handler_->OpenAhead(*internal);  // while the browser starts the load
    Go(*internal);
    return;
  }
  const QUrl url(address, QUrl::TolerantMode);
  if (!url.isValid()) {
    address_ = QStringLiteral("about:blank");
    Go(QUrl(QStringLiteral("about:blank")));
    return;
  }
  address_ = handler_->ToItsAddress(url);
  Go(url);
}

void TopicView::Go(const QUrl& url) {
  WatchAnswer(url);
  page_->setUrl(url);
}

void TopicView::WatchAnswer(const QUrl& next) {
  next_ = next;
  // Nothing to ask before the first page has loaded.
  if (rendererLive_) Ask();
}

void TopicView::Ask() {
  // Asked of the page being left, before the navigation: a renderer stuck
  // in a script never answers, and the navigation would wait on it.
  const int round = ++answerRound_;
  answered_ = false;
  page_->runJavaScript(QStringLiteral("0"), QWebEngineScript::ApplicationWorld, [this, round](const QVariant&) {
    if (round == answerRound_) answered_ = true;
  });
  answerWait_.start();
}

void TopicView::GiveUpIfSilent() {
  if (answered_) {
    // Still loading: a script may have begun its loop since; ask again.
    Ask();
    return;
  }
  const qint64 pid = page_->renderProcessPid();
  if (pid <= 0) return;
  restartAt_ = next_;
  restarting_ = true;
  ::kill(static_cast<pid_t>(pid), SIGKILL);
}

void TopicView::RendererEnded(QWebEnginePage::RenderProcessTerminationStatus, int) {
  answerWait_.stop();
  rendererLive_ = false;
  const bool ours = restarting_;
  restarting_ = false;
  const QUrl next = restartAt_;
  restartAt_.clear();
  QTimer::singleShot(0, this, [this, ours, next] {
    if (ours && !next.isEmpty()) {
      page_->setUrl(next);  // in a fresh renderer
      return;
    }
    page_->setUrl(ChmSchemeHandler::ErrorUrl(address_, ours ? Refusal::Stuck : Refusal::Crashed));
  });
}

void TopicView::ShowPageMessage(const QString& message) {
  if (dialogShown_) return;
  dialogShown_ = true;
  auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Сообщение страницы"), message,
                              QMessageBox::Ok, window());
  box->setTextFormat(Qt::PlainText);
  box->setWindowModality(Qt::NonModal);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->show();
}

void TopicView::ShowTarget(const QUrl& url) {
  if (!IsExternalScheme(url.scheme())) {
    target_->hide();
    return;
  }
  const QString text = url.scheme() == QLatin1String(kMailScheme) ? TrimMailto(url).toDisplayString()
                                                                    : url.toDisplayString();
  const int room = std::max(width() - 16, 50);
  target_->setText(target_->fontMetrics().elidedText(text, Qt::ElideMiddle, room - 2 * target_->margin() - 4));
  target_->adjustSize();
  target_->move(4, height() - target_->height() - 4);
  target_->raise();
  target_->show();
}

void TopicView::CopySelection() {
  // The selection as the user sees it, as plain text: never what a page's
  // copy handler would make of it.
  const QString text = selectedText();
  if (!text.isEmpty()) QGuiApplication::clipboard()->setText(text);
}

void TopicView::contextMenuEvent(QContextMenuEvent* e) {
  QMenu* menu = createStandardContextMenu();
  QAction* browserCopy = pageAction(QWebEnginePage::Copy);
  for (QAction* action : menu->actions()) {
    if (action != browserCopy) continue;
    auto* copy = new QAction(action->text(), menu);
    copy->setEnabled(action->isEnabled());
    connect(copy, &QAction::triggered, this, &TopicView::CopySelection);
    menu->insertAction(action, copy);
    menu->removeAction(action);
    break;
  }
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(e->globalPos());
}

QString TopicView::address() const { return address_; }

void TopicView::ShowStartPage() {
  const QUrl start(QStringLiteral("%1:%2").arg(QLatin1String(kOwnScheme), QLatin1String(kStartPath)));
  address_ = start.toString();
  Go(start);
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

void TopicView::NoteActivation(const QUrl& link) {
  clickedLink_ = link;
  click_.start();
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

void TopicView::OpenLater(const QUrl& link) {
  const QUrl url = TrimMailto(link);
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
      Go(handler_->Checked(url, origin));  // the browser resolved it inside a book already
    else
      Go(handler_->FromPage(url, origin, schemeOptional ? ItsScheme::Optional : ItsScheme::Required));
  });
}

void TopicView::ShowRefusedLater(const QUrl& url) {
  QTimer::singleShot(0, this, [this, url] {
    Go(ChmSchemeHandler::ErrorUrl(url.toString(QUrl::FullyEncoded), Refusal::Scheme));
  });
}

void TopicView::GoBack() {
  if (!history()->canGoBack()) return;
  dialogShown_ = false;
  WatchAnswer(history()->backItem().url());
  back();
}

void TopicView::GoForward() {
  if (!history()->canGoForward()) return;
  dialogShown_ = false;
  WatchAnswer(history()->forwardItem().url());
  forward();
}

void TopicView::resizeEvent(QResizeEvent* e) {
  QWebEngineView::resizeEvent(e);
  if (target_->isVisible()) target_->move(4, height() - target_->height() - 4);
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
      k->key() == Qt::Key_Left ? GoBack() : GoForward();
      return true;
    }
    if (k->matches(QKeySequence::Copy)) {
      CopySelection();
      return true;
    }
  } else if (e->type() == QEvent::ShortcutOverride) {
    // The copy keys are ours (CopySelection), never the page's.
    if (static_cast<QKeyEvent*>(e)->matches(QKeySequence::Copy)) {
      e->accept();
      return true;
    }
  } else if (e->type() == QEvent::MouseButtonPress) {
    const auto* m = static_cast<QMouseEvent*>(e);
    if (m->button() == Qt::BackButton) {
      GoBack();
      return true;
    }
    if (m->button() == Qt::ForwardButton) {
      GoForward();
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
