#pragma once
// The catalogue's outline as a GUI-free tree: nodes with text, parent,
// children in their current sibling order, and depth. Built once by
// LoadOutline; afterwards only the sibling order changes (SortSiblings).
//
// Nodes are numbered by NodeId in file order (the order the loader added
// them); Child(parent, row) gives the current order. Texts live in one
// buffer; per node the tree keeps a few 32-bit fields, well under 100 bytes.
//
// Node ids out of range throw std::out_of_range (the caller's mistake);
// a tree past its 32-bit limits throws StoreError(TooLarge). Const members build the
// child arrays and the depth-first order lazily after Append; LoadOutline
// and SortSiblings leave them built, so after those several threads may
// read the tree at once.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Lines.h"

namespace tv {

class Collator;

class Outline final {
 public:
  using NodeId = std::uint32_t;
  static constexpr NodeId kNone = 0xFFFFFFFFu;  // also "the invisible root"

  Outline();
  ~Outline();
  Outline(Outline&&) noexcept;
  Outline& operator=(Outline&&) noexcept;

  std::size_t Size() const noexcept;
  bool Empty() const noexcept { return Size() == 0; }
  void Clear();

  std::string_view Text(NodeId node) const;
  NodeId Parent(NodeId node) const;         // kNone for a root
  std::uint32_t Depth(NodeId node) const;   // 0 for a root
  // parent == kNone: the roots.
  std::uint32_t ChildCount(NodeId parent) const;
  NodeId Child(NodeId parent, std::uint32_t row) const;
  std::uint32_t Row(NodeId node) const;     // position among its siblings

  // Node ids in depth-first order of the current sibling order (a root,
  // its descendants, the next root; collapsed or not). Cached until the
  // order changes.
  const std::vector<NodeId>& DepthFirst() const;
  // Moves on whenever nodes are added or the sibling order changes, so that
  // what is worked out from the order can tell it is out of date.
  std::uint64_t Generation() const;

  // Orders every level's siblings by the collator (tertiary in the viewer).
  // Ties keep their current relative order. Returns true if anything moved;
  // a tree already in order costs one pass of comparisons.
  // Big trees sort their sibling groups on threads (0: BatchThreads() of
  // Parallel.h); the result does not depend on it.
  bool SortSiblings(const Collator& collator, unsigned threads = 0);

  // SortSiblings in two steps, so that the slow one can run ahead on
  // another thread: PlanSort only reads the tree (other threads may read it
  // too, none may change it), ApplySort installs the plan. A plan made for
  // another collator, another tree, or before the tree changed is not used:
  // ApplySort then sorts afresh, so the result is always SortSiblings'.
  class SortPlan final {
   private:
    friend class Outline;
    const void* owner_ = nullptr;
    std::uint64_t generation_ = 0;
    const Collator* collator_ = nullptr;
    int strength_ = 0;
    std::string locale_;
    bool moved_ = false;
    std::vector<NodeId> children_;
    std::vector<NodeId> depthFirst_;
  };
  SortPlan PlanSort(const Collator& collator, unsigned threads = 0) const;
  bool ApplySort(SortPlan plan, const Collator& collator, unsigned threads = 0);

  // Building, used by LoadOutline: append a node under parent (kNone: root)
  // as its last child. Throws std::out_of_range for an unknown parent.
  NodeId Append(NodeId parent, std::string_view text);
  // Room for that many nodes and text bytes, so loading allocates once.
  void Reserve(std::size_t nodes, std::size_t textBytes);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;  // null only after a move
};

// One line of a "Tree" stream under the loader's level rules: its level is
// the number of leading TABs and SPACEs; the first line is a root whatever
// its level, and a line may go at most one level below the line before it.
struct OutlineLine {
  std::size_t number = 0;    // 1-based
  std::string_view indent;   // the leading TABs and SPACEs
  std::string_view text;     // the rest
  std::uint32_t depth = 0;   // where the node goes
  bool badLevel = false;     // deeper than that; with CarryOn it goes one below
};

enum class LevelErrors {
  Stop,     // a bad level throws StoreError(InvalidLevel), as the loader does
  CarryOn,  // the line goes one below the line before it, marked badLevel
};

[[noreturn]] void ThrowInvalidLevel(std::size_t level, std::string_view text);

// Calls visit(line) for every line of bytes, cut as every stream is cut.
// Stop throws "Invalid level (N) for item \"TEXT\"" before visiting the bad
// line.
template <typename Fn>
void WalkOutline(std::string_view bytes, LevelErrors mode, Fn&& visit) {
  OutlineLine line;
  bool first = true;
  ForEachLine(bytes, [&](std::string_view whole) {
    const std::size_t level = std::min(whole.find_first_not_of("\t "), whole.size());
    const std::uint32_t deepest = first ? 0 : line.depth + 1;
    line.badLevel = !first && level > deepest;
    if (line.badLevel && mode == LevelErrors::Stop) ThrowInvalidLevel(level, whole.substr(level));
    line.number += 1;
    line.indent = whole.substr(0, level);
    line.text = whole.substr(level);
    line.depth = first ? 0 : (line.badLevel ? deepest : static_cast<std::uint32_t>(level));
    first = false;
    visit(static_cast<const OutlineLine&>(line));
  });
}

// Fills outline from the bytes of a "Tree" stream with WalkOutline's rules.
// On a bad level throws StoreError(InvalidLevel,
// "Invalid level (N) for item \"TEXT\"") and keeps the nodes added so far.
void LoadOutline(std::string_view bytes, Outline& outline);

}  // namespace tv
