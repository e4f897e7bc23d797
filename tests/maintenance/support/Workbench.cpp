#include "Workbench.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include "Catalogue.h"
#include "Collation.h"
#include "MainForm.h"
#include "Outline.h"
#include "Text1251.h"
#include "TopicView.h"

namespace testing_support {

namespace {

// The topic view's schemes must be known before the application object
// exists; QTEST_MAIN builds it in main, after static initialisation.
const bool schemesRegistered = [] {
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  tv::RegisterTopicSchemes();
  return true;
}();

}  // namespace

void WriteCatalogue(const QString& path, const CatalogueLines& lines) {
  tvtest::WriteCatalogue(path, lines.versions, lines.index, lines.tree);
}

QByteArray ReadBytes(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

void WriteBytes(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
    qFatal("cannot write a test file");
}

void WhenVisible(QWidget* window, std::function<void()> action) {
  auto* timer = new QTimer(window);
  timer->setInterval(20);
  QObject::connect(timer, &QTimer::timeout, window, [window, timer, action = std::move(action)] {
    // Wait while a message box is up, so actions never race it.
    if (!window->isVisible() || QApplication::activeModalWidget() != window) return;
    timer->stop();
    timer->deleteLater();
    action();
  });
  timer->start();
}

}  // namespace testing_support
