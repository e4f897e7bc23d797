#include "FindBar.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QToolButton>
#include <QWebEngineFindTextResult>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace tv {

FindBar::FindBar(QWebEngineView& view, QWidget* parent) : QWidget(parent), view_(view) {
  setObjectName(QStringLiteral("FindBar"));
  setAccessibleName(QStringLiteral("Поиск на странице"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(4, 2, 4, 2);
  auto* label = new QLabel(QStringLiteral("&Найти:"), this);
  editText = new QLineEdit(this);
  editText->setObjectName(QStringLiteral("editPageFind"));
  editText->setAccessibleName(QStringLiteral("Текст для поиска на странице"));
  label->setBuddy(editText);
  labelCount = new QLabel(this);
  labelCount->setObjectName(QStringLiteral("labelCount"));
  labelCount->setAccessibleName(QStringLiteral("Совпадения"));
  labelCount->setMinimumWidth(90);
  const auto button = [this](const QString& text, const QString& name, const QString& tip) {
    auto* b = new QToolButton(this);
    b->setText(text);
    b->setObjectName(name);
    b->setAccessibleName(tip);
    b->setToolTip(tip);
    b->setFocusPolicy(Qt::TabFocus);
    return b;
  };
  btnPrevious = button(QStringLiteral("▲"), QStringLiteral("btnPrevious"), QStringLiteral("Предыдущее (Shift+F3)"));
  btnNext = button(QStringLiteral("▼"), QStringLiteral("btnNext"), QStringLiteral("Следующее (F3)"));
  checkCase = new QCheckBox(QStringLiteral("&Учитывать регистр"), this);
  checkCase->setObjectName(QStringLiteral("checkCase"));
  checkCase->setAccessibleName(QStringLiteral("Учитывать регистр"));
  btnClose = button(QStringLiteral("✕"), QStringLiteral("btnCloseFind"), QStringLiteral("Закрыть (Esc)"));
  row->addWidget(label);
  row->addWidget(editText, 1);
  row->addWidget(labelCount);
  row->addWidget(btnPrevious);
  row->addWidget(btnNext);
  row->addWidget(checkCase);
  row->addWidget(btnClose);
  setFocusProxy(editText);

  connect(editText, &QLineEdit::textChanged, this, [this] { Find(false); });
  connect(checkCase, &QCheckBox::toggled, this, [this] {
    // The browser takes the same text again as "find next", under the old
    // case rule: end that search first.
    view_.findText(QString());
    Find(false);
  });
  connect(btnNext, &QToolButton::clicked, this, [this] { Find(false); });
  connect(btnPrevious, &QToolButton::clicked, this, [this] { Find(true); });
  connect(btnClose, &QToolButton::clicked, this, [this] { Close(); });
  // A new page: the count is its own.
  connect(&view_, &QWebEngineView::loadFinished, this, [this] {
    if (isVisible() && !editText->text().isEmpty()) Find(false);
  });
  editText->installEventFilter(this);
  hide();
}

void FindBar::Open() {
  show();
  editText->setFocus(Qt::ShortcutFocusReason);
  editText->selectAll();
}

void FindBar::Close() {
  hide();
  labelCount->clear();
  view_.findText(QString());
  view_.setFocus();
}

void FindBar::Find(bool backward) {
  const QString text = editText->text();
  if (text.isEmpty()) {
    labelCount->clear();
    view_.findText(QString());
    return;
  }
  QWebEnginePage::FindFlags flags;
  if (backward) flags |= QWebEnginePage::FindBackward;
  if (checkCase->isChecked()) flags |= QWebEnginePage::FindCaseSensitively;
  QPointer<FindBar> self(this);
  view_.findText(text, flags, [self](const QWebEngineFindTextResult& result) {
    if (self) self->Show(result);
  });
}

void FindBar::Show(const QWebEngineFindTextResult& result) {
  if (editText->text().isEmpty()) return;
  if (result.numberOfMatches() == 0)
    labelCount->setText(QStringLiteral("Не найдено"));
  else
    labelCount->setText(QStringLiteral("%1 из %2").arg(result.activeMatch()).arg(result.numberOfMatches()));
}

bool FindBar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == editText && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      Find(key->modifiers() & Qt::ShiftModifier);
      return true;
    }
    if (key->key() == Qt::Key_Escape) {
      Close();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void FindBar::keyPressEvent(QKeyEvent* event) {
  // Esc from the buttons and the box of case alike.
  if (event->key() == Qt::Key_Escape) {
    Close();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace tv
