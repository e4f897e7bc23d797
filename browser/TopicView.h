#pragma once
// The topic view: a web view that shows pages from CHM files addressed as
// "ms-its:FILE::/PATH" (FILE relative to the working directory or absolute).
// It never touches the network: http, https and mailto links are handed to
// the desktop's opener, other foreign schemes are refused.
#include <QString>
#include <QWebEngineView>
#include <functional>

class QUrl;
class QWebEnginePage;
class QWebEngineProfile;

namespace tv {

class ChmSchemeHandler;
class TopicPage;

// Registers the URL schemes the topic view serves. Call once, before the
// QApplication is built.
void RegisterTopicSchemes();

class TopicView final : public QWebEngineView {
  Q_OBJECT
 public:
  explicit TopicView(QWidget* parent = nullptr);
  ~TopicView() override;

  // Shows "about:blank" or an "ms-its:" address; returns at once, the page
  // loads in the background. A missing CHM or page shows an error page.
  void Navigate(const QString& address);

  // The current address in the "ms-its:" form, or "about:blank".
  QString address() const;

  // Where http, https and mailto links go; QDesktopServices::openUrl unless
  // replaced (tests replace it).
  std::function<void(const QUrl&)> openExternally;

 protected:
  bool event(QEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  friend class TopicPage;
  void TrackAddress(const QUrl& url);
  // Mouse and wheel input goes to the view's render child: watch it.
  void WatchChild(QObject* child);

  QWebEngineProfile* profile_ = nullptr;
  ChmSchemeHandler* handler_ = nullptr;
  QWebEnginePage* page_ = nullptr;
  QString address_ = QStringLiteral("about:blank");
};

}  // namespace tv
