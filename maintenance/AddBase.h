#pragma once
// The add-pack window. Each showing first asks for a pack file (before the
// window becomes visible), previews the pack's version lines, and on Add
// merges the pack into Main.tvd in the working directory and ends the
// program, since the main window does not reload its catalogue during a run.
// A CHM book may be chosen instead of a pack: the preview is the version
// line its import writes, and Add copies the book beside Main.tvd, imports
// it against the loaded index and merges it as a pack (AddBook.h).
//
// The main window and the collator must outlive the window.
#include <functional>
#include <memory>

#include <QString>
#include <QStringList>

#include "Forms.h"

class QFileDialog;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace tv {

class ByteSink;
class Collator;
class TMainForm;

class TAddBaseForm final : public TModalForm {
  Q_OBJECT

 public:
  // Answers the file question: the chosen path, or an empty string for
  // cancel. startPath is the working directory on the first showing and the
  // file chosen last afterwards.
  using FileChooser = std::function<QString(const QString& startPath)>;
  // Ends the application once the running handler has returned.
  using Terminator = std::function<void()>;
  // Where the rewritten Main.tvd goes; null for the atomic file replace.
  using SinkFactory = std::function<std::unique_ptr<ByteSink>()>;

  TAddBaseForm(TMainForm& mainForm, const Collator& listCollator, QWidget* parent = nullptr);
  ~TAddBaseForm() override;

  // Runs FormShow, then shows the window modally unless FormShow closed it
  // (dialog cancelled or the main catalogue chosen): QDialog::Rejected then.
  int ShowModal() override;

  void SetFileChooser(FileChooser chooser);
  void SetTerminator(Terminator terminate);
  void SetSinkFactory(SinkFactory factory);
  // The catalogue packs are merged into (default "Main.tvd" in the working
  // folder); besides "main.tvd", a pack of its own name is refused.
  void SetCatalogue(const QString& path);
  // Books opened for reading: each showing then offers to add them to the
  // user's own catalogue (made empty first when missing) instead of asking
  // for a pack.
  void SetOfferedBooks(const QStringList& books, const QString& ownCatalogue);

  // The full path of the pack chosen last that passed the name check, kept
  // even when that file then failed to open.
  const QString& CatalogueName() const noexcept { return NewCatalogueName; }

  // True when the name part of path (after the last "/", "\" or ":") is
  // "main.tvd", case ignored.
  static bool IsMainCatalogueName(const QString& path);
  // True for a CHM book, by its ".chm" extension, case ignored.
  static bool IsChmName(const QString& path);

  QLabel* StaticText1 = nullptr;
  QPlainTextEdit* Ver = nullptr;
  QLabel* StaticText2 = nullptr;
  QPushButton* BitBtn1 = nullptr;
  QPushButton* BitBtn2 = nullptr;
  QLabel* FileName = nullptr;
  QFileDialog* OpenDialog1 = nullptr;

 private:
  // False when the window must not become visible.
  bool FormShow();
  void OfferBooks();
  void BitBtn1Click();
  QString RunOpenDialog(const QString& startPath);

  TMainForm& mainForm_;
  const Collator& listCollator_;
  FileChooser chooser_;
  Terminator terminate_;
  SinkFactory sinkFactory_;
  QString NewCatalogueName;
  QString catalogue_;
  QStringList offered_;
  QString ownCatalogue_;
  QString lastChosen_;
};

}  // namespace tv
