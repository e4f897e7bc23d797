
// Runs made from a command line, as the program makes them: books opened for
// reading through their catalogue in the cache (lcl.chm, made books, a
// damaged one), a catalogue in a folder whose name has a space and Cyrillic
// letters, the user's own catalogue with its start page, and Файл → Открыть
// and Недавние starting runs of their own.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <filesystem>
#include <fstream>

#include "AddBase.h"
#include "Catalogue.h"
#include "Forms.h"
#include "MainForm.h"
#include "Outline.h"
#include "RealBooks.h"
#include "RecentFiles.h"
#include "Run.h"
#include "Sidebar.h"
#include "IndexPanel.h"
#include "KeywordIndex.h"
#include "TopicTree.h"
#include "TreeModel.h"
#include <QItemSelectionModel>
#include <QListView>
#include "StartPlan.h"
#include "TopicView.h"
#include "Waits.h"
#include "support/Workbench.h"
#include "TestMain.h"

using tvtest::MessageCatcher;

namespace {

const QString kLcl = QString::fromUtf8(tvtest::kLcl.path);
const QString kErrorTitle = QStringLiteral("Страница не найдена");

QString Fixture(const QString& name) { return QStringLiteral(TORVANE_BUILD_DIR "/tests/fixtures/") + name; }

std::vector<std::string> Args(const QStringList& list) {
  std::vector<std::string> args;
  for (const QString& arg : list) args.push_back(QFile::encodeName(arg).toStdString());
  return args;
}

// Closes each dialog as soon as it shows, counting them.
class ClosesDialogs final : public QObject {
 public:
  explicit ClosesDialogs(int& shown) : shown_(shown) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show) {
      if (auto* dialog = qobject_cast<QDialog*>(watched)) {
        ++shown_;
        QMetaObject::invokeMethod(dialog, &QDialog::reject, Qt::QueuedConnection);
      }
    }
    return false;
  }

 private:
  int& shown_;
};

QStringList Entries(const QString& folder) {
  return QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

QStringList CacheEntries(const QString& cache) { return Entries(cache + QStringLiteral("/Quillfen/Torvane/books")); }

bool WaitForPage(tv::TopicView& view, const QString& title) {
  if (tvtest::WaitForTitle(view, title)) return true;
  qWarning("page: %s, title: %s", qPrintable(view.address()), qPrintable(view.title()));
  return false;
}

// A book's catalogue is read or made beside its first page; the window
// adopts it later.
bool WaitForCatalogue(tv::TMainForm& form) {
  if (tvtest::WaitUntil([&] { return form.CatalogueReady(); })) return true;
  qWarning("the catalogue was never adopted");
  return false;
}

}  // namespace

class TestStart final : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QVERIFY(home_.isValid());
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home_.filePath(QStringLiteral("cache"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home_.filePath(QStringLiteral("data"))));
    start_ = QDir::currentPath();
  }
  void cleanup() {
    QDir::setCurrent(start_);
    tvtest::ClearSettings();
  }

  void lclOpensForReadingAndAgainFromTheCache() {
    QVERIFY2(tvtest::Missing(tvtest::kLcl).empty(), tvtest::Missing(tvtest::kLcl).c_str());
    QString made;
    QDateTime madeAt;
    for (int pass = 0; pass < 2; ++pass) {
      MessageCatcher messages;
      tv::Run run(tv::ParseCommandLine(Args({kLcl})), tvtest::ListCollator(), tvtest::TreeCollator(), {});
      tv::TMainForm* form = run.mainForm();
      QVERIFY(form);
      form->show();
      QVERIFY(messages.texts().isEmpty());
      QVERIFY(WaitForCatalogue(*form));
      QVERIFY(form->windowTitle().startsWith(QStringLiteral("lcl.chm — Torvane (Количество объектов: ")));
      QVERIFY(form->Tree().Size() > 3000);
      QVERIFY(form->IndexList.Size() > 3000);
      // The default topic the project names.
      QVERIFY(form->Info->address().contains(QStringLiteral("lcl.chm::/index.html")));
      QVERIFY(WaitForPage(*form->Info, QStringLiteral("Reference for package 'lcl'")));
      const QStringList cached = CacheEntries(home_.filePath(QStringLiteral("cache")));
      QCOMPARE(cached.size(), 1);
      const QFileInfo file(home_.filePath(QStringLiteral("cache/Quillfen/Torvane/books/")) + cached.front());
      if (pass == 0) {
        made = file.fileName();
        madeAt = file.lastModified();
      } else {
        // Read again, not made again.
        QCOMPARE(file.fileName(), made);
        QCOMPARE(file.lastModified(), madeAt);
      }
      QVERIFY(!form->Storage || tv::Catalogue::Open(QFile::encodeName(file.absoluteFilePath()).toStdString()));  // no lock held on it
    }
  }

  void madeBooksOpenTogetherAndBadFilesAreNamed() {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("Мои книги"));
    QVERIFY(QDir().mkpath(folder));
    for (const char* name : {"cpu.chm", "video.chm"})
      QVERIFY(QFile::copy(Fixture(QLatin1String(name)), folder + QLatin1Char('/') + QLatin1String(name)));
    QFile source(Fixture(QStringLiteral("video.chm")));
    QVERIFY(source.open(QIODevice::ReadOnly));
    QFile broken(folder + QStringLiteral("/broken.chm"));
    QVERIFY(broken.open(QIODevice::WriteOnly));
    broken.write(source.read(300));
    broken.close();
    QFile notes(folder + QStringLiteral("/notes.txt"));
    QVERIFY(notes.open(QIODevice::WriteOnly));
    notes.write("not a book");
    notes.close();
    const QStringList before = Entries(folder);

    MessageCatcher messages;
    const QString missing = folder + QStringLiteral("/нет такой.chm");
    tv::Run run(tv::ParseCommandLine(Args({folder + QStringLiteral("/broken.chm"), folder + QStringLiteral("/cpu.chm"),
                                           missing, folder + QStringLiteral("/notes.txt"),
                                           folder + QStringLiteral("/video.chm")})),
                tvtest::ListCollator(), tvtest::TreeCollator(), {});
    tv::TMainForm* form = run.mainForm();
    QVERIFY(form);
    form->show();
    QVERIFY(WaitForCatalogue(*form));
    QCOMPARE(messages.texts(),
             (QStringList{QStringLiteral("Не удаётся открыть «%1»: файл не найден.").arg(missing),
                          QStringLiteral("Не удаётся открыть «%1/notes.txt»: это не книга CHM и не база Torvane (*.tvd).")
                              .arg(folder),
                          QStringLiteral("Не удаётся открыть «%1/broken.chm»: файл повреждён.").arg(folder)}));
    QCOMPARE(form->windowTitle().section(QStringLiteral(" ("), 0, 0), QStringLiteral("cpu.chm, video.chm — Torvane"));
    QCOMPARE(Entries(folder), before);  // nothing written beside the books
    QVERIFY(WaitForPage(*form->Info, QStringLiteral("Процессоры")));

    // Books opened together reach each other; a book beside them does not.
    QVERIFY(QFile::copy(Fixture(QStringLiteral("secret.chm")), folder + QStringLiteral("/secret.chm")));
    tv::TopicView& view = *form->Info;
    view.page()->runJavaScript(QStringLiteral("location.href = 'ms-its:video.chm::/gf.htm'"));
    QVERIFY(WaitForPage(view, QStringLiteral("GeForce")));
    view.page()->runJavaScript(QStringLiteral("location.href = 'ms-its:secret.chm::/secret.htm'"));
    QVERIFY(tvtest::WaitUntil([&] { return view.title() == kErrorTitle; }));
  }

  void bookShowsItsPageFirstThenTreeAndIndexFollow() {
    QVERIFY2(tvtest::Missing(tvtest::kLcl).empty(), tvtest::Missing(tvtest::kLcl).c_str());
    for (int pass = 0; pass < 2; ++pass) {  // made, then read from the cache
      MessageCatcher messages;
      tv::Run run(tv::ParseCommandLine(Args({kLcl})), tvtest::ListCollator(), tvtest::TreeCollator(), {});
      tv::TMainForm* form = run.mainForm();
      QVERIFY(form);
      // The page is on its way before any of the catalogue is in.
      QVERIFY(!form->CatalogueReady());
      QCOMPARE(form->Tree().Size(), std::size_t{0});
      QVERIFY(form->Info->address().contains(QStringLiteral("lcl.chm::/index.html")));
      QCOMPARE(form->windowTitle(), QStringLiteral("lcl.chm — Torvane"));
      form->show();
      // The Index tab opened early lists nothing, then the keywords once adopted.
      form->SideBar->Open(tv::Sidebar::Index);
      const std::size_t before = form->Index->Keywords().Size();
      bool adopted = false;  // no event ran yet, so the adoption is still to come
      QObject::connect(form, &tv::TMainForm::CatalogueAdopted, form, [&] { adopted = true; });
      QVERIFY(WaitForPage(*form->Info, QStringLiteral("Reference for package 'lcl'")));
      QVERIFY(WaitForCatalogue(*form));
      QCOMPARE(before, std::size_t{0});
      QVERIFY(adopted);
      QVERIFY(form->Tree().Size() > 3000);
      // The tree follows the page shown before it came.
      QVERIFY(!form->TreeView->selectionModel()->selectedIndexes().isEmpty());
      QVERIFY(form->Index->Keywords().Size() > 3000);
      QVERIFY(form->windowTitle().startsWith(QStringLiteral("lcl.chm — Torvane (Количество объектов: ")));
      QVERIFY(messages.texts().isEmpty());

      // A click on a node shows its page through the adopted Index.
      form->SideBar->Open(tv::Sidebar::Contents);
      const QModelIndex first = form->Model()->index(0, 0);
      form->TreeView->selectionModel()->setCurrentIndex(
          first, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
      form->TreeViewClick();
      QVERIFY(form->Info->address().contains(QStringLiteral("lcl.chm::/")));
      QVERIFY(tvtest::WaitUntil([&] { return !form->Info->title().isEmpty() && form->Info->title() != kErrorTitle; }));
      // And the Index finds a keyword's page.
      form->SideBar->Open(tv::Sidebar::Index);
      form->Index->JumpTo(QStringLiteral("TButton"));
      QVERIFY(form->Index->listKeywords->currentIndex().data().toString().startsWith(QStringLiteral("TButton")));
    }
  }

  // On a first open the tree comes before the keywords, which follow with
  // the whole catalogue; a branch the user opened in between stays open,
  // and the nodes the catalogue names otherwise than the preview take its
  // names (lcl.chm's units under «Routines, by Unit»).
  void firstOpenShowsTheTreeBeforeTheKeywords() {
    QVERIFY2(tvtest::Missing(tvtest::kLcl).empty(), tvtest::Missing(tvtest::kLcl).c_str());
    QTemporaryDir cache;  // empty: the import runs
    const QByteArray cacheBefore = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cache.path()));
    const auto restore = qScopeGuard([&] { qputenv("XDG_CACHE_HOME", cacheBefore); });

    MessageCatcher messages;
    tv::Run run(tv::ParseCommandLine(Args({kLcl})), tvtest::ListCollator(), tvtest::TreeCollator(), {});
    tv::TMainForm* form = run.mainForm();
    QVERIFY(form);
    form->show();
    bool treeFirst = false;
    std::size_t linesThen = 0;
    tv::Outline::NodeId routines = tv::Outline::kNone;
    QStringList unitsThen;
    auto units = [&] {
      QStringList texts;
      const tv::Outline& tree = form->Tree();
      for (std::uint32_t row = 0; row < tree.ChildCount(routines); ++row)
        texts << QString::fromLatin1(tree.Text(tree.Child(routines, row)));
      return texts;
    };
    QObject::connect(form, &tv::TMainForm::ContentsAdopted, form, [&] {
      treeFirst = form->ContentsReady() && !form->CatalogueReady() && form->Tree().Size() > 3000;
      linesThen = form->IndexList.Size();
      const tv::Outline& tree = form->Tree();
      for (tv::Outline::NodeId n = 0; n < tree.Size(); ++n)
        if (tree.Text(n) == "Routines, by Unit") routines = n;
      if (routines == tv::Outline::kNone) return;
      unitsThen = units();
      form->TreeView->expand(form->Model()->IndexOf(routines));
    });
    QVERIFY(WaitForCatalogue(*form));
    QVERIFY(treeFirst);
    QVERIFY(routines != tv::Outline::kNone);
    QVERIFY(linesThen < 4000);  // the nodes' lines alone
    QVERIFY(form->IndexList.Size() > 40000);
    QVERIFY(form->TreeView->isExpanded(form->Model()->IndexOf(routines)));
    QVERIFY(unitsThen.contains(QStringLiteral("ActnList (Routines, by Unit)")));
    QVERIFY(units().contains(QStringLiteral("ActnList")));
    QVERIFY(WaitForPage(*form->Info, QStringLiteral("Reference for package 'lcl'")));
    QVERIFY(messages.texts().isEmpty());
    QCOMPARE(CacheEntries(cache.path()).size(), 1);
  }

  // The run's other windows follow the first page; a menu asking for one
  // sooner gets it at once, not a click that does nothing.
  void windowAskedForBeforeTheFirstPageShows() {
    QTemporaryDir dir;
    const QString book = dir.filePath(QStringLiteral("cpu.chm"));
    QVERIFY(QFile::copy(Fixture(QStringLiteral("cpu.chm")), book));
    MessageCatcher messages;
    tv::Run run(tv::ParseCommandLine(Args({book})), tvtest::ListCollator(), tvtest::TreeCollator(), {});
    tv::TMainForm* form = run.mainForm();
    QVERIFY(form);
    QVERIFY(form->HomePending());
    QVERIFY(!tv::AboutForm);
    int shown = 0;
    ClosesDialogs closer(shown);
    qApp->installEventFilter(&closer);
    form->AboutClick();
    qApp->removeEventFilter(&closer);
    QVERIFY(tv::AboutForm);
    QCOMPARE(shown, 1);
    QVERIFY(WaitForPage(*form->Info, QStringLiteral("Процессоры")));
  }

  void booksReadAreOfferedToTheOwnCatalogue() {
    QTemporaryDir dir;
    const QString book = dir.filePath(QStringLiteral("cpu.chm"));
    QVERIFY(QFile::copy(Fixture(QStringLiteral("cpu.chm")), book));
    const QString own = home_.filePath(QStringLiteral("data/Quillfen/Torvane/Main.tvd"));
    QFile::remove(own);

    MessageCatcher messages;  // answers the offer with its default, Yes
    tv::Run run(tv::ParseCommandLine(Args({book})), tvtest::ListCollator(), tvtest::TreeCollator(), {});
    QVERIFY(run.mainForm());
    QCOMPARE(run.addBaseForm()->ShowModal(), int(QDialog::Rejected));
    QCOMPARE(messages.texts(),
             (QStringList{QStringLiteral("Добавить в ваш каталог (%1) книгу: cpu.chm?").arg(own),
                          QStringLiteral("Книга добавлена в ваш каталог")}));
    // The book sits beside the catalogue that now names it.
    QVERIFY(QFile::exists(QFileInfo(own).absolutePath() + QStringLiteral("/cpu.chm")));
    const auto catalogue = tv::Catalogue::Open(QFile::encodeName(own).toStdString());
    QVERIFY(QString::fromStdString(catalogue->ReadStream("Index")).contains(QStringLiteral("cpu.chm::/")));
  }

  void catalogueOpensInPlaceOfMainTvd() {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("Каталог с пробелом"));
    QVERIFY(QDir().mkpath(folder));
    const QString catalogue = folder + QStringLiteral("/Железо.tvd");
    QVERIFY(QFile::copy(Fixture(QStringLiteral("cpu.chm")), folder + QStringLiteral("/cpu.chm")));
    tvtest::WriteCatalogue(catalogue, {QStringLiteral("Железо 1.0")}, {QStringLiteral("Процессоры=cpu.chm::/index.htm")},
                           {QStringLiteral("Процессоры")});
    const QString pack = folder + QStringLiteral("/Pack.tvd");
    tvtest::WriteCatalogue(pack, {QStringLiteral("Пакет 2.0")}, {QStringLiteral("Ядро=cpu.chm::/sub/core.htm")},
                           {QStringLiteral("Ядро")});

    MessageCatcher messages;
    tv::Run run(tv::ParseCommandLine(Args({catalogue})), tvtest::ListCollator(), tvtest::TreeCollator(), {});
    tv::TMainForm* form = run.mainForm();
    QVERIFY(form);
    QCOMPARE(QDir::currentPath(), folder);
    QCOMPARE(form->windowTitle(), QStringLiteral("Torvane (Количество объектов: 1)"));
    QVERIFY(messages.texts().isEmpty());
    // Held as Main.tvd is: a second opener is refused.
    QVERIFY_THROWS_EXCEPTION(std::exception, tv::Catalogue::Open(QFile::encodeName(catalogue).toStdString()));

    tv::TAddBaseForm& add = *run.addBaseForm();
    bool ended = false;
    add.SetTerminator([&] { ended = true; });
    for (const QString& refused : {folder + QStringLiteral("/MAIN.TVD"), folder + QStringLiteral("/железо.TVD")}) {
      add.SetFileChooser([&](const QString&) { return refused; });
      QCOMPARE(add.ShowModal(), int(QDialog::Rejected));
    }
    QCOMPARE(messages.texts(), (QStringList{QStringLiteral("Нельзя добавлять файл \"main.tvd\""),
                                            QStringLiteral("Нельзя добавлять файл \"Железо.tvd\"")}));
    messages.clear();

    // The merge rewrites this catalogue, then asks for a restart.
    add.SetFileChooser([&](const QString&) { return pack; });
    testing_support::WhenVisible(&add, [&] { add.BitBtn1->click(); });
    add.ShowModal();
    QCOMPARE(messages.texts(), QStringList{QStringLiteral("База добавлена, необходим повторный запуск")});
    QVERIFY(ended);
    const auto merged = tv::Catalogue::Open(QFile::encodeName(catalogue).toStdString());
    QCOMPARE(QString::fromStdString(merged->ReadStream("Tree")).count(QLatin1Char('\n')), 2);
  }

  void ownCatalogueStartsEmptyWithTheStartPage() {
    const QString own = home_.filePath(QStringLiteral("data/Quillfen/Torvane/Main.tvd"));
    QFile::remove(own);
    MessageCatcher messages;
    std::vector<QStringList> launched;
    tv::Run run(tv::ParseCommandLine({"--own"}), tvtest::ListCollator(), tvtest::TreeCollator(),
                [&](const QStringList& args) {
                  launched.push_back(args);
                  return true;
                });
    tv::TMainForm* form = run.mainForm();
    QVERIFY(form);
    form->show();
    QVERIFY(QFile::exists(own));
    QCOMPARE(QDir::currentPath(), QFileInfo(own).absolutePath());
    QVERIFY(messages.texts().isEmpty());  // no not-found box
    QVERIFY(WaitForPage(*form->Info, QStringLiteral("Torvane")));
    QVERIFY(form->Info->OnStartPage());

    // Its links are the window's commands: "open" asks for a file, and the
    // file goes to a run of its own.
    QFileDialog* dialog = form->OpenDialog();
    QCOMPARE(dialog, form->findChild<QFileDialog*>(QStringLiteral("OpenDialog")));
    QVERIFY(dialog);
    QVERIFY(dialog->nameFilters().contains(QStringLiteral("Все поддерживаемые (*.chm *.tvd)")));
    // Answered once it is up, by typing the name (selectFile leaves the
    // name box alone while it has the focus).
    QTimer answer;
    answer.setInterval(50);
    connect(&answer, &QTimer::timeout, dialog, [&] {
      if (QApplication::activeModalWidget() != dialog) return;
      auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      if (!name) return;
      name->setText(Fixture(QStringLiteral("cpu.chm")));
      static_cast<QDialog*>(dialog)->accept();
    });
    answer.start();
    QVERIFY(tvtest::ClickElement(*form->Info, QStringLiteral("open")));
    QVERIFY(tvtest::WaitUntil([&] { return !launched.empty(); }));
    QCOMPARE(launched.front(), (QStringList{QStringLiteral("--"), QFileInfo(Fixture(QStringLiteral("cpu.chm"))).absoluteFilePath()}));
  }

  void recentFilesOpenAndAreRemovable() {
    tvtest::WorkFolder work;
    std::vector<QStringList> launched;
    tv::MainFormOptions options;
    options.launch = [&](const QStringList& args) {
      launched.push_back(args);
      return true;
    };
    MessageCatcher messages;
    tv::TMainForm form(tvtest::ListCollator(), tvtest::TreeCollator(), options);
    for (int i = 0; i < 12; ++i) form.OpenInNewWindow(work.File(QStringLiteral("book%1.chm").arg(i)));
    form.OpenInNewWindow(work.File(QStringLiteral("book5.chm")));
    emit form.FileRecent->aboutToShow();
    QStringList shown;
    for (QAction* action : form.FileRecent->actions())
      if (!action->isSeparator() && !action->menu()) shown << QFileInfo(action->text()).fileName();
    QCOMPARE(shown, (QStringList{QStringLiteral("book5.chm"), QStringLiteral("book11.chm"), QStringLiteral("book10.chm"),
                                 QStringLiteral("book9.chm"), QStringLiteral("book8.chm"), QStringLiteral("book7.chm"),
                                 QStringLiteral("book6.chm"), QStringLiteral("book4.chm"), QStringLiteral("book3.chm"),
                                 QStringLiteral("book2.chm")}));
    launched.clear();
    form.FileRecent->actions().at(1)->trigger();
    QCOMPARE(launched, (std::vector<QStringList>{{QStringLiteral("--"), work.File(QStringLiteral("book11.chm"))}}));

    emit form.FileRecent->aboutToShow();
    QMenu* forget = nullptr;
    for (QAction* action : form.FileRecent->actions())
      if (action->menu()) forget = action->menu();
    QVERIFY(forget);
    // Opening it moved book11.chm up; now it goes.
    QCOMPARE(QFileInfo(forget->actions().at(0)->text()).fileName(), QStringLiteral("book11.chm"));
    forget->actions().at(0)->trigger();
    emit form.FileRecent->aboutToShow();
    QCOMPARE(QFileInfo(form.FileRecent->actions().at(0)->text()).fileName(), QStringLiteral("book5.chm"));
    QCOMPARE(tv::RecentFiles().Files().size(), 9);
    QCOMPARE(form.FileOpen->shortcut(), QKeySequence(QKeySequence::Open));
  }

 private:
  QTemporaryDir home_;
  QString start_;
};

TORVANE_GUI_TEST_MAIN(TestStart)
#include "tst_start.moc"
