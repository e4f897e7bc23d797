#include "IndexPanel.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QTextDocument>
#include <QVBoxLayout>

#include "KeywordIndex.h"
#include "Text1251.h"
#include "TextList.h"
#include "TopicPages.h"
#include "TreeModel.h"
#include "ViewerCatalogue.h"

namespace tv {

// The index's rows as a list model; no text exists until a row is asked for.
class KeywordModel final : public QAbstractListModel {
 public:
  explicit KeywordModel(QObject* parent) : QAbstractListModel(parent) {}

  void SetKeywords(const KeywordIndex* keywords) {
    beginResetModel();
    keywords_ = keywords;
    endResetModel();
  }
  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() || !keywords_ ? 0 : static_cast<int>(keywords_->Size());
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!keywords_ || !index.isValid() || (role != Qt::DisplayRole && role != Qt::AccessibleTextRole))
      return {};
    const std::string_view text = keywords_->Text(static_cast<std::size_t>(index.row()));
    if (text.size() <= TreeModel::kMaxShownChars) return FromCp1251(text);
    return FromCp1251(text.substr(0, TreeModel::kMaxShownChars)) + QChar(0x2026);
  }

 private:
  const KeywordIndex* keywords_ = nullptr;
};

IndexPanel::IndexPanel(const TextList& index, QString folder, QWidget* parent)
    : QWidget(parent), index_(index), folder_(std::move(folder)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(2, 2, 2, 2);
  editKeyword = new QLineEdit(this);
  editKeyword->setObjectName(QStringLiteral("editKeyword"));
  editKeyword->setAccessibleName(QStringLiteral("Искать в указателе"));
  editKeyword->setPlaceholderText(QStringLiteral("Начало слова"));
  listKeywords = new QListView(this);
  listKeywords->setObjectName(QStringLiteral("listKeywords"));
  listKeywords->setAccessibleName(QStringLiteral("Указатель"));
  listKeywords->setUniformItemSizes(true);
  listKeywords->setEditTriggers(QAbstractItemView::NoEditTriggers);
  listKeywords->setSelectionMode(QAbstractItemView::SingleSelection);
  model_ = new KeywordModel(this);
  listKeywords->setModel(model_);
  column->addWidget(editKeyword);
  column->addWidget(listKeywords, 1);
  setFocusProxy(editKeyword);

  connect(editKeyword, &QLineEdit::textEdited, this, [this](const QString& text) { JumpTo(text); });
  connect(listKeywords, &QListView::doubleClicked, this, [this](const QModelIndex& at) { OpenRow(at.row()); });
  editKeyword->installEventFilter(this);
  listKeywords->installEventFilter(this);
}

IndexPanel::~IndexPanel() = default;

const KeywordIndex& IndexPanel::Keywords() {
  if (!keywords_) {
    keywords_ = std::make_unique<KeywordIndex>(index_);
    model_->SetKeywords(keywords_.get());
  }
  return *keywords_;
}

void IndexPanel::Reload() {
  model_->SetKeywords(nullptr);
  keywords_.reset();
  if (isVisible()) Keywords();
}

void IndexPanel::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  Keywords();
}

void IndexPanel::JumpTo(const QString& text) {
  const KeywordIndex& keywords = Keywords();
  if (keywords.Size() == 0) return;
  const std::size_t row = std::min(keywords.Jump(ToCp1251(text)), keywords.Size() - 1);
  const QModelIndex at = model_->index(static_cast<int>(row));
  listKeywords->setCurrentIndex(at);
  listKeywords->scrollTo(at, QAbstractItemView::PositionAtTop);
}

void IndexPanel::OpenRow(int row) {
  const KeywordIndex& keywords = Keywords();
  if (row < 0 || static_cast<std::size_t>(row) >= keywords.Size()) return;
  QStringList addresses;
  for (const std::string_view value : keywords.Values(static_cast<std::size_t>(row)))
    addresses.append(FromCp1251(std::string(kTopicScheme) + std::string(value)));
  QString address;
  if (addresses.isEmpty())
    address = FromCp1251(kBlankPage);
  else if (addresses.size() == 1)
    address = addresses.front();
  else
    address = ChooseAddress(addresses);
  if (!address.isEmpty() && onOpen) onOpen(address);
}

QString IndexPanel::ChooseAddress(const QStringList& addresses) {
  QDialog dialog(this);
  dialog.setObjectName(QStringLiteral("ChooseTopic"));
  dialog.setWindowTitle(QStringLiteral("Найденные разделы"));
  auto* column = new QVBoxLayout(&dialog);
  auto* label = new QLabel(QStringLiteral("Выберите раздел:"), &dialog);
  auto* list = new QListWidget(&dialog);
  list->setObjectName(QStringLiteral("listTopics"));
  list->setAccessibleName(QStringLiteral("Найденные разделы"));
  label->setBuddy(list);
  const QStringList titles = PageTitles(folder_, addresses);
  for (qsizetype i = 0; i < addresses.size(); ++i) {
    auto* item = new QListWidgetItem(titles[i].isEmpty() ? addresses[i] : titles[i], list);
    item->setData(Qt::UserRole, addresses[i]);
    item->setToolTip(Qt::convertFromPlainText(addresses[i], Qt::WhiteSpaceNoWrap));
  }
  list->setCurrentRow(0);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Показать"));
  buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Отмена"));
  column->addWidget(label);
  column->addWidget(list);
  column->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  connect(list, &QListWidget::itemDoubleClicked, &dialog, &QDialog::accept);
  list->setFocus();
  if (dialog.exec() != QDialog::Accepted || !list->currentItem()) return {};
  return list->currentItem()->data(Qt::UserRole).toString();
}

bool IndexPanel::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
  auto* key = static_cast<QKeyEvent*>(event);
  const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
  if (enter) {
    OpenRow(listKeywords->currentIndex().row());
    return true;
  }
  if (watched == editKeyword) {
    switch (key->key()) {
      case Qt::Key_Up:
      case Qt::Key_Down:
      case Qt::Key_PageUp:
      case Qt::Key_PageDown:
        // The box keeps the focus; the list moves.
        QApplication::sendEvent(listKeywords, event);
        return true;
      default:
        break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace tv
