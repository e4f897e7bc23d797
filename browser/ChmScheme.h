#pragma once
// The URL schemes behind the topic view.
//
// "ms-its:FILE::/PATH" (and "its:FILE::/PATH", "mk:@MSITStore:FILE::/PATH"
// in links) name a page inside a CHM file; FILE is absolute or relative to
// the working directory (for links, to the linking page's CHM's folder
// first; BookAccess::Resolve). The
// handler answers those with a redirect to the internal host-syntax address
// "chm://TOKEN/PATH", TOKEN standing for one CHM file (random, so no page
// can guess another book's), so that the browser resolves relative, "../"
// and root-absolute links inside the right CHM. It then serves "chm:"
// requests, each checked against the asking page's book whatever host it
// names, from the CHM (cached archives), with the MIME
// type of the name, and for HTML that names no charset, the code page of the
// CHM's language. Anything it cannot serve gets an error page of ours, and
// so does a page's request for a book BookAccess keeps it from.
// Requests arrive on the GUI thread; pages are read on PageServer's workers.
#include <QHash>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QWebEngineUrlSchemeHandler>
#include <memory>
#include <optional>

#include "ItsAddress.h"

namespace tv {

class BookAccess;
class ChmCache;
class PageServer;

inline constexpr char kChmScheme[] = "chm";

// 128 bits from the system's random source, as 32 lower-case hex digits:
// what no page can guess (book hosts, the link script's mark).
QString NewSecret();

// The error page shown for an address that cannot be served.
QByteArray ErrorPage(const QString& address, const QString& reason);

// Why an address a page asked for is answered with the error page.
enum class Refusal {
  NotAPage,  // no "BOOK::/PATH" in it
  Outside,   // a book the page may not reach (BookAccess)
  Scheme,    // a scheme the view does not open
  Stuck,     // the page's script did not let it go; its renderer was ended
  Crashed,   // the page's renderer ended by itself
};

class ChmSchemeHandler final : public QWebEngineUrlSchemeHandler {
  Q_OBJECT
 public:
  // access decides which books pages may reach.
  explicit ChmSchemeHandler(std::shared_ptr<const BookAccess> access, QObject* parent = nullptr);
  ~ChmSchemeHandler() override;

  void requestStarted(QWebEngineUrlRequestJob* job) override;

  // The internal "chm:" address for an address the tree or the find gives
  // (any book; the CHM file gets its token now), or nullopt when text is
  // not an "ms-its:"-style address.
  std::optional<QUrl> ToInternal(const QString& text);
  // Opens the book of an internal address on a worker thread now, so the
  // request that follows finds it open.
  void OpenAhead(const QUrl& internal);
  // Where an address a page asks for leads: the internal address of the
  // page, or of the error page when the address is no page or names a book
  // the page may not reach. origin is the asking page's (its URL or its
  // origin; empty only for the view's own requests).
  QUrl FromPage(const QUrl& url, const QUrl& origin, ItsScheme scheme = ItsScheme::Required);
  // internal (a "chm:" address) when the page at origin may reach its book,
  // else the error page's.
  QUrl Checked(const QUrl& internal, const QUrl& origin) const;
  // The internal address of the error page for address.
  static QUrl ErrorUrl(const QString& address, Refusal why);
  // Back from an internal address to the "ms-its:" form (the error page to
  // the address it was shown for); other addresses are returned as they
  // are (an "ms-its:"-style one normalised).
  QString ToItsAddress(const QUrl& url) const;

 private:
  struct Chm {
    QString key;      // canonical absolute path
    QString display;  // the FILE text first used for it
  };
  QString TokenFor(const QString& key, const QString& display);
  QUrl Internal(const QString& token, const ItsParts& address) const;
  static QString Grant(const QString& linking, const QString& key);
  // Whether a request of the page at initiator may have the book key.
  bool MayServe(const QString& key, const QUrl& initiator) const;
  void ServeChm(QWebEngineUrlRequestJob* job);
  void ServeError(QWebEngineUrlRequestJob* job);

  // Reads of two books at once; more would mostly wait on the disk.
  static constexpr int kPageThreads = 2;
  std::shared_ptr<const BookAccess> access_;
  std::unique_ptr<ChmCache> cache_;
  std::unique_ptr<PageServer> server_;  // after cache_: it reads through it
  QHash<QString, QString> tokenByKey_;
  QHash<QString, Chm> chmByToken_;
  QSet<QString> granted_;  // "LINKING\nKEY": a page's name reached that book
};

}  // namespace tv
