#pragma once
// The URL schemes behind the topic view.
//
// "ms-its:FILE::/PATH" (and "its:FILE::/PATH", "mk:@MSITStore:FILE::/PATH"
// in links) name a page inside a CHM file; FILE is absolute or relative to
// the working directory (for links, also to the linking page's CHM). The
// handler answers those with a redirect to the internal host-syntax address
// "chm://TOKEN/PATH", TOKEN standing for one CHM file, so that the browser
// resolves relative, "../" and root-absolute links inside the right CHM. It
// then serves "chm:" requests from the CHM (cached archives), with the MIME
// type of the name, and for HTML that names no charset, the code page of the
// CHM's language. Anything it cannot serve gets an error page of ours.
// Requests arrive on the GUI thread; pages are read on PageServer's workers.
#include <QHash>
#include <QString>
#include <QWebEngineUrlSchemeHandler>
#include <memory>
#include <optional>

class QUrl;

namespace tv {

class ChmCache;
class PageServer;

inline constexpr char kChmScheme[] = "chm";

// The parts of an "ms-its:"-style address. path always begins with "/".
struct ItsAddress {
  QString file;
  QString path;
  QString fragment;  // without "#"; empty when none
};

// Splits "ms-its:", "its:" and "mk:@MSITStore:" addresses; nullopt for any
// other scheme or when "::" is missing.
std::optional<ItsAddress> ParseItsAddress(const QUrl& url);

// The "ms-its:FILE::/PATH#FRAGMENT" text of an address.
QString FormatItsAddress(const ItsAddress& address);

// The error page shown for an address that cannot be served.
QByteArray ErrorPage(const QString& address, const QString& reason);

class ChmSchemeHandler final : public QWebEngineUrlSchemeHandler {
  Q_OBJECT
 public:
  explicit ChmSchemeHandler(QObject* parent = nullptr);
  ~ChmSchemeHandler() override;

  void requestStarted(QWebEngineUrlRequestJob* job) override;

  // The internal "chm:" address for an "ms-its:"-style address (the CHM file
  // gets its token now), or nullopt when url is not one.
  std::optional<QUrl> ToInternal(const QUrl& url, const QString& linkingChm = {});
  // Back from an internal address to the "ms-its:" form; other addresses are
  // returned as they are (an "ms-its:"-style one normalised).
  QString ToItsAddress(const QUrl& url) const;

 private:
  struct Chm {
    QString key;      // canonical absolute path
    QString display;  // the FILE text first used for it
  };
  QString TokenFor(const QString& file, const QString& linkingChm);
  void ServeChm(QWebEngineUrlRequestJob* job);

  // Reads of two books at once; more would mostly wait on the disk.
  static constexpr int kPageThreads = 2;
  std::unique_ptr<ChmCache> cache_;
  std::unique_ptr<PageServer> server_;  // after cache_: it reads through it
  QHash<QString, QString> tokenByKey_;
  QHash<QString, Chm> chmByToken_;
};

}  // namespace tv
