#include "TreeModel.h"

#include "Collation.h"
#include "Text1251.h"

namespace tv {

TreeModel::TreeModel(Outline& outline, QObject* parent)
    : QAbstractItemModel(parent), outline_(outline) {}

Outline::NodeId TreeModel::NodeOf(const QModelIndex& index) {
  return index.isValid() ? static_cast<Outline::NodeId>(index.internalId()) : Outline::kNone;
}

QModelIndex TreeModel::IndexOf(Outline::NodeId node) const {
  if (node == Outline::kNone || node >= outline_.Size()) return {};
  return createIndex(static_cast<int>(outline_.Row(node)), 0, static_cast<quintptr>(node));
}

QModelIndex TreeModel::index(int row, int column, const QModelIndex& parent) const {
  if (row < 0 || column != 0) return {};
  const Outline::NodeId up = NodeOf(parent);
  if (static_cast<std::uint32_t>(row) >= outline_.ChildCount(up)) return {};
  return createIndex(row, 0, static_cast<quintptr>(outline_.Child(up, static_cast<std::uint32_t>(row))));
}

QModelIndex TreeModel::parent(const QModelIndex& child) const {
  const Outline::NodeId node = NodeOf(child);
  if (node == Outline::kNone) return {};
  return IndexOf(outline_.Parent(node));
}

int TreeModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid() && parent.column() != 0) return 0;
  return static_cast<int>(outline_.ChildCount(NodeOf(parent)));
}

int TreeModel::columnCount(const QModelIndex&) const { return 1; }

bool TreeModel::hasChildren(const QModelIndex& parent) const { return rowCount(parent) > 0; }

QVariant TreeModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || !index.isValid()) return {};
  const std::string_view text = outline_.Text(NodeOf(index));
  // Laying out a text of megabytes freezes the view; nobody reads that far
  // into a node's name anyway. Windows-1251 is one byte a character, so the
  // cut never splits one.
  if (text.size() <= kMaxShownChars) return FromCp1251(text);
  return FromCp1251(text.substr(0, kMaxShownChars)) + QChar(0x2026);
}

Qt::ItemFlags TreeModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

bool TreeModel::Sort(const Collator& collator, Outline::SortPlan plan) {
  // Views and the selection model save their state on this signal, before
  // any row moves; the persistent indexes are then moved along with their
  // nodes, which keep their ids.
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  bool moved = false;
  try {
    moved = outline_.ApplySort(std::move(plan), collator);
  } catch (...) {
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    throw;
  }
  if (moved) {
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& old : before) after.append(IndexOf(NodeOf(old)));
    changePersistentIndexList(before, after);
  }
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
  return moved;
}

}  // namespace tv
