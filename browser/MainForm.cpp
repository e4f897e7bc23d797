#include "MainForm.h"

#include <QApplication>
#include <QDockWidget>
#include <QDir>
#include <QEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <QVBoxLayout>
#include <set>
#include <string_view>

#include "BookAccess.h"
#include "Catalogue.h"
#include "Collation.h"
#include "ErrorBox.h"
#include "Fonts.h"
#include "Forms.h"
#include "ItsAddress.h"
#include "Outline.h"
#include "Placement.h"
#include "SearchIndex.h"
#include "SearchPanel.h"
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

constexpr char kCatalogueName[] = "Main.tvd";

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

}  // namespace

TMainForm::TMainForm(const Collator& listCollator, const Collator& treeCollator, Opener opener,
                     QWidget* parent)
    : QMainWindow(parent),
      IndexList(listCollator),
      VersionList(listCollator),
      treeCollator_(&treeCollator),
      opener_(std::move(opener)),
      access_(std::make_shared<const BookAccess>(QDir::currentPath(), [this] { return IndexBooks(); })),
      outline_(std::make_unique<Outline>()) {
  BuildControls();
  FormCreate();
}

TMainForm::~TMainForm() {
  hide();
  Search->Stop();
  ahead_.reset();  // before the tree and the index it reads
  FormDestroy();
}

const Outline& TMainForm::Tree() const { return *outline_; }

std::vector<QString> TMainForm::IndexBooks() const {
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
  Info = new TopicView(access_, opener_);
  Info->setObjectName(QStringLiteral("Info"));
  panes_ = new SplitPane(TreeView, Info, body);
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
  Guarded([this] { RestoreSearch(); });
}

void TMainForm::FormDestroy() {
  Guarded([this] { SaveSearch(); });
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

  try {
    Storage = Catalogue::Open(kCatalogueName);
  } catch (const StoreError&) {
    ShowInformation(QStringLiteral("File \"Main.tvd\" not found or corrupted"));
  }
  if (Storage) {
    {
      const ResetScope reset(*model_);
      sorted_ = false;
      LoadViewerCatalogue(*Storage, *outline_, IndexList);
    }
    LoadViewerList("Version", Storage->ReadStream("Version"), VersionList);
  }
  setWindowTitle(windowTitle() + QStringLiteral(" (Количество объектов: %1)").arg(IndexList.Size()));
  Info->Navigate(FromCp1251(kBlankPage));
}

void TMainForm::TreeViewChange(const QModelIndex& current, const QModelIndex& previous) {
  if (sorting_) return;
  Guarded([&] {
    // The indexes go stale when the sort moves rows; the node ids do not.
    const Outline::NodeId now = TreeModel::NodeOf(current);
    const Outline::NodeId before = TreeModel::NodeOf(previous);
    if (!sorted_) {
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
  Guarded([] {
    if (AddBaseForm) AddBaseForm->ShowModal();
  });
}

void TMainForm::N3Click() {
  Guarded([] {
    if (BasesForm) BasesForm->ShowModal();
  });
}

namespace {

// The search panel's own settings group; the window's placement values are
// not touched.
constexpr char kSearchGroup[] = "SearchPanel";
constexpr int kSearchWidth = 320;

}  // namespace

void TMainForm::BuildSearch() {
  SearchMenu = new QMenu(QStringLiteral("По&иск"), MainMenu);
  MainMenu->insertMenu(About, SearchMenu);
  SearchText = SearchMenu->addAction(QStringLiteral("Поиск по тексту"));
  SearchText->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F));
  SearchText->setShortcutContext(Qt::ApplicationShortcut);
  addAction(SearchText);

  SearchDock = new QDockWidget(QStringLiteral("Поиск по тексту"), this);
  SearchDock->setObjectName(QStringLiteral("SearchDock"));
  SearchDock->setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
  SearchDock->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable);
  Search = new SearchPanel(IndexList, QString::fromLatin1(kCatalogueName), SearchDock);
  Search->setObjectName(QStringLiteral("Search"));
  SearchDock->setWidget(Search);
  addDockWidget(Qt::LeftDockWidgetArea, SearchDock);
  SearchDock->hide();
  Search->onOpen = [this](const SearchHit& hit, const QString& word) { OpenSearchHit(hit, word); };
  Search->onClose = [this] { SearchDock->hide(); };
  connect(SearchDock, &QDockWidget::visibilityChanged, this, [this](bool visible) {
    if (visible) searchShown_ = true;
  });
  connect(SearchText, &QAction::triggered, this, [this] { SearchTextClick(); });
}

void TMainForm::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (shownOnce_) return;
  shownOnce_ = true;
  // After the first paint, so that this work never delays the start.
  QTimer::singleShot(0, this, [this] {
    Guarded([this] {
      if (!sorted_) ahead_ = std::make_unique<ViewerAhead>(*outline_, *treeCollator_, IndexList);
    });
    Guarded([this] { Search->StartIndexing(Storage != nullptr); });
  });
}

bool TMainForm::AheadDone() const noexcept {
  return !ahead_ || (ahead_->NamesDone() && ahead_->SortDone());
}

void TMainForm::FinishNames() {
  if (ahead_) ahead_->FinishNames();
}

void TMainForm::SearchTextClick() {
  Guarded([this] {
    SearchDock->show();
    SearchDock->raise();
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
    if (hit.node.empty()) return;
    const Outline::NodeId node =
        NodeNamed(*outline_, IndexList.collator(), ToCp1251(QString::fromStdString(hit.node)));
    if (node == Outline::kNone) return;
    SelectNode(model_->IndexOf(node));
    TreeView->scrollTo(model_->IndexOf(node));
  });
}

void TMainForm::RestoreSearch() {
  QSettings settings(QStringLiteral(TORVANE_COMPANY), QStringLiteral(TORVANE_PRODUCT));
  settings.beginGroup(QLatin1String(kSearchGroup));
  const int width = settings.value(QStringLiteral("Width"), kSearchWidth).toInt();
  resizeDocks({SearchDock}, {width > 50 ? width : kSearchWidth}, Qt::Horizontal);
  SearchDock->setVisible(settings.value(QStringLiteral("Visible"), false).toBool());
}

void TMainForm::SaveSearch() const {
  // Only what changed: a run that never opened the panel writes nothing.
  QSettings settings(QStringLiteral(TORVANE_COMPANY), QStringLiteral(TORVANE_PRODUCT));
  settings.beginGroup(QLatin1String(kSearchGroup));
  const bool visible = !SearchDock->isHidden();
  if (settings.value(QStringLiteral("Visible"), false).toBool() != visible)
    settings.setValue(QStringLiteral("Visible"), visible);
  if (searchShown_ && settings.value(QStringLiteral("Width"), kSearchWidth).toInt() != SearchDock->width())
    settings.setValue(QStringLiteral("Width"), SearchDock->width());
}

void TMainForm::AboutClick() {
  Guarded([] {
    if (AboutForm) AboutForm->ShowModal();
  });
}

}  // namespace tv
