#pragma once
// Shared by the maintenance GUI tests: the working folder, the catalogue
// writers and the message watcher of the one GUI test support library, and a
// way to act on a modal window once it is visible.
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
using tvtest::Message;
using tvtest::MessageCatcher;
using tvtest::WriteStreams;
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
QByteArray ReadBytes(const QString& path);
void WriteBytes(const QString& path, const QByteArray& bytes);

// Runs action once, as soon as window is visible (from the event loop, so
// it also works while window runs its own modal loop).
void WhenVisible(QWidget* window, std::function<void()> action);

}  // namespace testing_support
