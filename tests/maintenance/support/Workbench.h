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

#include "Workspace.h"

class QWidget;

namespace tv {
class Collator;
class TMainForm;
}  // namespace tv

namespace testing_support {

// The working folder, the collators (for the same fixed locale as the
// viewer's tests), the main window and its tree lines come from the one GUI
// test support library.
using tvtest::ListCollator;
using tvtest::MakeMainForm;
using tvtest::TreeCollator;
using tvtest::TreeLines;
using tvtest::WorkFolder;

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

}  // namespace testing_support
