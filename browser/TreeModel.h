#pragma once
// The topic tree as a Qt item model over an Outline: a model index carries
// the node's id, so no object exists per node and a million nodes cost the
// view no more than the rows it shows. Read-only: no editing, no dragging.
//
// The outline must outlive the model; it changes only through Reset
// (loading) and Sort.
#include <QAbstractItemModel>

#include "Outline.h"

namespace tv {

class Collator;

class TreeModel final : public QAbstractItemModel {
  Q_OBJECT
 public:
  explicit TreeModel(Outline& outline, QObject* parent = nullptr);

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  bool hasChildren(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // A node's text is shown cut to this many characters and an ellipsis;
  // the outline keeps it whole.
  static constexpr std::size_t kMaxShownChars = 4000;

  QModelIndex IndexOf(Outline::NodeId node) const;
  // Outline::kNone for an invalid index.
  static Outline::NodeId NodeOf(const QModelIndex& index);

  // Brackets a change of the whole outline (loading); views drop their state.
  void BeginReset() { beginResetModel(); }
  void EndReset() { endResetModel(); }

  // Orders every level's siblings by collator. Selection, current item and
  // expanded nodes stay on the same nodes. Returns whether anything moved.
  // plan: one made ahead by Outline::PlanSort; the result is the same
  // with or without it.
  bool Sort(const Collator& collator, Outline::SortPlan plan = {});

 private:
  Outline& outline_;
};

}  // namespace tv
