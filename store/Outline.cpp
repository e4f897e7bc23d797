#include "Outline.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <cstring>
#include <numeric>
#include <stdexcept>

#include "Collation.h"
#include "StoreError.h"
#include "Parallel.h"

namespace tv {

// Struct of arrays, 4 bytes a field: per node its text span, parent, depth
// and row; children of every parent as one CSR array (slot 0 for the roots,
// slot n + 1 for node n). Nodes appended after the CSR was built wait in
// file order and are merged in on the next read, after the existing order.
struct Outline::Impl {
  std::string text;
  std::vector<std::uint32_t> textStart;
  std::vector<std::uint32_t> textLength;
  std::vector<NodeId> parent;
  std::vector<std::uint32_t> depth;

  // Valid for nodes [0, built).
  std::vector<std::uint32_t> row;
  std::vector<std::uint32_t> childStart;  // built + 2 entries
  std::vector<NodeId> children;           // built entries
  std::size_t built = 0;
  // Moves on whenever the sibling order or the node set changes, so that a
  // sort planned before no longer applies.
  std::uint64_t generation = 0;

  std::vector<NodeId> depthFirst;
  bool depthFirstValid = false;

  // The collator the sibling order was last checked against.
  const Collator* sortedFor = nullptr;
  Collator::Strength sortedStrength{};
  std::string sortedLocale;

  std::size_t Size() const noexcept { return parent.size(); }

  static std::size_t Slot(NodeId p) noexcept { return p == kNone ? 0 : std::size_t{p} + 1; }

  void Build() {
    const std::size_t n = Size();
    if (built == n && childStart.size() == n + 2) return;
    std::vector<std::uint32_t> start(n + 2, 0);
    // Counts: old children of a slot keep their order, newcomers follow.
    for (std::size_t s = 0; s + 1 < childStart.size(); ++s)
      start[s + 1] = childStart[s + 1] - childStart[s];
    for (std::size_t i = built; i < n; ++i) ++start[Slot(parent[i]) + 1];
    for (std::size_t s = 1; s < start.size(); ++s) start[s] += start[s - 1];
    std::vector<NodeId> kids(n);
    std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
    for (std::size_t s = 0; s + 1 < childStart.size(); ++s)
      for (std::uint32_t k = childStart[s]; k < childStart[s + 1]; ++k) kids[fill[s]++] = children[k];
    for (std::size_t i = built; i < n; ++i) kids[fill[Slot(parent[i])]++] = static_cast<NodeId>(i);
    row.resize(n);
    for (std::size_t s = 0; s + 1 < start.size(); ++s)
      for (std::uint32_t k = start[s]; k < start[s + 1]; ++k) row[kids[k]] = k - start[s];
    childStart = std::move(start);
    children = std::move(kids);
    built = n;
    ++generation;
  }

  // Node ids depth-first through kids, a child array laid out as children.
  std::vector<NodeId> DepthFirstOf(const std::vector<NodeId>& kids) const {
    std::vector<NodeId> order;
    order.reserve(Size());
    // Explicit stack of (slot, next child position); depth is unbounded.
    std::vector<std::pair<std::size_t, std::uint32_t>> stack;
    stack.emplace_back(0, childStart[0]);
    while (!stack.empty()) {
      auto& [slot, next] = stack.back();
      if (next == childStart[slot + 1]) {
        stack.pop_back();
        continue;
      }
      const NodeId node = kids[next++];
      order.push_back(node);
      const std::size_t s = Slot(node);
      if (childStart[s + 1] > childStart[s]) stack.emplace_back(s, childStart[s]);
    }
    return order;
  }

  void Check(NodeId node) const {
    if (node >= Size()) throw std::out_of_range("Outline: no node " + std::to_string(node));
  }
  void CheckParent(NodeId p) const {
    if (p != kNone) Check(p);
  }
};

Outline::Outline() : impl_(std::make_unique<Impl>()) {}
Outline::~Outline() = default;
Outline::Outline(Outline&&) noexcept = default;
Outline& Outline::operator=(Outline&&) noexcept = default;

std::size_t Outline::Size() const noexcept { return impl_ ? impl_->Size() : 0; }

void Outline::Clear() { impl_ = std::make_unique<Impl>(); }

std::string_view Outline::Text(NodeId node) const {
  if (!impl_) throw std::out_of_range("Outline: empty");
  impl_->Check(node);
  return std::string_view(impl_->text).substr(impl_->textStart[node], impl_->textLength[node]);
}

Outline::NodeId Outline::Parent(NodeId node) const {
  if (!impl_) throw std::out_of_range("Outline: empty");
  impl_->Check(node);
  return impl_->parent[node];
}

std::uint32_t Outline::Depth(NodeId node) const {
  if (!impl_) throw std::out_of_range("Outline: empty");
  impl_->Check(node);
  return impl_->depth[node];
}

std::uint32_t Outline::ChildCount(NodeId parent) const {
  if (!impl_) {
    if (parent == kNone) return 0;
    throw std::out_of_range("Outline: empty");
  }
  impl_->CheckParent(parent);
  impl_->Build();
  const std::size_t s = Impl::Slot(parent);
  return impl_->childStart[s + 1] - impl_->childStart[s];
}

Outline::NodeId Outline::Child(NodeId parent, std::uint32_t row) const {
  if (row >= ChildCount(parent)) throw std::out_of_range("Outline: no such child row");
  return impl_->children[impl_->childStart[Impl::Slot(parent)] + row];
}

std::uint32_t Outline::Row(NodeId node) const {
  if (!impl_) throw std::out_of_range("Outline: empty");
  impl_->Check(node);
  impl_->Build();
  return impl_->row[node];
}

std::uint64_t Outline::Generation() const {
  if (!impl_) return 0;
  impl_->Build();
  return impl_->generation;
}

const std::vector<Outline::NodeId>& Outline::DepthFirst() const {
  static const std::vector<NodeId> kEmpty;
  if (!impl_) return kEmpty;
  Impl& im = *impl_;
  if (im.depthFirstValid && im.depthFirst.size() == im.Size()) return im.depthFirst;
  im.Build();
  im.depthFirst = im.DepthFirstOf(im.children);
  im.depthFirstValid = true;
  return im.depthFirst;
}

Outline::SortPlan Outline::PlanSort(const Collator& collator, unsigned threads) const {
  SortPlan plan;
  if (!impl_) return plan;
  Impl& im = *impl_;
  im.Build();
  plan.owner_ = impl_.get();
  plan.generation_ = im.generation;
  plan.collator_ = &collator;
  plan.strength_ = static_cast<int>(collator.strength());
  plan.locale_ = collator.locale();
  if (im.sortedFor == &collator && im.sortedStrength == collator.strength() &&
      im.sortedLocale == collator.locale())
    return plan;  // already in this order: nothing to move

  // Sibling groups are disjoint, so they sort on several threads at once;
  // each group's result does not depend on which thread sorts it. The plan
  // is a copy of the child array, so the tree is only read meanwhile.
  std::vector<NodeId> children = im.children;
  const std::size_t slots = im.childStart.size() - 1;
  auto sortGroup = [&](std::size_t s, std::vector<std::pair<std::string, NodeId>>& keyed) {
    const std::uint32_t b = im.childStart[s], e = im.childStart[s + 1];
    if (e - b < 2) return false;
    // One pass of comparisons decides; keys are made only for groups out of order.
    bool inOrder = true;
    for (std::uint32_t k = b + 1; k < e && inOrder; ++k)
      inOrder = collator.Compare(Text(children[k - 1]), Text(children[k])) <= 0;
    if (inOrder) return false;
    keyed.clear();
    keyed.reserve(e - b);
    for (std::uint32_t k = b; k < e; ++k)
      keyed.emplace_back(collator.SortKey(Text(children[k])), children[k]);
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    bool movedHere = false;
    for (std::uint32_t k = b; k < e; ++k) {
      const NodeId node = keyed[k - b].second;
      if (children[k] != node) movedHere = true;
      children[k] = node;
    }
    return movedHere;
  };

  constexpr std::size_t kSlotsPerTask = 512;
  std::atomic<std::size_t> nextSlot{0};
  std::atomic<bool> anyMoved{false};
  std::mutex failureLock;
  std::exception_ptr failure;
  auto work = [&] {
    try {
      std::vector<std::pair<std::string, NodeId>> keyed;
      bool movedHere = false;
      for (;;) {
        const std::size_t first = nextSlot.fetch_add(kSlotsPerTask);
        if (first >= slots) break;
        const std::size_t last = std::min(slots, first + kSlotsPerTask);
        for (std::size_t s = first; s < last; ++s) movedHere |= sortGroup(s, keyed);
      }
      if (movedHere) anyMoved = true;
    } catch (...) {
      const std::lock_guard<std::mutex> hold(failureLock);
      if (!failure) failure = std::current_exception();
      nextSlot = slots;  // the others stop too
    }
  };
  // Each worker takes groups of slots until none are left.
  const unsigned workers = Size() < kParallelBatchFrom ? 1u : ThreadsOr(threads);
  ParallelFor(workers, workers, [&](std::size_t, std::size_t, unsigned) { work(); });
  if (failure) std::rethrow_exception(failure);
  plan.moved_ = anyMoved;
  if (plan.moved_) {
    plan.children_ = std::move(children);
    // The depth-first order of the new order, so that applying costs copies only.
    plan.depthFirst_ = im.DepthFirstOf(plan.children_);
  }
  return plan;
}

bool Outline::ApplySort(SortPlan plan, const Collator& collator, unsigned threads) {
  if (!impl_) return false;
  Impl& im = *impl_;
  im.Build();
  const bool fits = plan.owner_ == impl_.get() && plan.generation_ == im.generation &&
                    plan.collator_ == &collator && plan.strength_ == static_cast<int>(collator.strength()) &&
                    plan.locale_ == collator.locale();
  if (!fits) plan = PlanSort(collator, threads);
  if (plan.moved_) {
    im.children = std::move(plan.children_);
    for (std::size_t s = 0; s + 1 < im.childStart.size(); ++s)
      for (std::uint32_t k = im.childStart[s]; k < im.childStart[s + 1]; ++k)
        im.row[im.children[k]] = k - im.childStart[s];
    im.depthFirst = std::move(plan.depthFirst_);
    im.depthFirstValid = true;
    ++im.generation;
  }
  im.sortedFor = &collator;
  im.sortedStrength = collator.strength();
  im.sortedLocale = collator.locale();
  return plan.moved_;
}

bool Outline::SortSiblings(const Collator& collator, unsigned threads) {
  return ApplySort(PlanSort(collator, threads), collator, threads);
}

Outline::NodeId Outline::Append(NodeId parent, std::string_view text) {
  if (!impl_) impl_ = std::make_unique<Impl>();
  Impl& im = *impl_;
  im.CheckParent(parent);
  // Limits of the 32-bit fields; only a "Tree" stream far beyond any real
  // one reaches them.
  if (im.Size() >= kNone)
    throw StoreError(StoreError::Kind::TooLarge, "The outline has more than 4294967294 nodes");
  if (im.text.size() + text.size() > 0xFFFFFFFFu)
    throw StoreError(StoreError::Kind::TooLarge, "The outline's texts take 4 GiB or more");
  const auto id = static_cast<NodeId>(im.Size());
  im.textStart.push_back(static_cast<std::uint32_t>(im.text.size()));
  im.textLength.push_back(static_cast<std::uint32_t>(text.size()));
  im.text.append(text);
  im.depth.push_back(parent == kNone ? 0 : im.depth[parent] + 1);
  im.parent.push_back(parent);
  im.depthFirstValid = false;
  im.sortedFor = nullptr;
  return id;
}

void Outline::Reserve(std::size_t nodes, std::size_t textBytes) {
  if (!impl_) impl_ = std::make_unique<Impl>();
  Impl& im = *impl_;
  im.text.reserve(textBytes);
  im.textStart.reserve(nodes);
  im.textLength.reserve(nodes);
  im.parent.reserve(nodes);
  im.depth.reserve(nodes);
}

namespace {
// Leaves the child arrays and the depth-first order built, on success and
// on a level error alike, so readers of the loaded tree never build lazily.
struct BuildOnExit {
  Outline& outline;
  ~BuildOnExit() {
    try {
      (void)outline.DepthFirst();
    } catch (...) {
      // Out of memory here: the caches are built on the next read instead.
    }
  }
};
}  // namespace

void ThrowInvalidLevel(std::size_t level, std::string_view text) {
  // Messages are UTF-8 like every other; the item's text is not.
  throw StoreError(StoreError::Kind::InvalidLevel, "Invalid level (" + std::to_string(level) +
                                                       ") for item \"" + Cp1251ToUtf8(text) + "\"");
}

void LoadOutline(std::string_view bytes, Outline& outline) {
  using NodeId = Outline::NodeId;
  outline.Clear();
  BuildOnExit finish{outline};
  const LineCount count = CountLines(bytes);
  outline.Reserve(count.lines, count.textBytes);
  // The last node at each depth along the path to the newest node.
  std::vector<NodeId> path;
  WalkOutline(bytes, LevelErrors::Stop, [&](const OutlineLine& line) {
    const NodeId parent = line.depth == 0 ? Outline::kNone : path[line.depth - 1];
    path.resize(line.depth + 1);
    path[line.depth] = outline.Append(parent, line.text);
  });
}

}  // namespace tv
