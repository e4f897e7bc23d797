/*
 * Sets up what the GUI tests work on: private settings, a temporary current folder, small
 * catalogues, the main form and a topic view, with helpers to read them back. IsolateSettings has
 * to run before the settings helpers, because it points them away from the user's own
 * configuration and SettingsPath reads the variable it sets. The WriteCatalogue overloads turn
 * lines into bytes and end in WriteStreams. Script and title waits rest on the shared event-loop
 * helpers.
 */
#include "Workspace.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QSettings>
#include <QWebEnginePage>
#include <QtTest>
#include <string>

#include "Catalogue.h"
#include "Collation.h"
#include "MainForm.h"
#include "Outline.h"
#include "Text1251.h"
#include "BookAccess.h"
#include "TopicView.h"
#include "TreeModel.h"
#include "Waits.h"

namespace tvtest {

void IsolateSettings() {
  // Static, so the folder lasts until the process ends and a second call sets the same path again.
  static QTemporaryDir config;
  qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config.path());
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config.path());
}

QString SettingsPath() {
  // Has to name the file QSettings itself uses for this organisation and application, or
  // WriteSettingsText would write where nobody reads.
  return QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")) + QLatin1String("/Quillfen/Torvane.conf");
}

void ClearSettings() {
  QSettings settings(QStringLiteral("Quillfen"), QStringLiteral("Torvane"));
  settings.clear();
  settings.sync();
}

void WriteSettingsText(const QString& text) {
  // Clearing first empties what QSettings holds in memory, so old keys are not merged into the
  // text written below. Keys under [General] are read without a group prefix.
  ClearSettings();
  QDir().mkpath(QFileInfo(SettingsPath()).path());
  QFile file(SettingsPath());
  // On failure QVERIFY leaves only this function; the caller goes on, with the settings already
  // cleared.
  QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write((QLatin1String("[General]\n") + text).toUtf8());
  file.close();
  QSettings settings(QStringLiteral("Quillfen"), QStringLiteral("Torvane"));
  settings.sync();  // drop whatever this process cached of the file
}

QMap<QString, QString> StoredSettings() {
  QMap<QString, QString> values;
  QSettings settings(QStringLiteral("Quillfen"), QStringLiteral("Torvane"));
  // Picks up changes made to the file from outside before the keys are listed. Keys inside a group
  // come out as "group/key".
  settings.sync();
  for (const QString& key : settings.allKeys()) values[key] = settings.value(key).toString();
  return values;
}

WorkFolder::WorkFolder() : previous_(QDir::currentPath()) {
  QVERIFY(dir_.isValid());
  QVERIFY(QDir::setCurrent(dir_.path()));
}

// The body runs before the members are destroyed, so the process has left the folder by the time
// dir_ goes.
WorkFolder::~WorkFolder() { QDir::setCurrent(previous_); }

void WorkFolder::CopyFixture(const QString& name) const {
  const QString from = QStringLiteral(TORVANE_BUILD_DIR "/tests/fixtures/") + name;
  // QFile::copy does not overwrite, so copying the same fixture twice into one folder fails.
  QVERIFY2(QFile::copy(from, File(name)), qPrintable(QLatin1String("cannot copy ") + from));
}

void WriteStreams(const QString& path, const QList<QPair<QString, QByteArray>>& streams) {
  tv::CatalogueWriter writer(QFile::encodeName(path).toStdString());
  // The size is passed explicitly, so zero bytes within a stream do not cut it short.
  for (const auto& [name, bytes] : streams)
    writer.WriteStream(name.toStdString(), std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
  writer.Commit();
}

void WriteCatalogue(const QString& path, const std::vector<Stream>& streams) {
  QList<QPair<QString, QByteArray>> raw;
  for (const auto& [name, lines] : streams) {
    QByteArray bytes;
    // Every line is ended, the last one too: "a" and "b" become "a\r\nb\r\n", 6 bytes. An empty
    // list still yields a stream, of no bytes.
    for (const QString& line : lines) bytes += QByteArray::fromStdString(tv::ToCp1251(line)) + "\r\n";
    raw.append({name, bytes});
  }
  WriteStreams(path, raw);
}

void WriteCatalogue(const QString& path, const QStringList& version, const QStringList& index,
                    const QStringList& tree) {
  WriteCatalogue(path, {{QStringLiteral("Version"), version}, {QStringLiteral("Index"), index}, {QStringLiteral("Tree"), tree}});
}

const tv::Collator& ListCollator() {
  // Built on the first call and kept until the program ends, so the reference outlives any form
  // made with it.
  static const tv::Collator collator(tv::Collator::Strength::Secondary, "ru_RU");
  return collator;
}

const tv::Collator& TreeCollator() {
  static const tv::Collator collator(tv::Collator::Strength::Tertiary, "ru_RU");
  return collator;
}

std::unique_ptr<tv::TMainForm> MakeMainForm() {
  return std::make_unique<tv::TMainForm>(ListCollator(), TreeCollator());
}

// A modal box runs its own event loop, in which this timer still fires. The catcher must therefore
// exist before the action that opens the box, which would otherwise block the test.
MessageCatcher::MessageCatcher() {
  timer_.setInterval(10);
  connect(&timer_, &QTimer::timeout, this, &MessageCatcher::Poll);
  timer_.start();
}

QStringList MessageCatcher::texts() const {
  QStringList result;
  for (const Message& message : messages_) result << message.text;
  return result;
}

void MessageCatcher::Poll() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* box = qobject_cast<QMessageBox*>(widget);
    // A box already answered but not yet deleted is hidden, and so is not recorded again.
    if (!box || !box->isVisible()) continue;
    // Recorded before it is answered, since the click may close the box and let its owner destroy
    // it.
    messages_.append({box->icon(), box->windowTitle(), box->text(),
                      static_cast<int>(box->buttons().size()), box->textFormat()});
    if (QAbstractButton* answer = box->defaultButton())
      answer->click();
    else if (QAbstractButton* ok = box->button(QMessageBox::Ok))
      ok->click();
    else
      box->reject();
  }
}

namespace {

// Writes each parent before its children, one tab per level: "A" with a child "B" gives "A" and
// then "\tB".
void AddLines(const tv::TreeModel& model, const QModelIndex& parent, int depth, QStringList& out) {
  for (int row = 0; row < model.rowCount(parent); ++row) {
    const QModelIndex child = model.index(row, 0, parent);
    out << QString(depth, u'\t') + child.data().toString();
    AddLines(model, child, depth + 1, out);
  }
}

// Goes depth first, so of several equal texts one below an earlier row wins over a later sibling.
// The text must match exactly; without a match the index is invalid.
QModelIndex Search(const tv::TreeModel& model, const QModelIndex& parent, const QString& text) {
  for (int row = 0; row < model.rowCount(parent); ++row) {
    const QModelIndex child = model.index(row, 0, parent);
    if (child.data().toString() == text) return child;
    if (const QModelIndex found = Search(model, child, text); found.isValid()) return found;
  }
  return {};
}

}  // namespace

QStringList TreeLines(const tv::TMainForm& form) {
  QStringList lines;
  AddLines(*form.Model(), {}, 0, lines);
  return lines;
}

QModelIndex FindNode(const tv::TMainForm& form, const QString& text) {
  return Search(*form.Model(), {}, text);
}

// The view is created without a parent, so deleting it falls to the caller. It keeps references to
// opened and loading, and both must outlive it.
tv::TopicView* ShowTopicView(std::shared_ptr<const tv::BookAccess> access, QList<QUrl>& opened, bool& loading) {
  auto* view = new tv::TopicView(std::move(access), [&opened](const QUrl& url) { opened.append(url); });
  loading = false;
  QObject::connect(view->page(), &QWebEnginePage::loadStarted, view, [&loading] { loading = true; });
  QObject::connect(view->page(), &QWebEnginePage::loadFinished, view, [&loading] { loading = false; });
  view->resize(800, 600);
  view->show();
  return view;
}

QString RunScript(tv::TopicView& view, const QString& script) { return Js(view, script).toString(); }

// Remembers no earlier state: it succeeds at once if the title is already shown, so it does not
// prove that a new load took place.
bool WaitForTitle(tv::TopicView& view, const QString& title) {
  return WaitUntil([&] { return !view.page()->isLoading() && view.title() == title; });
}

}  // namespace tvtest
