#pragma once
// Serving the topic view's "chm:" requests without holding up the GUI
// thread. Opening a book and decompressing a page can take long (a page far
// into a big book, a huge page): PageServer does both on worker threads and
// answers the request job back on its own thread once the bytes are there.
//
// The browser may drop a job at any time (the user went elsewhere): the
// answer then goes nowhere. Reads of one book take turns on its archive's
// lock; reads of different books run side by side, up to the thread count.
#include <QObject>
#include <QString>
#include <QThreadPool>

class QWebEngineUrlRequestJob;

namespace tv {

class ChmCache;

// What to serve: the page's name inside the CHM, and the CHM.
struct PageRequest {
  QString key;      // canonical path of the CHM; empty when the address named none we know
  QString display;  // the CHM as the address gave it, for messages
  QString name;     // "/PATH" inside the CHM
  QString address;  // the "ms-its:" address, for the error page
};

// The answer to a request: a body with its content type, or (for pictures,
// style sheets and the like that cannot be served) a plain failure.
struct PageReply {
  QByteArray type;
  QByteArray data;
  bool notFound = false;
};

// Reads the page on the calling thread. Missing books and pages, and damaged
// ones, get our error page when they are pages. A page's type names its
// charset as DetectHtmlEncoding finds it.
PageReply ReadPage(ChmCache& cache, const PageRequest& request);

class PageServer final : public QObject {
  Q_OBJECT
 public:
  // cache must outlive the server. threads: how many reads run at once.
  explicit PageServer(ChmCache& cache, int threads, QObject* parent = nullptr);
  // Drops queued reads and waits for those running; their jobs get no answer.
  ~PageServer() override;

  // Call on this object's thread; returns at once.
  void Serve(QWebEngineUrlRequestJob* job, PageRequest request);
  // Opens the book key names on a worker thread, for a read soon to come;
  // a book that cannot be opened is left to that read to report.
  void OpenAhead(const QString& key);

 private:
  ChmCache& cache_;
  QThreadPool pool_;
};

}  // namespace tv
