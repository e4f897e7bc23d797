#include "Run.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "About.h"
#include "AddBase.h"
#include "BookCache.h"
#include "BookImport.h"
#include "Collation.h"
#include "Bases.h"
#include "ErrorBox.h"
#include "Forms.h"
#include "MainForm.h"
#include "Parallel.h"
#include "SearchIndex.h"
#include "StartPlan.h"
#include "StoreError.h"
#include "ViewerCatalogue.h"

namespace tv {
namespace {

// How long the first page may hold up the catalogue's reading.
constexpr int kHomeFirstMs = 300;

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

// What the loading thread hands to the window's.
struct Run::Loaded {
  BookCatalogue found;
  std::size_t problemsSeen = 0;  // shown before the window
  std::unique_ptr<ViewerLoad> load;
  std::string error;  // UTF-8; empty when fine
};

RunStart::RunStart(CommandLine line)
    : line_(std::move(line)),
      collating_(std::make_unique<Background>([this] {
        list_ = std::make_unique<Collator>(Collator::Strength::Secondary);
        tree_ = std::make_unique<Collator>(Collator::Strength::Tertiary);
      })),
      planning_(std::make_unique<Background>([this] {
        plan_ = PlanStart(line_, OwnCataloguePath());
        if (plan_.mode == StartPlan::Mode::Books) found_ = FindBookCatalogue(plan_.books, DefaultCacheRoot());
      })) {}

RunStart::~RunStart() = default;

const Collator& RunStart::list() {
  collating_->Wait();
  return *list_;
}

const Collator& RunStart::tree() {
  collating_->Wait();
  return *tree_;
}

StartPlan& RunStart::plan() {
  planning_->Wait();
  return plan_;
}

std::optional<BookCatalogue>& RunStart::found() {
  planning_->Wait();
  return found_;
}

Run::Spawn Run::OwnProgram() {
  return [](const QStringList& args) {
    return QProcess::startDetached(QCoreApplication::applicationFilePath(), args);
  };
}

Run::Run(const CommandLine& line, const Collator& listCollator, const Collator& treeCollator, const Spawn& spawn)
    : Run(PlanStart(line, OwnCataloguePath()), std::nullopt, listCollator, treeCollator, spawn) {}

Run::Run(RunStart& start, const Spawn& spawn)
    : Run(std::move(start.plan()), std::move(start.found()), start.list(), start.tree(), spawn) {}

Run::Run(StartPlan plan, std::optional<BookCatalogue> found, const Collator& listCollator,
         const Collator& treeCollator, const Spawn& spawn) {
  ShowProblems(plan.problems);
  for (const std::vector<std::string>& args : plan.spawns) {
    QStringList list;
    for (const std::string& arg : args) list << FromLocal(arg);
    if (spawn) spawn(list);
  }

  MainFormOptions options;
  options.launch = spawn;
  QStringList offered;
  std::shared_ptr<Loaded> loaded;
  if (plan.mode == StartPlan::Mode::Books) {
    loaded = std::make_shared<Loaded>();
    loaded->found = found ? std::move(*found) : FindBookCatalogue(plan.books, DefaultCacheRoot());
    const BookCatalogue& books = loaded->found;
    ShowProblems(books.problems);
    loaded->problemsSeen = books.problems.size();
    if (books.path.empty()) {
      plan.mode = plan.own ? StartPlan::Mode::Own : StartPlan::Mode::Nothing;
      plan.catalogue = OwnCataloguePath();
      loaded.reset();
    } else {
      QStringList names;
      for (const std::string& book : books.books) {
        offered << FromLocal(book);
        names << QFileInfo(offered.back()).fileName();
        options.books << FromLocal(BookNameFrom(book, books.folder));
      }
      options.catalogue = EnterFolderOf(books.path);
      options.reading = true;
      options.deferred = true;
      options.caption = names.join(QStringLiteral(", ")) + QStringLiteral(" — Torvane");
      options.home = QString::fromStdString(books.home);
      listCollator_ = &listCollator;
      receiver_ = std::make_unique<QObject>();
    }
  }
  if (plan.mode == StartPlan::Mode::Nothing) return;
  // A catalogue is read as the window is made: the list collator's tables
  // (made on first use) are made meanwhile. Books read make them after
  // their first page (StartLoading).
  if (!loaded) preparing_ = std::make_unique<Background>([&listCollator] { listCollator.Prepare(); });
  if (plan.mode == StartPlan::Mode::Own) {
    EnsureCatalogue(plan.catalogue);
    options.startPage = true;
  }
  if (plan.mode == StartPlan::Mode::Own || plan.mode == StartPlan::Mode::Catalogue)
    options.catalogue = EnterFolderOf(plan.catalogue);

  mainForm_ = std::make_unique<TMainForm>(listCollator, treeCollator, options);
  MainForm = mainForm_.get();
  formsCollator_ = &listCollator;
  formsCatalogue_ = options.catalogue;
  offered_ = offered;
  if (!loaded) {
    MakeForms();
    return;
  }
  // The catalogue is read or made, and the other windows are made, once the
  // first page is in: beside the page's load the reading slowed the page by
  // a sixth (both fault in this process's memory) and the windows by a
  // tenth, and the page is what the reader looks at first. A page slow to
  // load holds them up no longer than kHomeFirstMs.
  auto afterHome = [this, loaded] {
    StartLoading(loaded);
    MakeForms();
  };
  QObject::connect(mainForm_.get(), &TMainForm::FormsWanted, receiver_.get(), [this] { MakeForms(); });
  if (mainForm_->HomePending()) {
    QObject::connect(mainForm_.get(), &TMainForm::HomeShown, receiver_.get(), afterHome, Qt::SingleShotConnection);
    QTimer::singleShot(kHomeFirstMs, receiver_.get(), afterHome);
  } else {
    afterHome();
  }
}

void Run::MakeForms() {
  if (!mainForm_ || aboutForm_) return;
  aboutForm_ = std::make_unique<TAboutForm>();
  AboutForm = aboutForm_.get();
  addBaseForm_ = std::make_unique<TAddBaseForm>(*mainForm_, *formsCollator_);
  addBaseForm_->SetCatalogue(formsCatalogue_);
  if (!offered_.isEmpty()) addBaseForm_->SetOfferedBooks(offered_, FromLocal(OwnCataloguePath()));
  AddBaseForm = addBaseForm_.get();
  basesForm_ = std::make_unique<TBasesForm>(*mainForm_);
  BasesForm = basesForm_.get();
}

void Run::StartLoading(const std::shared_ptr<Loaded>& loaded) {
  if (loading_) return;
  // The list collator's tables, made on first use, wait for the first page
  // too; the catalogue's reading needs them only once it has parsed the
  // file, so they are made beside it.
  preparing_ = std::make_unique<Background>([collator = listCollator_] { collator->Prepare(); });
  loading_ = std::make_unique<Background>([this, loaded, receiver = receiver_.get()] {
    try {
      // The tree goes to the window first; the keywords, which take
      // most of the import, follow with the whole catalogue.
      MakeBookCatalogue(loaded->found, *listCollator_, [this, loaded, receiver](const ImportResult& contents) {
        try {
          const std::string& name = loaded->found.path;
          auto tree = std::make_shared<ViewerLoad>(
              ReadViewerCatalogue(PackBytes(contents, name, *listCollator_), name, *listCollator_));
          QMetaObject::invokeMethod(receiver, [this, tree] {
            if (mainForm_) mainForm_->AdoptContents(std::move(*tree));
          }, Qt::QueuedConnection);
        } catch (const std::exception&) {
          // Nothing early, then: the whole catalogue (or its error) follows.
        }
      });
      if (!loaded->found.path.empty()) {
        std::ifstream in(loaded->found.path, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        if (!in.good() && !in.eof())
          throw StoreError(StoreError::Kind::MissingFile, "Cannot open \"" + loaded->found.path + "\"");
        loaded->load = std::make_unique<ViewerLoad>(
            ReadViewerCatalogue(std::move(bytes), loaded->found.path, *listCollator_));
      }
    } catch (const std::bad_alloc&) {
      loaded->error = "не хватает памяти";
    } catch (const std::exception& e) {
      loaded->error = e.what();
    }
    // The run waits for this thread before its receiver goes.
    QMetaObject::invokeMethod(receiver, [this, loaded] { Adopt(*loaded); }, Qt::QueuedConnection);
  });
}

void Run::Adopt(Loaded& loaded) {
  if (!mainForm_) return;
  const std::vector<StartProblem>& problems = loaded.found.problems;
  ShowProblems({problems.begin() + static_cast<std::ptrdiff_t>(loaded.problemsSeen), problems.end()});
  if (!loaded.error.empty())
    ShowInformation(QStringLiteral("Не удаётся открыть книги: %1").arg(QString::fromStdString(loaded.error)));
  mainForm_->AdoptCatalogue(loaded.load ? std::move(*loaded.load) : ViewerLoad(*listCollator_));
}

Run::~Run() {
  loading_.reset();  // waits for the loading thread
  preparing_.reset();
  receiver_.reset();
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
