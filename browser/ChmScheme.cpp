#include "ChmScheme.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QUrl>
#include <QWebEngineUrlRequestJob>

#include "BookAccess.h"
#include "ChmArchive.h"
#include "PageServer.h"

namespace tv {
namespace {

// The error page's host; CHM tokens are "b" and 32 hex digits, never it.
const QString kErrorHost = QStringLiteral("error");

// A host no page can guess. The letter in front keeps the browser from
// reading it as an IP address, and the whole stays far below the
// 63-character label limit.
QString NewToken() { return QStringLiteral("b") + NewSecret(); }

QByteArray Escape(const QString& s) { return s.toHtmlEscaped().toUtf8(); }

const char* RefusalWord(Refusal why) {
  switch (why) {
    case Refusal::Outside: return "book";
    case Refusal::Scheme: return "scheme";
    case Refusal::Stuck: return "stuck";
    case Refusal::Crashed: return "crashed";
    case Refusal::NotAPage: break;
  }
  return "page";
}

QString RefusalText(const QString& word, const QString& address) {
  if (word == QLatin1String("book"))
    return QStringLiteral("Страница может открывать только свой файл справки, файлы справки из папки каталога "
                          "и файлы, названные в каталоге.");
  if (word == QLatin1String("scheme")) {
    const QString scheme = address.section(QLatin1Char(':'), 0, 0);
    return QStringLiteral("Адреса «%1:» программа не открывает.").arg(scheme);
  }
  if (word == QLatin1String("stuck"))
    return QStringLiteral("Сценарий страницы перестал отвечать, и страница закрыта. Выберите тему снова.");
  if (word == QLatin1String("crashed"))
    return QStringLiteral("Процесс, показывавший страницу, завершился. Выберите тему снова.");
  return QStringLiteral("Адрес не указывает на страницу файла справки.");
}

// The address an error page's URL (ErrorUrl) was made for.
QString ErrorAddress(const QUrl& url) {
  const QByteArray encoded = url.path().section(QLatin1Char('/'), 2, 2).toLatin1();
  return QString::fromUtf8(QByteArray::fromBase64(encoded, QByteArray::Base64UrlEncoding));
}

// The name addresses show for a book a page's link reached: one that names
// the same book by itself, as the tree's names do (relative to the working
// directory when the book lies inside it), not the link's name, which only
// means that book beside the linking one.
QString ShownName(const QString& key) {
  QString relative = QDir(QDir::current().canonicalPath()).relativeFilePath(key);
  if (relative.startsWith(QLatin1String("../")) || QFileInfo(relative).isAbsolute()) return key;
  return relative;
}

}  // namespace

QString NewSecret() {
  quint32 words[4];
  QRandomGenerator::system()->fillRange(words);
  QString secret;
  for (const quint32 w : words) secret += QStringLiteral("%1").arg(w, 8, 16, QLatin1Char('0'));
  return secret;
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

ChmSchemeHandler::ChmSchemeHandler(std::shared_ptr<const BookAccess> access, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent),
      access_(std::move(access)),
      cache_(std::make_unique<ChmCache>()),
      server_(std::make_unique<PageServer>(*cache_, kPageThreads)) {}

ChmSchemeHandler::~ChmSchemeHandler() = default;

QString ChmSchemeHandler::TokenFor(const QString& key, const QString& display) {
  if (auto it = tokenByKey_.constFind(key); it != tokenByKey_.cend()) return *it;
  QString token = NewToken();
  while (chmByToken_.contains(token)) token = NewToken();
  tokenByKey_.insert(key, token);
  chmByToken_.insert(token, Chm{key, display});
  return token;
}

QUrl ChmSchemeHandler::Internal(const QString& token, const ItsParts& a) const {
  QUrl internal;
  internal.setScheme(QLatin1String(kChmScheme));
  internal.setHost(token);
  internal.setPath(QString::fromStdString(a.path), QUrl::DecodedMode);
  if (a.hasFragment) internal.setFragment(QString::fromStdString(a.fragment), QUrl::TolerantMode);
  return internal;
}

std::optional<QUrl> ChmSchemeHandler::ToInternal(const QString& text) {
  const auto a = ParseItsAddress(text.toStdString());
  if (!a) return std::nullopt;
  const QString file = QString::fromStdString(a->book);
  return Internal(TokenFor(BookAccess::Resolve(file, {}), file), *a);
}

QUrl ChmSchemeHandler::FromPage(const QUrl& url, const QUrl& origin, ItsScheme scheme) {
  const QString text = url.toString(QUrl::FullyEncoded);
  const auto a = ParseItsAddress(text.toStdString(), scheme);
  if (!a) return ErrorUrl(text, Refusal::NotAPage);
  QString linking;
  if (origin.scheme() == QLatin1String(kChmScheme)) {
    const auto it = chmByToken_.constFind(origin.host());
    if (it != chmByToken_.cend()) linking = it->key;
  }
  const QString file = QString::fromStdString(a->book);
  const QString key = BookAccess::Resolve(file, linking);
  if (!origin.isEmpty() && !access_->MayReach(file, key, linking))
    return ErrorUrl(QString::fromStdString(FormatItsAddress(*a)), Refusal::Outside);
  const QString token = TokenFor(key, linking.isEmpty() ? file : ShownName(key));
  // The name the page used may have allowed more than the path alone does
  // (a book beside the linking one): remember the pair for the serving.
  if (!linking.isEmpty()) granted_.insert(Grant(linking, key));
  return Internal(token, *a);
}

QUrl ChmSchemeHandler::ErrorUrl(const QString& address, Refusal why) {
  QUrl url;
  url.setScheme(QLatin1String(kChmScheme));
  url.setHost(kErrorHost);
  // The address rides in the path as base64, so no character of it can
  // be taken for a part of the URL.
  const QByteArray encoded =
      address.toUtf8().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
  url.setPath(QStringLiteral("/%1/%2").arg(QLatin1String(RefusalWord(why)), QLatin1String(encoded)));
  return url;
}

QString ChmSchemeHandler::ToItsAddress(const QUrl& url) const {
  if (url.scheme() == QLatin1String(kChmScheme)) {
    if (url.host() == kErrorHost) return ErrorAddress(url);
    const auto it = chmByToken_.constFind(url.host());
    if (it == chmByToken_.cend()) return url.toString();
    ItsParts a{it->display.toStdString(), url.path(QUrl::FullyDecoded).toStdString(),
               url.fragment(QUrl::FullyEncoded).toStdString(), url.hasFragment()};
    if (a.path.empty()) a.path.push_back('/');
    return QString::fromStdString(FormatItsAddress(a));
  }
  if (const auto a = ParseItsAddress(url.toString(QUrl::FullyEncoded).toStdString()))
    return QString::fromStdString(FormatItsAddress(*a));
  return url.toString();
}

void ChmSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  try {
    const QUrl url = job->requestUrl();
    if (url.scheme() == QLatin1String(kChmScheme)) {
      if (url.host() == kErrorHost)
        ServeError(job);
      else
        ServeChm(job);
      return;
    }
    job->redirect(FromPage(url, job->initiator()));
  } catch (...) {
    job->fail(QWebEngineUrlRequestJob::RequestFailed);
  }
}

void ChmSchemeHandler::OpenAhead(const QUrl& internal) {
  if (const auto it = chmByToken_.constFind(internal.host()); it != chmByToken_.cend()) server_->OpenAhead(it->key);
}

void ChmSchemeHandler::ServeError(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  const QString address = ErrorAddress(url);
  auto* buffer = new QBuffer(job);
  buffer->setData(ErrorPage(address, RefusalText(url.path().section(QLatin1Char('/'), 1, 1), address)));
  job->reply(QByteArrayLiteral("text/html; charset=utf-8"), buffer);
}

QUrl ChmSchemeHandler::Checked(const QUrl& internal, const QUrl& origin) const {
  const auto it = chmByToken_.constFind(internal.host());
  if (it == chmByToken_.cend() || MayServe(it->key, origin)) return internal;
  return ErrorUrl(ToItsAddress(internal), Refusal::Outside);
}

QString ChmSchemeHandler::Grant(const QString& linking, const QString& key) {
  return linking + QLatin1Char('\n') + key;
}

bool ChmSchemeHandler::MayServe(const QString& key, const QUrl& initiator) const {
  // The view's own navigations (the tree, the find, history) come from no
  // page.
  if (initiator.isEmpty()) return true;
  if (initiator.scheme() != QLatin1String(kChmScheme)) return false;  // an opaque or foreign origin
  if (initiator.host() == kErrorHost) return false;
  const auto it = chmByToken_.constFind(initiator.host());
  if (it == chmByToken_.cend()) return false;
  const QString& linking = it->key;
  return granted_.contains(Grant(linking, key)) || access_->MayReach(key, key, linking);
}

void ChmSchemeHandler::ServeChm(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  PageRequest request{{}, {}, url.path(QUrl::FullyDecoded), ToItsAddress(url)};
  if (const auto it = chmByToken_.constFind(url.host()); it != chmByToken_.cend()) {
    // Whatever host a page names, its own book's rule decides.
    if (!MayServe(it->key, job->initiator())) {
      job->redirect(ErrorUrl(request.address, Refusal::Outside));
      return;
    }
    request.key = it->key;
    request.display = it->display;
  }
  server_->Serve(job, std::move(request));
}

}  // namespace tv
