#pragma once
// Shared pieces of the viewer tests: a private settings folder, a temporary
// working folder holding Main.tvd, catalogues written with the store, a
// catcher for the message boxes the window shows, and page probes.
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <memory>
#include <utility>
#include <vector>

namespace tv {
class Collator;
class TMainForm;
class BookAccess;
class TopicView;
}  // namespace tv

namespace tvtest {

// Points XDG_CONFIG_HOME at a private folder for the whole process; call in
// initTestCase, before anything reads settings.
void IsolateSettings();
// $XDG_CONFIG_HOME/Quillfen/Torvane.conf
QString SettingsPath();
void ClearSettings();
// Writes the settings file as raw text (INI lines).
void WriteSettingsText(const QString& text);
// The stored keys and their raw values, read back with a fresh QSettings.
QMap<QString, QString> StoredSettings();

// A temporary folder that is the working directory while the object lives.
class WorkFolder final {
 public:
  WorkFolder();
  ~WorkFolder();
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;

  QString path() const { return dir_.path(); }
  QString File(const QString& name) const { return dir_.filePath(name); }
  // Copies a CHM built from tests/fixtures (e.g. "cpu.chm") here.
  void CopyFixture(const QString& name) const;

 private:
  QTemporaryDir dir_;
  QString previous_;
};

// One stream: its name and its lines (UTF-8 here, Windows-1251 in the file,
// each line ended by CR LF).
using Stream = std::pair<QString, QStringList>;
// Writes a catalogue holding exactly these streams, in this order.
void WriteCatalogue(const QString& path, const std::vector<Stream>& streams);
// Exactly these streams, with their raw bytes.
void WriteStreams(const QString& path, const QList<QPair<QString, QByteArray>>& streams);
// The usual three streams.
void WriteCatalogue(const QString& path, const QStringList& version, const QStringList& index,
                    const QStringList& tree);

// The collators the program uses, for a locale fixed in tests.
const tv::Collator& ListCollator();
const tv::Collator& TreeCollator();
std::unique_ptr<tv::TMainForm> MakeMainForm();

struct Message {
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QString title;
  QString text;
  int buttons = 0;
  Qt::TextFormat format = Qt::AutoText;
};

// While alive, answers every message box that appears with its default
// button (OK when it names none; closed when it has neither), and records
// what it showed.
class MessageCatcher final : public QObject {
  Q_OBJECT
 public:
  MessageCatcher();
  const QList<Message>& messages() const { return messages_; }
  QStringList texts() const;
  void clear() { messages_.clear(); }

 private:
  void Poll();
  QTimer timer_;
  QList<Message> messages_;
};

// The tree's nodes as text, one per line, indented with one TAB per depth,
// in the model's current order (collapsed branches included).
QStringList TreeLines(const tv::TMainForm& form);
// The model index of the first node with this text in depth-first order.
QModelIndex FindNode(const tv::TMainForm& form, const QString& text);

// A topic view over access, resized to 800 x 600 and shown (the caller waits
// for it to be exposed): the addresses it hands on are appended to opened,
// and loading is true between its page's loadStarted and loadFinished. Both
// must outlive the view.
tv::TopicView* ShowTopicView(std::shared_ptr<const tv::BookAccess> access, QList<QUrl>& opened, bool& loading);

// Runs a script in the view's page and returns its result as text (Js in
// Waits.h, as text).
QString RunScript(tv::TopicView& view, const QString& script);
// Waits until the view shows a page with this title and loads nothing. For
// a load the test starts, PageLoads in Waits.h waits for that very load.
bool WaitForTitle(tv::TopicView& view, const QString& title);

}  // namespace tvtest
