#include "Run.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <string>
#include <vector>

#include "About.h"
#include "AddBase.h"
#include "BookCache.h"
#include "Bases.h"
#include "ErrorBox.h"
#include "Forms.h"
#include "MainForm.h"
#include "SearchIndex.h"
#include "StartPlan.h"

namespace tv {
namespace {

QString FromLocal(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }

void ShowProblems(const std::vector<StartProblem>& problems) {
  for (const StartProblem& problem : problems) ShowInformation(QString::fromStdString(ProblemMessage(problem)));
}

// The catalogue's folder becomes the working folder, as Main.tvd's is.
QString EnterFolderOf(const std::string& catalogue) {
  const QFileInfo file(FromLocal(catalogue));
  QDir::setCurrent(file.absolutePath());
  return file.fileName();
}

}  // namespace

Run::Spawn Run::OwnProgram() {
  return [](const QStringList& args) {
    return QProcess::startDetached(QCoreApplication::applicationFilePath(), args);
  };
}

Run::Run(const CommandLine& line, const Collator& listCollator, const Collator& treeCollator, const Spawn& spawn) {
  StartPlan plan = PlanStart(line, OwnCataloguePath());
  ShowProblems(plan.problems);
  for (const std::vector<std::string>& args : plan.spawns) {
    QStringList list;
    for (const std::string& arg : args) list << FromLocal(arg);
    if (spawn) spawn(list);
  }

  MainFormOptions options;
  options.launch = spawn;
  QStringList offered;
  if (plan.mode == StartPlan::Mode::Books) {
    const BookCatalogue books = OpenBookCatalogue(plan.books, DefaultCacheRoot(), listCollator);
    ShowProblems(books.problems);
    if (books.path.empty()) {
      plan.mode = plan.own ? StartPlan::Mode::Own : StartPlan::Mode::Nothing;
      plan.catalogue = OwnCataloguePath();
    } else {
      QStringList names;
      for (const std::string& book : books.books) {
        offered << FromLocal(book);
        names << QFileInfo(offered.back()).fileName();
      }
      options.catalogue = EnterFolderOf(books.path);
      options.reading = true;
      options.caption = names.join(QStringLiteral(", ")) + QStringLiteral(" — Torvane");
      options.home = QString::fromStdString(books.home);
    }
  }
  if (plan.mode == StartPlan::Mode::Nothing) return;
  if (plan.mode == StartPlan::Mode::Own) {
    EnsureCatalogue(plan.catalogue);
    options.startPage = true;
  }
  if (plan.mode == StartPlan::Mode::Own || plan.mode == StartPlan::Mode::Catalogue)
    options.catalogue = EnterFolderOf(plan.catalogue);

  mainForm_ = std::make_unique<TMainForm>(listCollator, treeCollator, options);
  MainForm = mainForm_.get();
  aboutForm_ = std::make_unique<TAboutForm>();
  AboutForm = aboutForm_.get();
  addBaseForm_ = std::make_unique<TAddBaseForm>(*mainForm_, listCollator);
  addBaseForm_->SetCatalogue(options.catalogue);
  if (!offered.isEmpty()) addBaseForm_->SetOfferedBooks(offered, FromLocal(OwnCataloguePath()));
  AddBaseForm = addBaseForm_.get();
  basesForm_ = std::make_unique<TBasesForm>(*mainForm_);
  BasesForm = basesForm_.get();
}

Run::~Run() {
  BasesForm = nullptr;
  basesForm_.reset();
  AddBaseForm = nullptr;
  addBaseForm_.reset();
  AboutForm = nullptr;
  aboutForm_.reset();
  MainForm = nullptr;
  mainForm_.reset();
}

}  // namespace tv
