/*
 * Builds the four-tab side panel and remembers the current tab between runs. The constructor pairs
 * each page with an action that calls Open. The enum value serves as tab index, position in
 * actions_ and stored number alike, so these must stay in step.
 */
#include "Sidebar.h"

#include <QAction>
#include <QSettings>
#include <QTabBar>

#include "VersionInfo.h"

namespace tv {
namespace {

constexpr char kGroup[] = "Sidebar";
constexpr char kTab[] = "Tab";

}  // namespace

Sidebar::Sidebar(QWidget* contents, QWidget* index, QWidget* search, QWidget* bookmarks,
                 QWidget* parent)
    : QTabWidget(parent) {
  setObjectName(QStringLiteral("Sidebar"));
  setAccessibleName(QStringLiteral("Боковая панель"));
  setTabPosition(QTabWidget::South);
  // No frame: the tree keeps the sidebar's whole width.
  setDocumentMode(true);
  tabBar()->setAccessibleName(QStringLiteral("Вкладки боковой панели"));
  tabBar()->setFocusPolicy(Qt::TabFocus);
  // Rows stand in the order of Tab, since the loop casts the row number to it; an empty key
  // sequence means no shortcut.
  const struct {
    QWidget* page;
    const char16_t* title;
    const char16_t* action;
    QKeySequence keys;
  } tabs[] = {
      {contents, u"Содержание", u"&Содержание", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C)},
      {index, u"Указатель", u"&Указатель", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_I)},
      {search, u"Поиск", u"&Поиск", QKeySequence()},
      {bookmarks, u"Закладки", u"&Закладки", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_B)},
  };
  for (int i = 0; i < 4; ++i) {
    addTab(tabs[i].page, QString::fromUtf16(tabs[i].title));
    auto* action = new QAction(QString::fromUtf16(tabs[i].action), this);
    action->setShortcut(tabs[i].keys);
    action->setShortcutContext(Qt::WindowShortcut);
    const Tab tab = static_cast<Tab>(i);
    connect(action, &QAction::triggered, this, [this, tab] { Open(tab); });
    actions_[static_cast<std::size_t>(i)] = action;
  }
}

// The action held so far is deleted first, so the new one must be a different object; its parent
// is left as it is.
void Sidebar::SetTabAction(Tab tab, QAction* action) {
  delete actions_[tab];
  actions_[tab] = action;
}

void Sidebar::Open(Tab tab) {
  setCurrentIndex(tab);
  if (QWidget* page = widget(tab)) page->setFocus(Qt::ShortcutFocusReason);
}

void Sidebar::Restore() {
  QSettings settings(QStringLiteral(TORVANE_COMPANY), QStringLiteral(TORVANE_PRODUCT));
  // Before the tabs, the search was a panel of its own that could stay open.
  const bool searchWasOpen = settings.value(QStringLiteral("SearchPanel/Visible"), false).toBool();
  // Opened only after the old key is read, because the group would turn that key into
  // Sidebar/SearchPanel/Visible.
  settings.beginGroup(QLatin1String(kGroup));
  const int tab = settings.value(QLatin1String(kTab), searchWasOpen ? Search : Contents).toInt();
  // A number outside 0 to 3 leaves the current tab as it is; text that isn't a number reads as 0,
  // the contents.
  if (tab >= 0 && tab < count()) setCurrentIndex(tab);
}

void Sidebar::Save() const {
  QSettings settings(QStringLiteral(TORVANE_COMPANY), QStringLiteral(TORVANE_PRODUCT));
  settings.beginGroup(QLatin1String(kGroup));
  if (settings.value(QLatin1String(kTab), 0).toInt() != currentIndex())
    settings.setValue(QLatin1String(kTab), currentIndex());
}

}  // namespace tv
