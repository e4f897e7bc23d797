#pragma once
// The left side of the main window: four tabs, the tab bar at the bottom.
// «Содержание» holds the topic tree as it always was (the bar takes its
// height from the tree's); «Указатель», «Поиск» and «Закладки» hold the
// keyword index, the full-text search and the bookmarks. Each tab has an
// action with its own shortcut, for the «Вид» menu. The chosen tab is kept
// in the settings, written only once it differs from what is stored.
#include <QTabWidget>
#include <array>

class QAction;

namespace tv {

class Sidebar final : public QTabWidget {
  Q_OBJECT
 public:
  enum Tab { Contents = 0, Index = 1, Search = 2, Bookmarks = 3 };

  // The pages are reparented to the sidebar, in the order of Tab.
  Sidebar(QWidget* contents, QWidget* index, QWidget* search, QWidget* bookmarks,
          QWidget* parent = nullptr);

  // Shows a tab and gives its page the focus.
  void Open(Tab tab);
  // The action that opens a tab ("&Содержание"...), shortcut included;
  // Search has none of its own: the window's «Поиск по тексту» opens it.
  QAction* TabAction(Tab tab) const { return actions_[tab]; }
  void SetTabAction(Tab tab, QAction* action);

  void Restore();
  void Save() const;

 private:
  std::array<QAction*, 4> actions_{};
};

}  // namespace tv
