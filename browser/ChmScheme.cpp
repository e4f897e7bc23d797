#include "ChmScheme.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <QWebEngineUrlRequestJob>

#include "ChmArchive.h"
#include "PageServer.h"

namespace tv {
namespace {

const QString kMkPrefix = QStringLiteral("@MSITStore:");

QByteArray Escape(const QString& s) { return s.toHtmlEscaped().toUtf8(); }

}  // namespace

std::optional<ItsAddress> ParseItsAddress(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  QString rest = url.path(QUrl::FullyDecoded);
  if (scheme == QLatin1String("mk")) {
    if (!rest.startsWith(kMkPrefix, Qt::CaseInsensitive)) return std::nullopt;
    rest = rest.mid(kMkPrefix.size());
  } else if (scheme != QLatin1String("ms-its") && scheme != QLatin1String("its")) {
    return std::nullopt;
  }
  const qsizetype sep = rest.indexOf(QLatin1String("::"));
  if (sep < 0) return std::nullopt;
  ItsAddress a;
  a.file = rest.left(sep);
  a.path = rest.mid(sep + 2);
  a.path.replace(QLatin1Char('\\'), QLatin1Char('/'));
  if (!a.path.startsWith(QLatin1Char('/'))) a.path.prepend(QLatin1Char('/'));
  a.fragment = url.fragment(QUrl::FullyDecoded);
  return a;
}

QString FormatItsAddress(const ItsAddress& a) {
  QString s = QStringLiteral("ms-its:") + a.file + QStringLiteral("::") + a.path;
  if (!a.fragment.isEmpty()) s += QLatin1Char('#') + a.fragment;
  return s;
}

QByteArray ErrorPage(const QString& address, const QString& reason) {
  return QByteArrayLiteral(
             "<!DOCTYPE html><html><head><meta charset=\"utf-8\">"
             "<title>Страница не найдена</title><style>"
             "body{font-family:sans-serif;margin:2em;color:#333}"
             "code{word-break:break-all}</style></head><body>"
             "<h1>Страница не найдена</h1><p id=\"address\"><code>") +
         Escape(address) + QByteArrayLiteral("</code></p><p id=\"reason\">") + Escape(reason) +
         QByteArrayLiteral("</p></body></html>");
}

ChmSchemeHandler::ChmSchemeHandler(QObject* parent)
    : QWebEngineUrlSchemeHandler(parent),
      cache_(std::make_unique<ChmCache>()),
      server_(std::make_unique<PageServer>(*cache_, kPageThreads)) {}

ChmSchemeHandler::~ChmSchemeHandler() = default;

QString ChmSchemeHandler::TokenFor(const QString& file, const QString& linkingChm) {
  QString path = QDir::fromNativeSeparators(file);
  if (QFileInfo(path).isRelative() && !linkingChm.isEmpty() && !QFileInfo::exists(path)) {
    // A link from inside a CHM may name its neighbour in the same folder.
    const QString beside = QFileInfo(linkingChm).dir().filePath(path);
    if (QFileInfo::exists(beside)) path = beside;
  }
  const QString key = QString::fromStdString(ChmCache::Key(path.toStdString()));
  if (auto it = tokenByKey_.constFind(key); it != tokenByKey_.cend()) return *it;
  // Short tokens keep hosts far below the 63-character label limit.
  const QString token = QStringLiteral("c%1").arg(chmByToken_.size() + 1);
  tokenByKey_.insert(key, token);
  chmByToken_.insert(token, Chm{key, file});
  return token;
}

std::optional<QUrl> ChmSchemeHandler::ToInternal(const QUrl& url, const QString& linkingChm) {
  const auto a = ParseItsAddress(url);
  if (!a) return std::nullopt;
  QUrl internal;
  internal.setScheme(QLatin1String(kChmScheme));
  internal.setHost(TokenFor(a->file, linkingChm));
  internal.setPath(a->path, QUrl::DecodedMode);
  if (!a->fragment.isEmpty()) internal.setFragment(a->fragment, QUrl::DecodedMode);
  return internal;
}

QString ChmSchemeHandler::ToItsAddress(const QUrl& url) const {
  if (url.scheme() == QLatin1String(kChmScheme)) {
    const auto it = chmByToken_.constFind(url.host());
    if (it == chmByToken_.cend()) return url.toString();
    ItsAddress a{it->display, url.path(QUrl::FullyDecoded), url.fragment(QUrl::FullyDecoded)};
    if (a.path.isEmpty()) a.path = QStringLiteral("/");
    return FormatItsAddress(a);
  }
  if (const auto a = ParseItsAddress(url)) return FormatItsAddress(*a);
  return url.toString();
}

void ChmSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  try {
    const QUrl url = job->requestUrl();
    if (url.scheme() == QLatin1String(kChmScheme)) {
      ServeChm(job);
      return;
    }
    QString linking;
    const QUrl initiator = job->initiator();
    if (initiator.scheme() == QLatin1String(kChmScheme)) {
      const auto it = chmByToken_.constFind(initiator.host());
      if (it != chmByToken_.cend()) linking = it->key;
    }
    if (const auto internal = ToInternal(url, linking)) {
      job->redirect(*internal);
      return;
    }
    auto* buffer = new QBuffer(job);
    buffer->setData(ErrorPage(url.toString(), QStringLiteral("Адрес не указывает на страницу файла справки.")));
    job->reply(QByteArrayLiteral("text/html; charset=utf-8"), buffer);
  } catch (...) {
    job->fail(QWebEngineUrlRequestJob::RequestFailed);
  }
}

void ChmSchemeHandler::ServeChm(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  PageRequest request{{}, {}, url.path(QUrl::FullyDecoded), ToItsAddress(url)};
  if (const auto it = chmByToken_.constFind(url.host()); it != chmByToken_.cend()) {
    request.key = it->key;
    request.display = it->display;
  }
  server_->Serve(job, std::move(request));
}

}  // namespace tv
