#include "AddBase.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>

#include <algorithm>
#include <string>
#include <utility>

#include "AddBook.h"
#include "BookImport.h"
#include "Catalogue.h"
#include "ChmArchive.h"
#include "ErrorBox.h"
#include "Fonts.h"
#include "Lines.h"
#include "MainForm.h"
#include "PackMerge.h"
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
  OpenDialog1->setFileMode(QFileDialog::ExistingFile);
  OpenDialog1->setAcceptMode(QFileDialog::AcceptOpen);
  OpenDialog1->setNameFilters(
      {QStringLiteral("База Torvane (*.tvd)"), QStringLiteral("Справка CHM (*.chm)")});
  OpenDialog1->setDefaultSuffix(QStringLiteral("tvd"));
  OpenDialog1->setSizeGripEnabled(true);

  setTabOrder(Ver, BitBtn1);
  setTabOrder(BitBtn1, BitBtn2);

  // The result is OK before the handler runs, so the window closes with OK
  // after it returns, also after an error.
  connect(BitBtn1, &QPushButton::clicked, this, [this] {
    setResult(QDialog::Accepted);
    Guarded([this] { BitBtn1Click(); });
    done(QDialog::Accepted);
  });
  connect(BitBtn2, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });
}

TAddBaseForm::~TAddBaseForm() = default;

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

QString TAddBaseForm::RunOpenDialog(const QString& startPath) {
  const QFileInfo start(startPath);
  if (start.isDir()) {
    OpenDialog1->setDirectory(start.absoluteFilePath());
  } else {
    OpenDialog1->setDirectory(start.absolutePath());
    OpenDialog1->selectFile(start.fileName());
  }
  if (OpenDialog1->exec() != QDialog::Accepted) return {};
  const QStringList files = OpenDialog1->selectedFiles();
  return files.isEmpty() ? QString() : files.front();
}

bool TAddBaseForm::FormShow() {
  const QString start = lastChosen_.isEmpty() ? QFileInfo(QDir::current().absoluteFilePath(catalogue_)).absolutePath()
                                              : lastChosen_;
  const QString chosen = chooser_ ? chooser_(start) : RunOpenDialog(start);
  if (chosen.isEmpty()) return false;
  lastChosen_ = chosen;

  if (IsMainCatalogueName(chosen)) {
    ShowInformation(QStringLiteral("Нельзя добавлять файл \"main.tvd\""));
    return false;
  }
  const QString own = QFileInfo(catalogue_).fileName();
  if (QFileInfo(chosen).fileName().compare(own, Qt::CaseInsensitive) == 0) {
    ShowInformation(QStringLiteral("Нельзя добавлять файл \"%1\"").arg(own));
    return false;
  }

  NewCatalogueName = QFileInfo(chosen).absoluteFilePath();
  FileName->setText(NewCatalogueName);

  if (IsChmName(NewCatalogueName)) {
    // The version line the import will write, naming the copy beside
    // Main.tvd.
    try {
      const std::string line = BookVersionLine(LocalPath(NewCatalogueName),
                                               QFileInfo(NewCatalogueName).fileName().toStdString());
      Ver->setPlainText(FromCp1251(line));
    } catch (const ChmError&) {
      ShowInformation(QStringLiteral("Файл не найден или поврежден"));
    }
    return true;
  }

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
  if (IsChmName(NewCatalogueName)) {
    // Copied beside Main.tvd, imported against the loaded index, merged.
    AddBookToCatalogue(mainPath, LocalPath(NewCatalogueName), mainForm_.IndexList,
                       listCollator_, std::move(options));
  } else {
    MergePack(mainPath, LocalPath(NewCatalogueName), listCollator_, std::move(options));
  }
  ShowInformation(QStringLiteral("База добавлена, необходим повторный запуск"));
  if (terminate_) terminate_();
}

}  // namespace tv
