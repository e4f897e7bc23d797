#pragma once
// The topic view: a web view that shows pages from CHM files addressed as
// "ms-its:FILE::/PATH" (FILE relative to the working directory or absolute).
// Pages are untrusted: they never touch the network or other files, reach
// only the books BookAccess allows, and only a click of the user's own on
// an http, https or mailto link reaches the opener. Other schemes get the
// error page. The rules are in doc/page-sandbox.md.
#include <QElapsedTimer>
#include <QString>
#include <QUrl>
#include <QWebEngineView>
#include <memory>

#include "Opener.h"

class QWebEnginePage;
class QWebEngineProfile;

namespace tv {

class BookAccess;
class ChmSchemeHandler;
class TopicPage;

// Registers the URL schemes the topic view serves. Call once, before the
// QApplication is built.
void RegisterTopicSchemes();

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

 private:
  friend class TopicPage;
  friend class NewWindowRelay;
  void TrackAddress(const QUrl& url);
  // Mouse and wheel input goes to the view's render child: watch it.
  void WatchChild(QObject* child);
  // Whether the user clicked a link just now (within a second): for url,
  // only if it is the link that was under the mouse. Taking it uses it up.
  bool TakeClick();
  bool TakeClickOn(const QUrl& url);
  // Opens url through the opener, outside the browser's callback.
  void OpenLater(const QUrl& url);
  // Shows where a link of the current page leads (scheme: whether the
  // address may come without "ms-its:").
  void FollowLater(const QUrl& url, bool schemeOptional);
  void ShowRefusedLater(const QUrl& url);
  void CommandLater(const QString& name);

  Opener opener_;
  QWebEngineProfile* profile_ = nullptr;
  ChmSchemeHandler* handler_ = nullptr;
  QWebEnginePage* page_ = nullptr;
  QString address_ = QStringLiteral("about:blank");
  QUrl hovered_;        // the link under the mouse, as the page reports it
  QUrl clickedLink_;    // the link under the mouse at the last click
  QElapsedTimer click_;  // since the last click; invalid when used up
};

}  // namespace tv
