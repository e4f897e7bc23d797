#pragma once
// The topic view: a web view that shows pages from CHM files addressed as
// "ms-its:FILE::/PATH" (FILE relative to the working directory or absolute).
// Pages are untrusted: they never touch the network or other files, reach
// only the books BookAccess allows, write no clipboard and cannot hold the
// program (a stuck renderer is ended, dialogs are never modal); only the
// user's own activation of an http, https or mailto link (a click, a tap,
// Enter) reaches the opener. Other schemes get the error page. The rules
// are in doc/page-sandbox.md.
#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <memory>

#include "Opener.h"

class QLabel;
class QWebEngineProfile;

namespace tv {

class BookAccess;
class ChmSchemeHandler;
class TopicPage;

// Registers the URL schemes the topic view serves. Call once, before the
// QApplication is built.
void RegisterTopicSchemes();

// Chromium's processes for the page engine, before the QApplication is
// built: one zygote, the one renderers start from. The second, for helpers
// without a sandbox, serves nothing here (the GPU and network work runs in
// this process), and starting it beside the first page's renderer slowed
// that page by a tenth on two cores.
void PreparePageProcesses();

// Starts the page engine on this thread now: its first profile takes tens
// of milliseconds to make, which work on other threads then overlaps. The
// views made while the result lives share the engine. Call once the
// QApplication is built.
std::unique_ptr<QObject> StartPageEngine();

// A page's mail link as it may reach the mail program: only its to, cc,
// subject and body fields; other addresses as they are.
QUrl TrimMailto(const QUrl& url);

class TopicView final : public QWebEngineView {
  Q_OBJECT
 public:
  // access decides which books pages may reach; opener receives the web
  // and mail links the user clicks.
  TopicView(std::shared_ptr<const BookAccess> access, Opener opener, QWidget* parent = nullptr);
  ~TopicView() override;

  // Shows "about:blank" or an "ms-its:" address; returns at once, the page
  // loads in the background. A missing CHM or page shows an error page.
  void Navigate(const QString& address);

  // The current address in the "ms-its:" form, or "about:blank".
  QString address() const;

  // Shows our start page ("torvane:start"); a user's click on one of its
  // command links ("torvane:open"...) comes out as StartCommand.
  void ShowStartPage();
  bool OnStartPage() const;

 signals:
  void StartCommand(const QString& name);

 public:

 protected:
  bool event(QEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  friend class TopicPage;
  friend class NewWindowRelay;
  void TrackAddress(const QUrl& url);
  // Mouse and wheel input goes to the view's render child: watch it.
  void WatchChild(QObject* child);
  // Whether the user clicked a link just now (within a second): for url,
  // only if it is the link that was under the mouse. Taking it uses it up.
  bool TakeClick();
  // The link script saw the user activate link: it counts as that click.
  void NoteActivation(const QUrl& link);
  bool TakeClickOn(const QUrl& url);
  // Opens url through the opener, outside the browser's callback.
  void OpenLater(const QUrl& url);
  // Shows where a link of the current page leads (scheme: whether the
  // address may come without "ms-its:").
  void FollowLater(const QUrl& url, bool schemeOptional);
  void ShowRefusedLater(const QUrl& url);
  void CommandLater(const QString& name);
  // Every navigation of the view's own: watches that the page being left
  // lets it go (WatchAnswer), then loads url.
  void Go(const QUrl& url);
  void GoBack();
  void GoForward();
  void WatchAnswer(const QUrl& next);
  void Ask();
  void GiveUpIfSilent();
  void RendererEnded(QWebEnginePage::RenderProcessTerminationStatus status, int exitCode);
  // A page's alert, confirm or prompt text: the first of a page's shows.
  void ShowPageMessage(const QString& message);
  // Where the external link under the mouse leads, at the bottom of the
  // page; hidden for other links and none.
  void ShowTarget(const QUrl& url);
  // The user's copy: the selection as plain text.
  void CopySelection();

  Opener opener_;
  QWebEngineProfile* profile_ = nullptr;
  ChmSchemeHandler* handler_ = nullptr;
  QWebEnginePage* page_ = nullptr;
  QString address_ = QStringLiteral("about:blank");
  QUrl hovered_;        // the link under the mouse, as the page reports it
  QUrl clickedLink_;    // the link under the mouse at the last click, or activated
  QString activationMark_;  // begins the link script's activation messages
  QElapsedTimer click_;  // since the last click; invalid when used up
  QLabel* target_ = nullptr;  // the hovered external link's target
  bool dialogShown_ = false;  // the page has had its one dialog
  // The page being left must answer within kAnswerMs of a navigation.
  QTimer answerWait_;
  int answerRound_ = 0;
  bool rendererLive_ = false;  // a page has loaded since the renderer began
  bool answered_ = false;
  QUrl next_;                // where that navigation goes
  bool restarting_ = false;  // we ended the renderer, for restartAt_
  QUrl restartAt_;
};

}  // namespace tv
