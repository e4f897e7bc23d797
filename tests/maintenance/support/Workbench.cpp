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

QByteArray JoinLines(const QStringList& lines) {
  QByteArray bytes;
  for (const QString& line : lines) {
    bytes += QByteArray::fromStdString(tv::ToCp1251(line));
    bytes += "\r\n";
  }
  return bytes;
}

}  // namespace

void WriteStreams(const QString& path, const QList<QPair<QString, QByteArray>>& streams) {
  tv::CatalogueWriter writer(QFile::encodeName(path).toStdString());
  for (const auto& [name, bytes] : streams)
    writer.WriteStream(name.toStdString(), std::string_view(bytes.constData(), bytes.size()));
  writer.Commit();
}

void WriteCatalogue(const QString& path, const CatalogueLines& lines) {
  WriteStreams(path, {{"Version", JoinLines(lines.versions)},
                      {"Index", JoinLines(lines.index)},
                      {"Tree", JoinLines(lines.tree)}});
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

BoxWatcher::BoxWatcher() {
  timer_.setInterval(20);
  QObject::connect(&timer_, &QTimer::timeout, this, [this] { Poll(); });
  timer_.start();
}

QStringList BoxWatcher::texts() const {
  QStringList result;
  for (const SeenBox& box : boxes) result.append(box.text);
  return result;
}

void BoxWatcher::Poll() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* box = qobject_cast<QMessageBox*>(widget);
    if (!box || !box->isVisible()) continue;
    boxes.append({box->windowTitle(), box->text(), box->icon()});
    if (QAbstractButton* button = box->defaultButton())
      button->click();
    else
      box->accept();
  }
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
