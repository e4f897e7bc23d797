#include "AddBase.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "AddBook.h"
#include "BookImport.h"
#include "Catalogue.h"
#include "ChmArchive.h"
#include "Error.h"
#include "ErrorBox.h"
#include "Fonts.h"
#include "Lines.h"
#include "MainForm.h"
#include "PackMerge.h"
#include "Parallel.h"
#include "StartPlan.h"
#include "StoreError.h"
#include "TextList.h"
#include "ViewerCatalogue.h"
#include "Text1251.h"

namespace tv {

namespace {

std::string LocalPath(const QString& path) { return QFile::encodeName(path).toStdString(); }

// The stream as one text, its lines cut as every stream's are, each break
// shown as one.
QString VersionText(const std::string& bytes) {
  QString shown;
  ForEachLine(bytes, [&shown](std::string_view line) {
    shown += FromCp1251(line);
    shown += QLatin1Char('\n');
  });
  // The last line has a break only if the text ends with one.
  const std::string_view text = TextOf(bytes);
  if (!shown.isEmpty() && !text.ends_with('\r') && !text.ends_with('\n')) shown.chop(1);
  return shown;
}

// What is wrong with a book, in the window's language: the import's words
// for the failures it names, anything else as it came.
QString BookFailureText(const std::string& reason) {
  QString r = QString::fromStdString(reason);
  static const std::pair<const char*, const char*> kWords[] = {
      {"truncated at byte ", "файл обрезан на байте "},
      {"not a CHM file", "это не файл CHM"},
      {"damaged directory", "повреждено оглавление файла"},
      {"damaged data", "повреждены данные"},
      {"no such file", "файл не найден"},
      {"no such folder", "папка не найдена"},
      {"permission denied", "нет доступа"},
      {"Too many levels of symbolic links", "символические ссылки замкнуты в кольцо"},
      {"is a folder", "это папка"},
      {"not a regular file", "это не обычный файл"},
      {"no pages", "в книге нет страниц"},
      {"given twice", "выбрана дважды"},
  };
  for (const auto& [english, russian] : kWords)
    if (r.startsWith(QLatin1String(english)))
      return QString::fromUtf8(russian) + r.mid(qsizetype(std::strlen(english)));
  return r;
}

}  // namespace

TAddBaseForm::TAddBaseForm(TMainForm& mainForm, const Collator& listCollator, QWidget* parent)
    : TModalForm(parent),
      mainForm_(mainForm),
      listCollator_(listCollator),
      terminate_([] { QCoreApplication::exit(0); }),
      catalogue_(QStringLiteral("Main.tvd")) {
  setObjectName(QStringLiteral("AddBaseForm"));
  setWindowTitle(QStringLiteral("Добавить базу"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                 Qt::WindowCloseButtonHint);
  setFont(PixelFont("MS Sans Serif", 11));
  setSizeGripEnabled(true);
  move(194, 133);
  resize(279, 207);  // an outer size of 287 x 234 with the usual frame

  // Children are placed by position and keep their places on resize.
  StaticText1 = new QLabel(QStringLiteral("Имя файла:"), this);
  StaticText1->setObjectName(QStringLiteral("StaticText1"));
  StaticText1->setFont(PixelFont("MS Sans Serif", 16, true));
  StaticText1->setGeometry(19, 8, 106, 24);

  Ver = new QPlainTextEdit(this);
  Ver->setObjectName(QStringLiteral("Ver"));
  Ver->setReadOnly(true);
  Ver->setLineWrapMode(QPlainTextEdit::NoWrap);
  Ver->setFocusPolicy(Qt::StrongFocus);
  Ver->setGeometry(16, 88, 137, 89);

  StaticText2 = new QLabel(QStringLiteral("Версия:"), this);
  StaticText2->setObjectName(QStringLiteral("StaticText2"));
  StaticText2->setGeometry(21, 69, 44, 17);

  BitBtn1 = new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton),
                            QStringLiteral("Добавить"), this);
  BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
  BitBtn1->setDefault(true);
  BitBtn1->setGeometry(182, 89, 79, 25);

  BitBtn2 = new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton),
                            QStringLiteral("Отменить"), this);
  BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
  BitBtn2->setGeometry(182, 118, 79, 25);

  FileName = new QLabel(this);
  FileName->setObjectName(QStringLiteral("FileName"));
  FileName->setWordWrap(true);
  FileName->setTextFormat(Qt::PlainText);
  FileName->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  FileName->setGeometry(19, 38, 250, 25);

  OpenDialog1 = new QFileDialog(this);
  OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
  OpenDialog1->setOption(QFileDialog::DontUseNativeDialog);
  // Several CHM books may be chosen at once; a pack is merged alone.
  OpenDialog1->setFileMode(QFileDialog::ExistingFiles);
  OpenDialog1->setAcceptMode(QFileDialog::AcceptOpen);
  OpenDialog1->setNameFilters(
      {QStringLiteral("База Torvane (*.tvd)"), QStringLiteral("Справка CHM (*.chm)")});
  OpenDialog1->setDefaultSuffix(QStringLiteral("tvd"));
  OpenDialog1->setSizeGripEnabled(true);

  Progress = new QProgressBar(this);
  Progress->setObjectName(QStringLiteral("Progress"));
  Progress->setGeometry(16, 182, 245, 16);
  Progress->setTextVisible(false);
  Progress->hide();

  setTabOrder(Ver, BitBtn1);
  setTabOrder(BitBtn1, BitBtn2);

  // The result is OK before the handler runs, so the window closes with OK
  // after it returns, also after an error; an Add on its thread closes it
  // when the thread ends.
  connect(BitBtn1, &QPushButton::clicked, this, [this] {
    if (Running()) return;
    setResult(QDialog::Accepted);
    Guarded([this] { BitBtn1Click(); });
    if (!Running()) done(QDialog::Accepted);
  });
  connect(BitBtn2, &QPushButton::clicked, this, [this] { reject(); });
}

TAddBaseForm::~TAddBaseForm() {
  cancel_ = true;
  job_.reset();  // waits for the thread
}

void TAddBaseForm::reject() {
  if (!Running()) {
    QDialog::reject();
    return;
  }
  // The thread stops at its next step; the window closes when it has.
  cancel_ = true;
  BitBtn2->setEnabled(false);
}

int TAddBaseForm::ShowModal() {
  setResult(QDialog::Rejected);
  if (!offered_.isEmpty()) {
    Guarded([this] { OfferBooks(); });
    return QDialog::Rejected;
  }
  bool visible = false;
  Guarded([&] { visible = FormShow(); });
  if (!visible) return QDialog::Rejected;
  Ver->setFocus(Qt::OtherFocusReason);
  return exec();
}

void TAddBaseForm::SetFileChooser(FileChooser chooser) { chooser_ = std::move(chooser); }
void TAddBaseForm::SetFilesChooser(FilesChooser chooser) { filesChooser_ = std::move(chooser); }
void TAddBaseForm::SetTerminator(Terminator terminate) { terminate_ = std::move(terminate); }
void TAddBaseForm::SetSinkFactory(SinkFactory factory) { sinkFactory_ = std::move(factory); }
void TAddBaseForm::SetCatalogue(const QString& path) { catalogue_ = path; }
void TAddBaseForm::SetOfferedBooks(const QStringList& books, const QString& ownCatalogue) {
  offered_ = books;
  ownCatalogue_ = ownCatalogue;
}

void TAddBaseForm::OfferBooks() {
  QStringList names;
  for (const QString& book : offered_) names << QFileInfo(book).fileName();
  QMessageBox ask(QMessageBox::Question, QStringLiteral("Torvane"),
                  QStringLiteral("Добавить в ваш каталог (%1) %2: %3?")
                      .arg(ownCatalogue_, offered_.size() == 1 ? QStringLiteral("книгу") : QStringLiteral("книги"),
                           names.join(QStringLiteral(", "))),
                  QMessageBox::Yes | QMessageBox::No, this);
  ask.setTextFormat(Qt::PlainText);
  ask.setDefaultButton(QMessageBox::Yes);
  if (ask.exec() != QMessageBox::Yes) return;

  const std::string own = LocalPath(ownCatalogue_);
  EnsureCatalogue(own);
  for (const QString& book : offered_) {
    // Each book against the catalogue as the last one left it.
    TextList taken(listCollator_);
    {
      const auto catalogue = Catalogue::Open(own);
      LoadViewerList("Index", catalogue->ReadStream("Index"), taken);
    }
    PackMergeOptions options;
    if (sinkFactory_) options.sink = sinkFactory_();
    AddBookToCatalogue(own, LocalPath(book), taken, listCollator_, std::move(options));
  }
  ShowInformation(offered_.size() == 1 ? QStringLiteral("Книга добавлена в ваш каталог")
                                       : QStringLiteral("Книги добавлены в ваш каталог"));
}

bool TAddBaseForm::IsMainCatalogueName(const QString& path) {
  qsizetype cut = -1;
  for (QChar separator : {QLatin1Char('/'), QLatin1Char('\\'), QLatin1Char(':')})
    cut = std::max(cut, path.lastIndexOf(separator));
  return path.mid(cut + 1).compare(QLatin1String("main.tvd"), Qt::CaseInsensitive) == 0;
}

bool TAddBaseForm::IsChmName(const QString& path) {
  return path.endsWith(QLatin1String(".chm"), Qt::CaseInsensitive);
}

QStringList TAddBaseForm::RunOpenDialog(const QString& startPath) {
  const QFileInfo start(startPath);
  if (start.isDir()) {
    OpenDialog1->setDirectory(start.absoluteFilePath());
  } else {
    OpenDialog1->setDirectory(start.absolutePath());
    OpenDialog1->selectFile(start.fileName());
  }
  if (OpenDialog1->exec() != QDialog::Accepted) return {};
  return OpenDialog1->selectedFiles();
}

bool TAddBaseForm::FormShow() {
  const QString start = lastChosen_.isEmpty() ? QFileInfo(QDir::current().absoluteFilePath(catalogue_)).absolutePath()
                                              : lastChosen_;
  QStringList chosen;
  if (filesChooser_) {
    chosen = filesChooser_(start);
  } else if (chooser_) {
    if (const QString one = chooser_(start); !one.isEmpty()) chosen = QStringList{one};
  } else {
    chosen = RunOpenDialog(start);
  }
  chosen.removeAll(QString());
  if (chosen.isEmpty()) return false;
  const bool books = std::all_of(chosen.begin(), chosen.end(), IsChmName);
  if (!books) chosen = QStringList{chosen.front()};
  lastChosen_ = chosen.front();
  chosenBooks_.clear();

  if (IsMainCatalogueName(chosen.front())) {
    ShowInformation(QStringLiteral("Нельзя добавлять файл \"main.tvd\""));
    return false;
  }
  const QString own = QFileInfo(catalogue_).fileName();
  if (QFileInfo(chosen.front()).fileName().compare(own, Qt::CaseInsensitive) == 0) {
    ShowInformation(QStringLiteral("Нельзя добавлять файл \"%1\"").arg(own));
    return false;
  }

  NewCatalogueName = QFileInfo(chosen.front()).absoluteFilePath();
  if (books) {
    QStringList shown;
    for (const QString& book : chosen) {
      chosenBooks_.append(QFileInfo(book).absoluteFilePath());
      shown.append(chosenBooks_.back());
    }
    FileName->setText(shown.join(QStringLiteral("; ")));
    // The version lines the import will write, naming the copies beside
    // Main.tvd.
    QStringList lines;
    QStringList bad;
    for (const QString& book : chosenBooks_) {
      try {
        lines.append(FromCp1251(BookVersionLine(LocalPath(book), QFileInfo(book).fileName().toStdString())));
      } catch (const ChmError& e) {
        bad.append(QFileInfo(book).fileName() + QStringLiteral(": ") +
                   BookFailureText(FailureReason(LocalPath(book), e)));
      }
    }
    if (!lines.isEmpty()) Ver->setPlainText(lines.join(QLatin1Char('\n')));
    if (chosenBooks_.size() == 1 && !bad.isEmpty()) {
      ShowInformation(QStringLiteral("Файл не найден или поврежден"));
    } else if (!bad.isEmpty()) {
      ShowInformation(QStringLiteral("Эти книги не прочитать, они не будут добавлены:\n") +
                      bad.join(QLatin1Char('\n')));
    }
    return true;
  }
  FileName->setText(NewCatalogueName);

  std::unique_ptr<Catalogue> pack;
  try {
    pack = Catalogue::Open(LocalPath(NewCatalogueName));
  } catch (const StoreError&) {
    ShowInformation(QStringLiteral("Файл не найден или поврежден"));
    return true;
  }
  // A missing or damaged stream is an error box; the window still shows.
  Guarded([&] { Ver->setPlainText(VersionText(pack->ReadStream("Version"))); });
  pack->Close();
  return true;
}

void TAddBaseForm::BitBtn1Click() {
  // Release the main catalogue so the merge can open and replace it.
  if (mainForm_.Storage) {
    mainForm_.Storage->Close();
    mainForm_.Storage.reset();
  }
  PackMergeOptions options;
  if (sinkFactory_) options.sink = sinkFactory_();
  const std::string mainPath = LocalPath(QDir::current().absoluteFilePath(catalogue_));
  cancel_ = false;
  failures_.clear();
  if (!chosenBooks_.isEmpty()) {
    // Copied beside Main.tvd, imported against the loaded index, merged;
    // the bar counts the books, then the merge.
    std::vector<std::string> books;
    for (const QString& book : chosenBooks_) books.push_back(LocalPath(book));
    Progress->setRange(0, int(books.size()) + 1);
    Progress->setValue(0);
    auto merge = std::make_shared<PackMergeOptions>(std::move(options));
    StartJob([this, mainPath, books, merge] {
      AddBooksOptions add;
      add.merge = std::move(*merge);
      add.cancel = &cancel_;
      add.progress = [this](std::size_t done, std::size_t) {
        QMetaObject::invokeMethod(Progress, [bar = Progress, done] { bar->setValue(int(done)); },
                                  Qt::QueuedConnection);
      };
      const AddBooksResult result =
          AddBooksToCatalogue(mainPath, books, mainForm_.IndexList, listCollator_, std::move(add));
      failures_ = result.failures;
      added_ = result.added;
    });
    return;
  }
  Progress->setRange(0, 0);  // one step: a busy bar
  auto merge = std::make_shared<PackMergeOptions>(std::move(options));
  const std::string packPath = LocalPath(NewCatalogueName);
  StartJob([this, mainPath, packPath, merge] {
    std::unique_ptr<ByteSink> sink = merge->sink ? std::move(merge->sink) : MakeFileSink(mainPath);
    merge->sink = MakeCancellableSink(std::move(sink), &cancel_);
    MergePack(mainPath, packPath, listCollator_, std::move(*merge));
    added_ = 1;
  });
}

void TAddBaseForm::StartJob(std::function<void()> job) {
  added_ = 0;
  Progress->show();
  BitBtn1->setEnabled(false);
  job_ = std::make_unique<Background>([this, job = std::move(job)] {
    // Told on the GUI thread however the job ends; JobFinished joins the
    // thread before it reads what the job left.
    struct Notify {
      TAddBaseForm* form;
      ~Notify() {
        QMetaObject::invokeMethod(form, [form = form] { form->JobFinished(); }, Qt::QueuedConnection);
      }
    } notify{this};
    job();
  });
}

void TAddBaseForm::JobFinished() {
  if (!job_) return;
  const std::unique_ptr<Background> job = std::move(job_);
  bool failed = false;
  try {
    job->Wait();
  } catch (const std::exception& error) {
    failed = true;
    // A cancelled merge fails by design: Main.tvd is as it was.
    if (!cancel_) ShowErrorBox(ErrorText(error));
  }
  Progress->hide();
  BitBtn1->setEnabled(true);
  BitBtn2->setEnabled(true);
  const bool cancelled = failed && cancel_;
  if (!failed) {
    ShowFailures();
    if (added_ > 0) {
      ShowInformation(QStringLiteral("База добавлена, необходим повторный запуск"));
      if (terminate_) terminate_();
    }
  }
  emit addFinished();
  done(cancelled ? QDialog::Rejected : QDialog::Accepted);
}

// One book: what is wrong with it, as its error box; several: the list.
void TAddBaseForm::ShowFailures() const {
  if (failures_.empty()) return;
  auto name = [](const BookFailure& f) { return QFileInfo(QFile::decodeName(f.path.c_str())).fileName(); };
  if (chosenBooks_.size() == 1) {
    const BookFailure& f = failures_.front();
    if (f.kind == ErrorKind::Exists || f.kind == ErrorKind::CopyFailed) {
      // The copy's own message, named as the copy beside Main.tvd.
      ShowErrorBox(ErrorText(Error(f.kind, f.reason, name(f).toStdString(), {}, f.systemError)));
      return;
    }
    ShowErrorBox(QStringLiteral("Не удалось добавить \"%1\": %2").arg(name(f), BookFailureText(f.reason)));
    return;
  }
  QString text = QStringLiteral("Эти книги не добавлены:");
  for (const BookFailure& f : failures_)
    text += QLatin1Char('\n') + name(f) + QStringLiteral(": ") + BookFailureText(f.reason);
  ShowErrorBox(text);
}

}  // namespace tv
