#pragma once
// Shared by the maintenance GUI tests: a temporary working folder the
// process runs in, catalogue files written through the store, a watcher
// that answers every message box, and a way to act on a modal window once
// it is visible.
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>

class QWidget;

namespace tv {
class Collator;
class TMainForm;
}  // namespace tv

namespace testing_support {

// The process works in a fresh temporary folder until this is destroyed.
class WorkFolder final {
 public:
  WorkFolder();
  ~WorkFolder();
  QString path() const { return dir_.path(); }
  QString file(const QString& name) const { return dir_.filePath(name); }

 private:
  QTemporaryDir dir_;
  QString previous_;
};

struct CatalogueLines {
  QStringList versions;
  QStringList index;
  QStringList tree;  // leading tabs give the depth
};

// Writes a catalogue with the three streams (texts in Windows-1251, lines
// ended by CR LF).
void WriteCatalogue(const QString& path, const CatalogueLines& lines);
// The same, with exactly the streams given (name, raw bytes).
void WriteStreams(const QString& path, const QList<QPair<QString, QByteArray>>& streams);
QByteArray ReadBytes(const QString& path);
void WriteBytes(const QString& path, const QByteArray& bytes);

struct SeenBox {
  QString title;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// Answers every message box with its default button and remembers it.
class BoxWatcher final : public QObject {
 public:
  BoxWatcher();
  QList<SeenBox> boxes;
  // The texts seen so far, in order.
  QStringList texts() const;

 private:
  void Poll();
  QTimer timer_;
};

// Runs action once, as soon as window is visible (from the event loop, so
// it also works while window runs its own modal loop).
void WhenVisible(QWidget* window, std::function<void()> action);

// The collators the program uses: text lists ignore case, the tree
// respects it. Built once per process.
const tv::Collator& ListCollator();
const tv::Collator& TreeCollator();

// A main window over the working folder's Main.tvd, as start-up makes it.
std::unique_ptr<tv::TMainForm> MakeMainForm();

// The main window's tree as outline lines: each node's text after as many
// tabs as its depth, in depth-first order.
QStringList TreeLines(const tv::TMainForm& form);

}  // namespace testing_support
