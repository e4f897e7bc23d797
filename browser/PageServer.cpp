/*
 * Turns a page request into bytes on a pool thread, then answers the browser's job back on the
 * server's own thread. ReadPage does the blocking part and turns a ChmError into a reply, so Serve
 * only has to tell a body from a plain failure. OpenAhead goes through the same cache as ReadPage.
 */
#include "PageServer.h"

#include <QBuffer>
#include <QFileInfo>
#include <QPointer>
#include <QWebEngineUrlRequestJob>

#include "ChmArchive.h"
#include "ChmScheme.h"
#include "PageEncoding.h"

namespace tv {

PageReply ReadPage(ChmCache& cache, const PageRequest& request) {
  const std::string mime = MimeTypeForName(request.name.toStdString());
  const bool html = mime == "text/html";
  auto fail = [&](const QString& reason) {
    // Pictures and style sheets simply fail; a page gets our error page.
    if (html || mime == "application/octet-stream")
      return PageReply{QByteArrayLiteral("text/html; charset=utf-8"), ErrorPage(request.address, reason)};
    return PageReply{{}, {}, true};
  };
  if (request.key.isEmpty()) return fail(QStringLiteral("Неизвестный файл справки."));
  std::shared_ptr<ChmArchive> archive;
  try {
    archive = cache.Get(request.key.toStdString());
  } catch (const ChmError&) {
    // Looked up only after opening failed, to tell a damaged or unreadable book from a missing
    // one.
    return fail(QFileInfo::exists(request.key)
                    ? QStringLiteral("Файл справки повреждён или не читается: ") + request.display
                    : QStringLiteral("Нет файла справки ") + request.display);
  }
  std::optional<std::string> data;
  try {
    data = archive->Read(request.name.toStdString());
  } catch (const ChmError&) {
    return fail(QStringLiteral("Страница в файле справки повреждена."));
  }
  // No value means the page is absent; an empty page has a value and is served.
  if (!data) return fail(QStringLiteral("В файле справки нет такой страницы."));
  // With a detected "windows-1251", a page's type becomes "text/html; charset=windows-1251"; other
  // types stay bare.
  QByteArray type = QByteArray::fromStdString(mime);
  // The charset the import and the search decode the page by, so the view
  // shows the text they found.
  if (html) type += "; charset=" + QByteArray::fromStdString(DetectHtmlEncoding(*data, archive->language()));
  return PageReply{type, QByteArray::fromStdString(*data)};
}

PageServer::PageServer(ChmCache& cache, int threads, QObject* parent) : QObject(parent), cache_(cache) {
  // A count of 0 or less becomes 1, so reads still run.
  pool_.setMaxThreadCount(std::max(1, threads));
}

PageServer::~PageServer() {
  // Clearing first leaves only running reads to wait for; they use this object and cache_, so they
  // must end before either goes.
  pool_.clear();
  pool_.waitForDone();
}

void PageServer::OpenAhead(const QString& key) {
  pool_.start([this, path = key.toStdString()] {
    try {
      (void)cache_.Get(path);
    } catch (const std::exception&) {
    }
  });
}

void PageServer::Serve(QWebEngineUrlRequestJob* job, PageRequest request) {
  // Becomes null when the browser deletes the job during the read.
  QPointer<QWebEngineUrlRequestJob> target(job);
  pool_.start([this, target, request = std::move(request)] {
    PageReply reply = ReadPage(cache_, request);
    // Back on our thread: the job is used only there, and only if the
    // browser still has it.
    QMetaObject::invokeMethod(
        this,
        [target, reply = std::move(reply)] {
          if (!target) return;
          if (reply.notFound) {
            target->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
          }
          // The job owns the buffer, because it goes on reading from it after reply returns.
          auto* buffer = new QBuffer(target);
          buffer->setData(reply.data);
          target->reply(reply.type, buffer);
        },
        Qt::QueuedConnection);
  });
}

}  // namespace tv
