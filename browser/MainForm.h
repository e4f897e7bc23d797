#pragma once
// The main window: the tool panel with the find box, the topic tree on the
// left, the topic view on the right and the menu. It owns the open main
// catalogue and the index and version lists for the whole run; the other
// windows reach them through this object. Creating the window loads the
// catalogue from "Main.tvd" in the working directory and restores the
// placement; destroying it saves the placement.
#include <QMainWindow>
#include <QStringList>
#include <functional>
#include <memory>

#include "Opener.h"
#include "TextList.h"

class QAction;
class QFileDialog;
class QLineEdit;
class QMenu;
class QMenuBar;
class QModelIndex;
class QPushButton;

namespace tv {

class BookAccess;
class BookmarksPanel;
class Catalogue;
class Collator;
struct ViewerLoad;
class FindBar;
class IndexPanel;
class Outline;
class PagePrint;
class Placement;
class SearchPanel;
struct SearchHit;
class Sidebar;
class SplitPane;
class SplitterHandle;
class TopicNodes;
class TopicView;
class TreeModel;
class TopicTree;
class ViewerAhead;

class RecentFiles;

// What a run shows; the defaults are the catalogue "Main.tvd" in the working
// folder, as a start with no arguments has it.
struct MainFormOptions {
  // The catalogue file, relative to the working folder or absolute.
  QString catalogue = QStringLiteral("Main.tvd");
  // A catalogue made for books opened for reading: read without taking its
  // lock (several windows may read the same books), and its pages reach only
  // their own book and the books it names.
  bool reading = false;
  // The caption before the count of index entries.
  QString caption = QStringLiteral("Torvane");
  // An empty catalogue shows the start page rather than the blank one.
  bool startPage = false;
  // The address shown first in place of the blank page (a book's default
  // topic); empty: the blank page, or with reading, the first node's page.
  QString home;
  // Starts "torvane ARGS" as a process of its own (Файл → Открыть);
  // default: this program, detached, the arguments as a list.
  std::function<bool(const QStringList& args)> launch;
  // The catalogue is read elsewhere and handed over with AdoptCatalogue:
  // till then the tree is empty and the view already shows home.
  bool deferred = false;
  // The book names (as the catalogue names them) pages may reach; empty:
  // those the Index names.
  QStringList books;
};

class TMainForm final : public QMainWindow {
  Q_OBJECT
 public:
  // listCollator orders the index and version lists (case ignored),
  // treeCollator the tree's siblings (case respected); both must outlive
  // the window. opener receives the web and mail links the user clicks in
  // a page.
  TMainForm(const Collator& listCollator, const Collator& treeCollator,
            Opener opener = DesktopOpener(), QWidget* parent = nullptr);
  TMainForm(const Collator& listCollator, const Collator& treeCollator, MainFormOptions options,
            Opener opener = DesktopOpener(), QWidget* parent = nullptr);
  ~TMainForm() override;

  // Controls, in their declaration order.
  QWidget* ToolPanel = nullptr;
  QMenuBar* MainMenu = nullptr;
  QMenu* F = nullptr;            // "&Файл"
  QAction* F1 = nullptr;         // "Выход"
  QAction* FileOpen = nullptr;   // "&Открыть…", Ctrl+O: a book or catalogue in a window of its own
  QMenu* FileRecent = nullptr;   // "&Недавние": the last ten opened, each removable
  SplitterHandle* Splitter = nullptr;
  TopicTree* TreeView = nullptr;
  TopicView* Info = nullptr;
  QLineEdit* editFind = nullptr;
  QPushButton* btnFind = nullptr;
  QAction* About = nullptr;      // "?"
  QMenu* N1 = nullptr;           // "&Базы"
  QAction* N2 = nullptr;         // "&Добавить базу"
  QAction* N3 = nullptr;         // "&Установленные базы"
  // The full-text search: the menu between "Базы" and "?", its item, and
  // the panel in the sidebar's «Поиск» tab.
  QMenu* SearchMenu = nullptr;   // "По&иск"
  QAction* SearchText = nullptr; // "Поиск по тексту", Ctrl+Shift+F
  SearchPanel* Search = nullptr;

  // The reader's tools: the sidebar's tabs around the tree, the find bar
  // under the page, printing, bookmarks and the «Вид» menu.
  Sidebar* SideBar = nullptr;
  IndexPanel* Index = nullptr;
  BookmarksPanel* Marks = nullptr;
  FindBar* PageFind = nullptr;
  PagePrint* Printing = nullptr;
  QAction* FilePrint = nullptr;     // "Печать…", Ctrl+P
  QAction* FilePdf = nullptr;       // "Сохранить как PDF…"
  QAction* FindInPage = nullptr;    // "Найти на странице…", Ctrl+F
  QAction* FindNext = nullptr;      // F3
  QAction* FindPrevious = nullptr;  // Shift+F3
  QMenu* ViewMenu = nullptr;        // "&Вид"
  QAction* ZoomIn = nullptr;        // Ctrl+=
  QAction* ZoomOut = nullptr;       // Ctrl+-
  QAction* ZoomReset = nullptr;     // Ctrl+0
  QAction* GoBack = nullptr;        // Alt+Left
  QAction* GoForward = nullptr;     // Alt+Right
  QAction* AddBookmark = nullptr;   // Ctrl+D

  // The open handle on "Main.tvd" (null when opening failed or after it was
  // closed for a merge), and its index entries and version lines, both
  // sorted with duplicates ignored.
  std::unique_ptr<Catalogue> Storage;
  TextList IndexList;
  TextList VersionList;

  // The outline the tree shows and its model.
  const Outline& Tree() const;
  TreeModel* Model() const noexcept { return model_; }
  // The work done ahead once the window is first shown (the index's name
  // map, the tree's sorted order): whether it started, and whether both
  // jobs have ended (also when it never started).
  bool AheadStarted() const noexcept { return ahead_ != nullptr; }
  bool AheadDone() const noexcept;
  // The tree's current width in pixels (0 when collapsed by the splitter).
  int TreeWidth() const;
  void SetTreeWidth(int width);

  // Handlers. Each shows its own failures in the error box and returns.
  void FormCreate();
  void FormDestroy();
  void TreeViewChange(const QModelIndex& current, const QModelIndex& previous);
  void TreeViewClick();
  void editFindKeyPress(int key);
  void btnFindClick();
  void F1Click();
  void N2Click();
  void N3Click();
  void AboutClick();
  void SearchTextClick();
  void FileOpenClick();
  // The dialog Открыть shows, made at its first need: a file dialog takes
  // a while to make, which a start need not wait for.
  QFileDialog* OpenDialog();
  // Opens path as "torvane PATH" would, in a process of its own, and keeps
  // it among the recent files.
  void OpenInNewWindow(const QString& path);
  // A command link of the start page: "open", "add-pack", "add-books".
  void StartCommand(const QString& name);
  const MainFormOptions& Options() const noexcept { return options_; }
  // Takes the tree of the catalogue a deferred window waits for, and the
  // nodes' index lines, before the keywords are read (a preview: the
  // catalogue's own may differ in a few texts): clicks work, the search
  // and the work ahead wait for AdoptCatalogue. Ignored once the tree is
  // in. Emits ContentsAdopted.
  void AdoptContents(ViewerLoad load);
  // Takes the catalogue a deferred window waits for (MainFormOptions::
  // deferred): the tree, the Index, the keywords and the search follow it.
  // A tree AdoptContents took stays as the user left it when the load's is
  // the same; of the same shape with other texts, its open and selected
  // nodes stay so. A load without storage leaves the window empty. Emits
  // ContentsAdopted (unless the tree was in already), then
  // CatalogueAdopted.
  void AdoptCatalogue(ViewerLoad load);
  // Whether the tree and the Index are loaded (always, unless deferred).
  bool CatalogueReady() const noexcept { return ready_; }
  // Whether the home page a deferred window navigated to first is still
  // loading (HomeShown is to come).
  bool HomePending() const noexcept { return homePending_; }
  // Whether the tree is in (with the catalogue, or before it).
  bool ContentsReady() const noexcept { return ready_ || treeIn_; }
  // Shows a search result: the page, its tree node when there is one, and
  // word highlighted in the page.
  void OpenSearchHit(const SearchHit& hit, const QString& word);

 signals:
  // The tree a deferred window waited for is in place (the keywords may
  // still be on their way).
  void ContentsAdopted();
  // The catalogue a deferred window waited for is in place.
  void CatalogueAdopted();
  // The home page a deferred window navigated to first has loaded.
  void HomeShown();
  // A menu asked for one of the run's other windows before they were made
  // (they follow the first page); a direct connection makes them at once.
  void FormsWanted();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void BuildControls();
  void LoadCatalogue();
  // The caption and, unless shown already, the first page, once the tree
  // is in.
  void ShowCatalogue();
  // Once the page shown first has loaded (at once when it has), or none is.
  void AfterHome(const std::function<void()>& then);
  // The work that starts once the window is shown and the catalogue is in.
  void StartAhead();
  void SelectNode(const QModelIndex& index);
  void BuildSearch();
  void BuildOpen();
  void FillRecent();
  void BuildReader();
  void RestoreReader();
  void SaveReader() const;
  // Sorts the tree once, as the first selection change does.
  void EnsureSorted();
  // Selects the node that shows the page now shown, if that is another one.
  void FollowPage();
  void SetZoom(double factor);
  // Clicks and the find look up the index with the map built ahead.
  void FinishNames();

  // The book names the Index's values use, for the pages' access rules.
  std::vector<QString> IndexBooks() const;

  MainFormOptions options_;
  std::unique_ptr<RecentFiles> recent_;
  QFileDialog* openDialog_ = nullptr;
  const Collator* treeCollator_ = nullptr;
  Opener opener_;
  std::shared_ptr<const BookAccess> access_;  // before Info, which uses it
  std::unique_ptr<Outline> outline_;
  TreeModel* model_ = nullptr;
  SplitPane* panes_ = nullptr;
  std::unique_ptr<Placement> placementStore_;  // exists once a restore ran
  bool sorted_ = false;     // the tree's siblings are in order at every level
  bool sorting_ = false;    // a selection change while re-sorting is ours
  bool shownOnce_ = false;
  bool ready_ = false;      // the catalogue is in (CatalogueReady)
  bool treeIn_ = false;     // AdoptContents took the tree
  bool firstShown_ = false;  // ShowCatalogue navigated to the first page
  bool homePending_ = false;  // the home page shown first is loading
  double zoom_ = 1.0;
  // Which node shows a page, made once the tree is in order.
  std::unique_ptr<TopicNodes> topicNodes_;
  // The page a search hit highlighted its word in.
  QString highlightPage_;
  // Work ahead after the first show; it reads the tree and the index.
  std::unique_ptr<ViewerAhead> ahead_;
};

}  // namespace tv
