#include "MainForm.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <exception>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

#include "BookAccess.h"
#include "Catalogue.h"
#include "Collation.h"
#include "ErrorBox.h"
#include "Find.h"
#include "Fonts.h"
#include "Forms.h"
#include "Outline.h"
#include "Placement.h"
#include "Splitter.h"
#include "StoreError.h"
#include "Text1251.h"
#include "TopicTree.h"
#include "TopicView.h"
#include "TreeModel.h"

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
  FormDestroy();
}

const Outline& TMainForm::Tree() const { return *outline_; }

std::vector<QString> TMainForm::IndexBooks() const {
  // Index values are "BOOK::/PATH" and the tree shows "ms-its:" and the
  // value, so the book is what comes before the first "::".
  std::set<std::string_view> books;
  for (const std::string& line : IndexList.Lines()) {
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string_view value = std::string_view(line).substr(eq + 1);
    const std::size_t sep = value.find("::");
    if (sep != std::string_view::npos) books.insert(value.substr(0, sep));
  }
  std::vector<QString> names;
  names.reserve(books.size());
  for (const std::string_view book : books) names.push_back(FromCp1251(book));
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
}

void TMainForm::FormDestroy() {
  Guarded([this] {
    if (!placementStore_) return;  // the restore never ran
    const std::unique_ptr<Placement> store = std::move(placementStore_);
    store->Save(*this);
  });
}

void TMainForm::LoadCatalogue() {
  IndexList.SetSorted(true);
  IndexList.SetDuplicates(Duplicates::Ignore);
  VersionList.SetSorted(true);
  VersionList.SetDuplicates(Duplicates::Ignore);

  try {
    Storage = Catalogue::Open(kCatalogueName);
  } catch (const StoreError&) {
    ShowInformation(QStringLiteral("File \"Main.tvd\" not found or corrupted"));
  }
  if (Storage) {
    std::string tree = Storage->ReadStream("Tree");
    // The index, the bigger job, parses on a second thread while the tree
    // loads. The streams are still read one after the other, and a failing
    // tree drops the index as if it had never been read.
    std::exception_ptr indexError;
    std::string indexBytes;
    try {
      indexBytes = Storage->ReadStream("Index");
    } catch (...) {
      indexError = std::current_exception();
    }
    TextList index(IndexList.collator());
    index.SetSorted(true);
    index.SetDuplicates(Duplicates::Ignore);
    std::exception_ptr treeError;
    {
      std::jthread worker;
      if (!indexError) {
        worker = std::jthread([&] {
          try {
            index.Load(indexBytes);
            std::string().swap(indexBytes);  // the lines hold it now
          } catch (...) {
            indexError = std::current_exception();
          }
        });
      }
      const ResetScope reset(*model_);
      sorted_ = false;
      try {
        LoadOutline(tree, *outline_);
      } catch (...) {
        treeError = std::current_exception();
      }
      std::string().swap(tree);
    }
    if (treeError) std::rethrow_exception(treeError);
    if (indexError) std::rethrow_exception(indexError);
    IndexList = std::move(index);
    Storage->ReadInto("Version", VersionList);
  }
  setWindowTitle(windowTitle() + QStringLiteral(" (Количество объектов: %1)").arg(IndexList.Count()));
  Info->Navigate(QStringLiteral("about:blank"));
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
        model_->Sort(*treeCollator_);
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
    const std::string value = IndexList.ValueOf(outline_->Text(TreeModel::NodeOf(selected.front())));
    Info->Navigate(value.empty() ? QStringLiteral("about:blank")
                                 : QStringLiteral("ms-its:") + FromCp1251(value));
  });
}

void TMainForm::editFindKeyPress(int key) {
  if (key == 13) btnFindClick();
}

void TMainForm::btnFindClick() {
  Guarded([this] {
    const std::string search = ToCp1251(editFind->text());
    const std::vector<Outline::NodeId>& order = outline_->DepthFirst();
    std::vector<std::string_view> texts;
    texts.reserve(order.size());
    for (const Outline::NodeId node : order) texts.push_back(outline_->Text(node));
    const FindChoice choice = FindBest(texts, search);
    const Outline::NodeId found = order[choice.index];
    SelectNode(model_->IndexOf(found));
    TreeView->scrollTo(model_->IndexOf(found));
    const QModelIndexList selected = TreeView->selectionModel()->selectedIndexes();
    const Outline::NodeId shown = selected.isEmpty() ? found : TreeModel::NodeOf(selected.front());
    Info->Navigate(QStringLiteral("ms-its:") + FromCp1251(IndexList.ValueOf(outline_->Text(shown))));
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

void TMainForm::AboutClick() {
  Guarded([] {
    if (AboutForm) AboutForm->ShowModal();
  });
}

}  // namespace tv
