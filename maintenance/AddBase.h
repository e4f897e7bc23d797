#pragma once
// The add-pack window. Each showing first asks for a pack file (before the
// window becomes visible), previews the pack's version lines, and on Add
// merges the pack into Main.tvd in the working directory and ends the
// program, since the main window does not reload its catalogue during a run.
// CHM books may be chosen instead of a pack, several at once: the preview
// is the version lines their import writes, and Add copies the books beside
// Main.tvd, imports them against the loaded index and merges them as a pack
// (AddBook.h); books that cannot be read are listed with the reason, and
// the others added. The import and the merge run on a thread of their own
// (Background), a progress bar showing the books, then the merge; Cancel
// stops them with Main.tvd as it was.
//
// The main window and the collator must outlive the window.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QString>
#include <QStringList>

#include "Forms.h"

class QFileDialog;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace tv {

class Background;
struct BookFailure;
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
  // The same for several files at once: an empty list for cancel.
  using FilesChooser = std::function<QStringList(const QString& startPath)>;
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
  void SetFilesChooser(FilesChooser chooser);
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
  // True while an Add runs on its thread.
  bool Running() const noexcept { return job_ != nullptr; }

  QLabel* StaticText1 = nullptr;
  QPlainTextEdit* Ver = nullptr;
  QLabel* StaticText2 = nullptr;
  QPushButton* BitBtn1 = nullptr;
  QPushButton* BitBtn2 = nullptr;
  QLabel* FileName = nullptr;
  QFileDialog* OpenDialog1 = nullptr;
  QProgressBar* Progress = nullptr;  // shown while an Add runs

 signals:
  // An Add's thread has ended (done, failed or cancelled); emitted on the
  // GUI thread before the window closes.
  void addFinished();

 protected:
  void reject() override;

 private:
  // False when the window must not become visible.
  bool FormShow();
  void OfferBooks();
  void BitBtn1Click();
  QStringList RunOpenDialog(const QString& startPath);
  void StartJob(std::function<void()> job);
  void JobFinished();
  void ShowFailures() const;

  TMainForm& mainForm_;
  const Collator& listCollator_;
  FileChooser chooser_;
  FilesChooser filesChooser_;
  Terminator terminate_;
  SinkFactory sinkFactory_;
  QString NewCatalogueName;
  QString catalogue_;
  QStringList offered_;
  QString ownCatalogue_;
  QString lastChosen_;
  QStringList chosenBooks_;  // the CHM books chosen, full paths
  std::vector<BookFailure> failures_;  // of the last Add
  std::atomic<bool> cancel_{false};
  std::size_t added_ = 0;  // books or packs merged by the last Add
  std::unique_ptr<Background> job_;
};

}  // namespace tv
