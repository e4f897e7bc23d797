#include "MainForm.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QProcess>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <set>
#include <string_view>

#include "BookAccess.h"
#include "BookmarksPanel.h"
#include "Catalogue.h"
#include "Collation.h"
#include "ErrorBox.h"
#include "FindBar.h"
#include "Fonts.h"
#include "Forms.h"
#include "IndexPanel.h"
#include "ItsAddress.h"
#include "Outline.h"
#include "PagePrint.h"
#include "Placement.h"
#include "RecentFiles.h"
#include "SearchIndex.h"
#include "SearchPanel.h"
#include "Sidebar.h"
#include "Splitter.h"
#include "StoreError.h"
#include "Text1251.h"
#include "TopicTree.h"
#include "TopicView.h"
#include "TreeModel.h"
#include "VersionInfo.h"
#include "ViewerCatalogue.h"

namespace tv {
namespace {

// Ends a model reset however the loading in between ends.
class ResetScope final {
 public:
  explicit ResetScope(TreeModel& model) : model_(model) { model_.BeginReset(); }
  ~ResetScope() { model_.EndReset(); }
  ResetScope(const ResetScope&) = delete;
  ResetScope& operator=(const ResetScope&) = delete;

 private:
  TreeModel& model_;
};

// How a catalogue's tree compares with the one shown before it. Node ids
// are the lines' order, which a sort of the siblings keeps.
enum class TreeMatch { Other, Shape, Same };

TreeMatch CompareTrees(const Outline& shown, const Outline& now) {
  if (shown.Size() != now.Size()) return TreeMatch::Other;
  bool same = true;
  for (Outline::NodeId n = 0; n < shown.Size(); ++n) {
    if (shown.Parent(n) != now.Parent(n)) return TreeMatch::Other;
    if (same && shown.Text(n) != now.Text(n)) same = false;
  }
  return same ? TreeMatch::Same : TreeMatch::Shape;
}

}  // namespace

TMainForm::TMainForm(const Collator& listCollator, const Collator& treeCollator, Opener opener,
                     QWidget* parent)
    : TMainForm(listCollator, treeCollator, MainFormOptions{}, std::move(opener), parent) {}

TMainForm::TMainForm(const Collator& listCollator, const Collator& treeCollator, MainFormOptions options,
                     Opener opener, QWidget* parent)
    : QMainWindow(parent),
      IndexList(listCollator),
      VersionList(listCollator),
      options_(std::move(options)),
      recent_(std::make_unique<RecentFiles>()),
      treeCollator_(&treeCollator),
      opener_(std::move(opener)),
      access_(std::make_shared<const BookAccess>(
          QDir::currentPath(), [this] { return IndexBooks(); }, !options_.reading)),
      outline_(std::make_unique<Outline>()) {
  if (!options_.launch) {
    options_.launch = [](const QStringList& args) {
      return QProcess::startDetached(QCoreApplication::applicationFilePath(), args);
    };
  }
  BuildControls();
  FormCreate();
}

TMainForm::~TMainForm() {
  // The page says its address changed while it is destroyed, after the tree.
  disconnect(Info, nullptr, this, nullptr);
  hide();
  Search->Stop();
  ahead_.reset();  // before the tree and the index it reads
  FormDestroy();
}

const Outline& TMainForm::Tree() const { return *outline_; }

std::vector<QString> TMainForm::IndexBooks() const {
  if (!options_.books.isEmpty()) return {options_.books.begin(), options_.books.end()};
  std::set<std::string> books;
  for (const std::string_view line : IndexList.Lines()) {
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    if (const auto address = ParseIndexValueAddress(line.substr(eq + 1))) books.insert(address->book);
  }
  std::vector<QString> names;
  names.reserve(books.size());
  for (const std::string& book : books) names.push_back(FromCp1251(book));
  return names;
}

int TMainForm::TreeWidth() const { return panes_->LeftWidth(); }

void TMainForm::SetTreeWidth(int width) { panes_->SetLeftWidth(width); }

void TMainForm::BuildControls() {
  setWindowTitle(QStringLiteral("Torvane"));
  setFont(PixelFont("MS Sans Serif", 11));
  setGeometry(24, -1, 757, 564);

  // The view first, and a deferred window's page on its way at once: the
  // browser's processes start it while the rest of the window is made.
  Info = new TopicView(access_, opener_);
  Info->setObjectName(QStringLiteral("Info"));
  if (options_.deferred && !options_.home.isEmpty()) {
    homePending_ = true;
    connect(Info, &QWebEngineView::loadFinished, this, [this] {
      homePending_ = false;
      emit HomeShown();
    }, Qt::SingleShotConnection);
    Info->Navigate(options_.home);
  }

  auto* body = new QWidget(this);
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  ToolPanel = new QWidget(body);
  ToolPanel->setObjectName(QStringLiteral("ToolPanel"));
  ToolPanel->setFixedHeight(41);
  ToolPanel->setFont(PixelFont("Tahoma", 19, true, true));
  column->addWidget(ToolPanel);

  MainMenu = menuBar();
  F = MainMenu->addMenu(QStringLiteral("&Файл"));
  F1 = F->addAction(QStringLiteral("Выход"));

  TreeView = new TopicTree;
  TreeView->setObjectName(QStringLiteral("TreeView"));
  TreeView->setAccessibleName(QStringLiteral("Содержание"));
  Search = new SearchPanel(IndexList, options_.catalogue);
  Search->setObjectName(QStringLiteral("Search"));
  Index = new IndexPanel(IndexList, QDir::currentPath());
  Index->setObjectName(QStringLiteral("Index"));
  Marks = new BookmarksPanel(options_.catalogue);
  Marks->setObjectName(QStringLiteral("Marks"));
  SideBar = new Sidebar(TreeView, Index, Search, Marks);
  auto* page = new QWidget;
  auto* pageColumn = new QVBoxLayout(page);
  pageColumn->setContentsMargins(0, 0, 0, 0);
  pageColumn->setSpacing(0);
  pageColumn->addWidget(Info, 1);
  PageFind = new FindBar(*Info, page);
  pageColumn->addWidget(PageFind);
  panes_ = new SplitPane(SideBar, page, body);
  Splitter = panes_->handle();
  Splitter->setObjectName(QStringLiteral("Splitter"));
  panes_->SetLeftWidth(289);
  column->addWidget(panes_, 1);

  const QFont findFont = PixelFont("Times New Roman", 15, true);
  editFind = new QLineEdit(ToolPanel);
  editFind->setObjectName(QStringLiteral("editFind"));
  editFind->setFont(findFont);
  editFind->setGeometry(16, 8, 161, 25);
  btnFind = new QPushButton(QStringLiteral("Найти"), ToolPanel);
  btnFind->setObjectName(QStringLiteral("btnFind"));
  btnFind->setFont(findFont);
  btnFind->setGeometry(184, 8, 57, 25);
  btnFind->setAutoDefault(false);

  N1 = MainMenu->addMenu(QStringLiteral("&Базы"));
  N2 = N1->addAction(QStringLiteral("&Добавить базу"));
  N3 = N1->addAction(QStringLiteral("&Установленные базы"));
  About = MainMenu->addAction(QStringLiteral("?"));
  BuildSearch();
  BuildReader();
  BuildOpen();

  setCentralWidget(body);
  setTabOrder(editFind, btnFind);
  setTabOrder(btnFind, TreeView);
  editFind->setFocus();

  model_ = new TreeModel(*outline_, this);
  TreeView->setModel(model_);

  connect(F1, &QAction::triggered, this, [this] { F1Click(); });
  connect(N2, &QAction::triggered, this, [this] { N2Click(); });
  connect(N3, &QAction::triggered, this, [this] { N3Click(); });
  connect(About, &QAction::triggered, this, [this] { AboutClick(); });
  connect(btnFind, &QPushButton::clicked, this, [this] { btnFindClick(); });
  editFind->installEventFilter(this);
  connect(TreeView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this](const QItemSelection& selected, const QItemSelection& deselected) {
            const QModelIndexList now = selected.indexes();
            if (now.isEmpty()) return;
            const QModelIndexList before = deselected.indexes();
            TreeViewChange(now.front(), before.isEmpty() ? QModelIndex() : before.front());
          });
  connect(TreeView, &TopicTree::Clicked, this, [this] { TreeViewClick(); });
  connect(Info, &TopicView::StartCommand, this, [this](const QString& name) { StartCommand(name); });
  connect(TreeView, &TopicTree::EnterPressed, this, [this] { TreeViewClick(); });
  // Queued: the view takes its new address from the same signal.
  connect(Info, &QWebEngineView::urlChanged, this, [this] { FollowPage(); }, Qt::QueuedConnection);
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == editFind && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) editFindKeyPress(13);
  }
  return QMainWindow::eventFilter(watched, event);  // the key goes on to the box
}

void TMainForm::FormCreate() {
  Guarded([this] {
    LoadCatalogue();
    placementStore_ = std::make_unique<Placement>();
    placementStore_->Restore(*this);
  });
  Guarded([this] { RestoreReader(); });
}

void TMainForm::FormDestroy() {
  Guarded([this] { SaveReader(); });
  Guarded([this] {
    if (!placementStore_) return;  // the restore never ran
    const std::unique_ptr<Placement> store = std::move(placementStore_);
    store->Save(*this);
  });
}

void TMainForm::LoadCatalogue() {
  // Empty until loaded, but in the viewer's mode from the start.
  LoadViewerList("Index", {}, IndexList);
  LoadViewerList("Version", {}, VersionList);

  if (options_.deferred) {
    setWindowTitle(options_.caption);
    return;  // the page loads while the catalogue is read (BuildControls)
  }
  const std::string path = QFile::encodeName(options_.catalogue).toStdString();
  try {
    if (options_.reading) {
      // Read whole and not locked: other windows may read the same books.
      QFile file(options_.catalogue);
      if (!file.open(QIODevice::ReadOnly))
        throw StoreError(StoreError::Kind::MissingFile, "Cannot open \"" + path + "\"");
      Storage = Catalogue::OpenBytes(file.readAll().toStdString(), path);
    } else {
      Storage = Catalogue::Open(path);
    }
  } catch (const StoreError&) {
    ShowInformation(QStringLiteral("File \"%1\" not found or corrupted").arg(QFileInfo(options_.catalogue).fileName()));
  }
  if (Storage) {
    {
      const ResetScope reset(*model_);
      sorted_ = false;
      LoadViewerCatalogue(*Storage, *outline_, IndexList);
    }
    LoadViewerList("Version", Storage->ReadStream("Version"), VersionList);
  }
  ready_ = true;
  ShowCatalogue();
}

void TMainForm::ShowCatalogue() {
  setWindowTitle(options_.caption + QStringLiteral(" (Количество объектов: %1)").arg(IndexList.Size()));
  if (options_.deferred && !options_.home.isEmpty()) return;  // shown already
  if (firstShown_) return;
  firstShown_ = true;
  if (options_.startPage && Storage && outline_->Empty()) {
    Info->ShowStartPage();
  } else if (!options_.home.isEmpty()) {
    Info->Navigate(options_.home);
  } else if (options_.reading && !outline_->Empty()) {
    Info->Navigate(FromCp1251(ClickAddress(IndexList, outline_->Text(outline_->DepthFirst().front()))));
  } else {
    Info->Navigate(FromCp1251(kBlankPage));
  }
}

void TMainForm::AfterHome(const std::function<void()>& then) {
  if (homePending_)
    connect(this, &TMainForm::HomeShown, this, then, Qt::SingleShotConnection);
  else
    then();
}

void TMainForm::AdoptContents(ViewerLoad load) {
  if (ready_ || treeIn_) return;
  Guarded([&] {
    {
      const ResetScope reset(*model_);
      sorted_ = false;
      *outline_ = std::move(load.outline);
      IndexList = std::move(load.index);
    }
    VersionList = std::move(load.version);
    treeIn_ = true;
    Index->Reload();
    topicNodes_.reset();
    ShowCatalogue();
  });
  // The node of the page shown first waits for that page, as in
  // AdoptCatalogue; the work ahead waits for the keywords, which change
  // the index it reads.
  AfterHome([this] {
    if (!options_.home.isEmpty()) FollowPage();
  });
  emit ContentsAdopted();
}

void TMainForm::AdoptCatalogue(ViewerLoad load) {
  if (ready_) return;
  const bool treeWasIn = treeIn_;
  const TreeMatch match = treeIn_ ? CompareTrees(*outline_, load.outline) : TreeMatch::Other;
  Guarded([&] {
    if (match == TreeMatch::Same) {
      IndexList = std::move(load.index);  // the tree stays as the user left it
    } else {
      // The preview's shape with some texts changed (a folder took its
      // keyword's page, so other nodes were renamed): the same nodes stay
      // open and selected.
      std::vector<Outline::NodeId> open;
      Outline::NodeId current = Outline::kNone;
      const bool wasSorted = sorted_;
      const int scrolled = TreeView->verticalScrollBar()->value();
      if (match == TreeMatch::Shape) {
        for (Outline::NodeId n = 0; n < outline_->Size(); ++n)
          if (outline_->ChildCount(n) > 0 && TreeView->isExpanded(model_->IndexOf(n))) open.push_back(n);
        const QModelIndexList selected = TreeView->selectionModel()->selectedIndexes();
        if (!selected.isEmpty()) current = TreeModel::NodeOf(selected.front());
      }
      {
        const ResetScope reset(*model_);
        sorted_ = false;
        *outline_ = std::move(load.outline);
        IndexList = std::move(load.index);
      }
      if (match == TreeMatch::Shape) {
        if (wasSorted) EnsureSorted();
        for (const Outline::NodeId n : open) TreeView->expand(model_->IndexOf(n));
        if (current != Outline::kNone) {
          sorting_ = true;  // not a change of the user's: no folding
          SelectNode(model_->IndexOf(current));
          sorting_ = false;
        }
        TreeView->verticalScrollBar()->setValue(scrolled);
      }
    }
    VersionList = std::move(load.version);
    Storage = std::move(load.storage);
    ready_ = true;
    Index->Reload();
    topicNodes_.reset();
    ShowCatalogue();
  });
  // The work ahead, the search and the node of the page shown first wait
  // for that page: a page still loading gets this thread to itself.
  AfterHome([this] {
    if (shownOnce_) StartAhead();
    if (!options_.home.isEmpty()) FollowPage();
  });
  if (!treeWasIn) emit ContentsAdopted();
  emit CatalogueAdopted();
}

void TMainForm::TreeViewChange(const QModelIndex& current, const QModelIndex& previous) {
  if (sorting_) return;
  Guarded([&] {
    // The indexes go stale when the sort moves rows; the node ids do not.
    const Outline::NodeId now = TreeModel::NodeOf(current);
    const Outline::NodeId before = TreeModel::NodeOf(previous);
    EnsureSorted();
    // Single expand: the branch left behind folds up to where it meets the
    // path of the new node, which opens.
    const Outline& tree = *outline_;
    auto isAncestorOrSelf = [&](Outline::NodeId node) {
      for (Outline::NodeId up = now; up != Outline::kNone; up = tree.Parent(up))
        if (up == node) return true;
      return false;
    };
    for (Outline::NodeId up = before; up != Outline::kNone; up = tree.Parent(up)) {
      if (isAncestorOrSelf(up)) break;
      if (tree.ChildCount(up) > 0) TreeView->collapse(model_->IndexOf(up));
    }
    if (now != Outline::kNone && tree.ChildCount(now) > 0) TreeView->expand(model_->IndexOf(now));
  });
}

void TMainForm::EnsureSorted() {
  if (sorted_) return;
  sorting_ = true;
  try {
    model_->Sort(*treeCollator_, ahead_ ? ahead_->TakeSort() : Outline::SortPlan{});
  } catch (...) {
    sorting_ = false;
    throw;
  }
  sorting_ = false;
  // Only this sort reorders the outline, so the tree stays in order.
  sorted_ = true;
}

void TMainForm::TreeViewClick() {
  Guarded([this] {
    const QModelIndexList selected = TreeView->selectionModel()->selectedIndexes();
    if (selected.isEmpty()) return;
    FinishNames();
    Info->Navigate(
        FromCp1251(ClickAddress(IndexList, outline_->Text(TreeModel::NodeOf(selected.front())))));
  });
}

void TMainForm::editFindKeyPress(int key) {
  if (key == 13) btnFindClick();
}

void TMainForm::btnFindClick() {
  Guarded([this] {
    const Outline::NodeId found = FindNode(*outline_, ToCp1251(editFind->text())).node;
    SelectNode(model_->IndexOf(found));
    TreeView->scrollTo(model_->IndexOf(found));
    const QModelIndexList selected = TreeView->selectionModel()->selectedIndexes();
    const Outline::NodeId shown = selected.isEmpty() ? found : TreeModel::NodeOf(selected.front());
    FinishNames();
    Info->Navigate(FromCp1251(FindAddress(IndexList, outline_->Text(shown))));
  });
}

void TMainForm::SelectNode(const QModelIndex& index) {
  TreeView->selectionModel()->setCurrentIndex(
      index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void TMainForm::F1Click() {
  Guarded([] { QApplication::quit(); });
}

void TMainForm::N2Click() {
  Guarded([this] {
    if (!AddBaseForm) emit FormsWanted();
    if (AddBaseForm) AddBaseForm->ShowModal();
  });
}

void TMainForm::N3Click() {
  Guarded([this] {
    if (!BasesForm) emit FormsWanted();
    if (BasesForm) BasesForm->ShowModal();
  });
}

namespace {

// The page's zoom, apart from the window's placement values.
constexpr char kViewGroup[] = "View";
constexpr char kZoom[] = "Zoom";

}  // namespace

void TMainForm::BuildSearch() {
  SearchMenu = new QMenu(QStringLiteral("По&иск"), MainMenu);
  MainMenu->insertMenu(About, SearchMenu);
  SearchText = SearchMenu->addAction(QStringLiteral("Поиск по тексту"));
  SearchText->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F));
  SearchText->setShortcutContext(Qt::ApplicationShortcut);
  addAction(SearchText);

  SideBar->SetTabAction(Sidebar::Search, SearchText);
  Search->onOpen = [this](const SearchHit& hit, const QString& word) { OpenSearchHit(hit, word); };
  Search->onClose = [this] { SideBar->Open(Sidebar::Contents); };
  connect(SearchText, &QAction::triggered, this, [this] { SearchTextClick(); });
}

void TMainForm::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (shownOnce_) return;
  shownOnce_ = true;
  // After the first paint, so that this work never delays the start.
  QTimer::singleShot(0, this, [this] {
    if (ready_) StartAhead();
  });
}

void TMainForm::StartAhead() {
  Guarded([this] {
    if (!sorted_ && !ahead_) ahead_ = std::make_unique<ViewerAhead>(*outline_, *treeCollator_, IndexList);
  });
  Guarded([this] { Search->StartIndexing(Storage != nullptr); });
}

bool TMainForm::AheadDone() const noexcept {
  return !ahead_ || (ahead_->NamesDone() && ahead_->SortDone() && ahead_->NodesDone());
}

void TMainForm::FinishNames() {
  if (ahead_) ahead_->FinishNames();
}

void TMainForm::SearchTextClick() {
  Guarded([this] {
    SideBar->Open(Sidebar::Search);
    Search->editSearch->setFocus();
    Search->editSearch->selectAll();
  });
}

void TMainForm::OpenSearchHit(const SearchHit& hit, const QString& word) {
  Guarded([&] {
    if (!word.isEmpty()) {
      connect(Info, &QWebEngineView::loadFinished, Info,
              [view = Info, word](bool ok) { if (ok) view->findText(word); }, Qt::SingleShotConnection);
    }
    Info->Navigate(QString::fromStdString(hit.address));
    highlightPage_ = word.isEmpty() ? QString() : Info->address();
    if (hit.node.empty()) return;
    const Outline::NodeId node =
        NodeNamed(*outline_, IndexList.collator(), ToCp1251(QString::fromStdString(hit.node)));
    if (node == Outline::kNone) return;
    SelectNode(model_->IndexOf(node));
    TreeView->scrollTo(model_->IndexOf(node));
  });
}

namespace {

const QString kSupported = QStringLiteral("Все поддерживаемые (*.chm *.tvd)");

}  // namespace

void TMainForm::BuildOpen() {
  FileOpen = new QAction(QStringLiteral("&Открыть…"), this);
  FileOpen->setShortcut(QKeySequence::Open);
  FileRecent = new QMenu(QStringLiteral("&Недавние"), this);
  // At the top of the menu, before what the reader put there.
  QAction* first = F->actions().front();
  F->insertAction(first, FileOpen);
  F->insertMenu(first, FileRecent);
  if (first != F1) F->insertSeparator(first);
  connect(FileOpen, &QAction::triggered, this, [this] { FileOpenClick(); });
  // Made afresh each time it opens, never from one of its own actions,
  // which the rebuild deletes.
  connect(FileRecent, &QMenu::aboutToShow, this, [this] { FillRecent(); });
}

QFileDialog* TMainForm::OpenDialog() {
  if (openDialog_) return openDialog_;
  openDialog_ = new QFileDialog(this, QStringLiteral("Открыть"));
  openDialog_->setObjectName(QStringLiteral("OpenDialog"));
  openDialog_->setOption(QFileDialog::DontUseNativeDialog);
  openDialog_->setFileMode(QFileDialog::ExistingFile);
  openDialog_->setAcceptMode(QFileDialog::AcceptOpen);
  openDialog_->setNameFilters({kSupported, QStringLiteral("Справка CHM (*.chm)"),
                               QStringLiteral("База Torvane (*.tvd)"), QStringLiteral("Все файлы (*)")});
  return openDialog_;
}

void TMainForm::FillRecent() {
  FileRecent->clear();
  const QStringList files = recent_->Files();
  if (files.isEmpty()) FileRecent->addAction(QStringLiteral("(пусто)"))->setEnabled(false);
  for (const QString& file : files) {
    QAction* open = FileRecent->addAction(file);
    connect(open, &QAction::triggered, this, [this, file] { Guarded([&] { OpenInNewWindow(file); }); });
  }
  if (files.isEmpty()) return;
  FileRecent->addSeparator();
  QMenu* forget = FileRecent->addMenu(QStringLiteral("&Убрать из списка"));
  for (const QString& file : files) {
    QAction* remove = forget->addAction(file);
    connect(remove, &QAction::triggered, this, [this, file] { recent_->Remove(file); });
  }
}

void TMainForm::FileOpenClick() {
  Guarded([this] {
    const QString folder = recent_->Folder();
    OpenDialog()->setDirectory(folder.isEmpty() || !QFileInfo(folder).isDir() ? QDir::currentPath() : folder);
    const QString filter = recent_->Filter();
    openDialog_->selectNameFilter(filter.isEmpty() ? kSupported : filter);
    if (openDialog_->exec() != QDialog::Accepted) return;
    recent_->SetDialog(openDialog_->directory().absolutePath(), openDialog_->selectedNameFilter());
    const QStringList files = openDialog_->selectedFiles();
    if (!files.isEmpty()) OpenInNewWindow(files.front());
  });
}

void TMainForm::OpenInNewWindow(const QString& path) {
  // A run never reloads its catalogue, so each file gets a run of its own.
  const QString absolute = QFileInfo(path).absoluteFilePath();
  if (!options_.launch({QStringLiteral("--"), absolute}))
    throw std::runtime_error("Не удаётся запустить Torvane для «" + absolute.toStdString() + "»");
  recent_->Add(absolute);
}

void TMainForm::StartCommand(const QString& name) {
  if (name == QLatin1String("open"))
    FileOpenClick();
  else if (name == QLatin1String("add-pack") || name == QLatin1String("add-books"))
    N2Click();
}

void TMainForm::AboutClick() {
  Guarded([this] {
    if (!AboutForm) emit FormsWanted();
    if (AboutForm) AboutForm->ShowModal();
  });
}

namespace {

constexpr double kZoomStep = 1.1;
constexpr double kMinZoom = 0.25;
constexpr double kMaxZoom = 5.0;

QAction* AddCommand(QWidget& window, QMenu& menu, const QString& text, const QList<QKeySequence>& keys) {
  QAction* action = menu.addAction(text);
  action->setShortcuts(keys);
  action->setShortcutContext(Qt::WindowShortcut);
  window.addAction(action);
  return action;
}

}  // namespace

void TMainForm::BuildReader() {
  Printing = new PagePrint(*Info, this);
  F->insertSeparator(F1);
  FilePrint = new QAction(QStringLiteral("&Печать…"), this);
  FilePrint->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
  FilePdf = new QAction(QStringLiteral("Сохранить как &PDF…"), this);
  F->insertAction(F->actions().front(), FilePrint);
  F->insertAction(F->actions().at(1), FilePdf);
  addAction(FilePrint);
  addAction(FilePdf);
  connect(FilePrint, &QAction::triggered, this, [this] { Guarded([this] { Printing->PrintWithPreview(); }); });
  connect(FilePdf, &QAction::triggered, this, [this] { Guarded([this] { Printing->AskAndSavePdf(); }); });

  SearchMenu->addSeparator();
  FindInPage = AddCommand(*this, *SearchMenu, QStringLiteral("Найти на &странице…"), {QKeySequence(Qt::CTRL | Qt::Key_F)});
  FindNext = AddCommand(*this, *SearchMenu, QStringLiteral("Найти &далее"), {QKeySequence(Qt::Key_F3)});
  FindPrevious = AddCommand(*this, *SearchMenu, QStringLiteral("Найти &ранее"), {QKeySequence(Qt::SHIFT | Qt::Key_F3)});
  connect(FindInPage, &QAction::triggered, this, [this] { PageFind->Open(); });
  connect(FindNext, &QAction::triggered, this, [this] {
    if (PageFind->isHidden()) PageFind->Open();
    PageFind->Find(false);
  });
  connect(FindPrevious, &QAction::triggered, this, [this] {
    if (PageFind->isHidden()) PageFind->Open();
    PageFind->Find(true);
  });

  ViewMenu = new QMenu(QStringLiteral("&Вид"), MainMenu);
  MainMenu->insertMenu(About, ViewMenu);
  for (const Sidebar::Tab tab : {Sidebar::Contents, Sidebar::Index, Sidebar::Search, Sidebar::Bookmarks}) {
    QAction* action = SideBar->TabAction(tab);
    if (tab == Sidebar::Search) {
      ViewMenu->addAction(action);
      continue;
    }
    ViewMenu->addAction(action);
    addAction(action);
  }
  ViewMenu->addSeparator();
  ZoomIn = AddCommand(*this, *ViewMenu, QStringLiteral("&Крупнее"),
                      {QKeySequence(Qt::CTRL | Qt::Key_Equal), QKeySequence(Qt::CTRL | Qt::Key_Plus)});
  ZoomOut = AddCommand(*this, *ViewMenu, QStringLiteral("&Мельче"), {QKeySequence(Qt::CTRL | Qt::Key_Minus)});
  ZoomReset = AddCommand(*this, *ViewMenu, QStringLiteral("&Обычный размер"), {QKeySequence(Qt::CTRL | Qt::Key_0)});
  ViewMenu->addSeparator();
  GoBack = AddCommand(*this, *ViewMenu, QStringLiteral("&Назад"), {QKeySequence(Qt::ALT | Qt::Key_Left)});
  GoForward = AddCommand(*this, *ViewMenu, QStringLiteral("В&перёд"), {QKeySequence(Qt::ALT | Qt::Key_Right)});
  ViewMenu->addSeparator();
  AddBookmark = AddCommand(*this, *ViewMenu, QStringLiteral("&Добавить закладку"), {QKeySequence(Qt::CTRL | Qt::Key_D)});
  connect(ZoomIn, &QAction::triggered, this, [this] { SetZoom(Info->zoomFactor() * kZoomStep); });
  connect(ZoomOut, &QAction::triggered, this, [this] { SetZoom(Info->zoomFactor() / kZoomStep); });
  connect(ZoomReset, &QAction::triggered, this, [this] { SetZoom(1.0); });
  connect(GoBack, &QAction::triggered, this, [this] { Info->back(); });
  connect(GoForward, &QAction::triggered, this, [this] { Info->forward(); });
  connect(AddBookmark, &QAction::triggered, this, [this] {
    Guarded([this] {
      const QString address = Info->address();
      if (!address.startsWith(QLatin1String("ms-its:"), Qt::CaseInsensitive)) return;
      const QString title = Info->title();
      // Without a <title> the browser gives its address.
      Marks->Add(title.isEmpty() || title.contains(QLatin1String("://")) ? address : title, address);
    });
  });
  // Each book is an origin of its own, and the browser keeps a zoom per
  // origin: the user's zoom goes with every page.
  // Ctrl+wheel zooms in the view itself: the zoom the page had when the
  // user left it is the one to keep.
  connect(Info, &QWebEngineView::loadStarted, this, [this] { zoom_ = Info->zoomFactor(); });
  connect(Info, &QWebEngineView::loadFinished, this, [this] {
    if (!qFuzzyCompare(Info->zoomFactor(), zoom_)) Info->setZoomFactor(zoom_);
  });

  Index->onOpen = [this](const QString& address) { Guarded([&] { Info->Navigate(address); }); };
  Marks->onOpen = [this](const QString& address) { Guarded([&] { Info->Navigate(address); }); };
}

void TMainForm::SetZoom(double factor) {
  zoom_ = std::clamp(factor, kMinZoom, kMaxZoom);
  if (std::abs(zoom_ - 1.0) < 0.01) zoom_ = 1.0;
  Info->setZoomFactor(zoom_);
}

void TMainForm::RestoreReader() {
  SideBar->Restore();
  QSettings settings(QStringLiteral(TORVANE_COMPANY), QStringLiteral(TORVANE_PRODUCT));
  settings.beginGroup(QLatin1String(kViewGroup));
  if (settings.contains(QLatin1String(kZoom))) SetZoom(settings.value(QLatin1String(kZoom)).toDouble());
}

void TMainForm::SaveReader() const {
  // Only what changed: a run that never used these writes nothing.
  SideBar->Save();
  QSettings settings(QStringLiteral(TORVANE_COMPANY), QStringLiteral(TORVANE_PRODUCT));
  settings.beginGroup(QLatin1String(kViewGroup));
  const double zoom = Info->zoomFactor();
  if (!qFuzzyCompare(settings.value(QLatin1String(kZoom), 1.0).toDouble(), zoom))
    settings.setValue(QLatin1String(kZoom), zoom);
}

void TMainForm::FollowPage() {
  Guarded([this] {
    const QString address = Info->address();
    if (!highlightPage_.isEmpty() && PageKey(ToCp1251(address)) != PageKey(ToCp1251(highlightPage_))) {
      // The user went on from the page a search hit highlighted.
      highlightPage_.clear();
      Info->findText(QString());
    }
    if (!address.startsWith(QLatin1String("ms-its:"), Qt::CaseInsensitive) || outline_->Empty()) return;
    const std::string page = ToCp1251(address);
    const QModelIndexList selected = TreeView->selectionModel()->selectedIndexes();
    const Outline::NodeId current = selected.isEmpty() ? Outline::kNone : TreeModel::NodeOf(selected.front());
    // A click shows its own node's page: no map needed for that.
    if (current != Outline::kNone) {
      FinishNames();
      if (ShowsPage(IndexList, outline_->Text(current), page)) return;
    }
    // Made ahead (waited for when the follow comes first); the map holds
    // for any sibling order.
    if (!topicNodes_ && ahead_) topicNodes_ = ahead_->TakeNodes();
    if (!topicNodes_) {
      FinishNames();
      topicNodes_ = std::make_unique<TopicNodes>(*outline_, IndexList);
    }
    if (topicNodes_->NodeFor(page, Outline::kNone) == Outline::kNone) return;  // no node: nothing moves
    // The first node is the first in the order the tree shows once a node
    // is selected, so the sort the selection would make comes first.
    EnsureSorted();
    const Outline::NodeId node = topicNodes_->NodeFor(page, current);
    if (node == Outline::kNone || node == current) return;
    SelectNode(model_->IndexOf(node));
    TreeView->scrollTo(model_->IndexOf(node));
  });
}

}  // namespace tv
