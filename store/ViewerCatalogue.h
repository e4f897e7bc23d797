#pragma once
// A catalogue as the viewer holds it, and what the viewer does with it: the
// one home of these rules for the main window and for the tvd commands that
// speak for it (list, tree, lookup, find, check).
#include <cstddef>
#include <functional>
#include <latch>
#include <memory>
#include <string>
#include <string_view>
#include <vector>
#include <cstdint>

#include "Outline.h"
#include "TextList.h"

namespace tv {

class Catalogue;
class Collator;
class Background;
class TopicNodes;

inline constexpr std::string_view kTopicScheme = "ms-its:";
inline constexpr std::string_view kBlankPage = "about:blank";

// The viewer holds "Index" and "Version" sorted with duplicates ignored,
// any other stream as it stands. Sets list's mode for the stream and loads
// bytes into it.
void LoadViewerList(std::string_view streamName, std::string_view bytes, TextList& list);

// The "Tree" stream into outline, in file order. On a level error throws
// StoreError(InvalidLevel) with the nodes before the bad line loaded.
void LoadViewerOutline(const Catalogue& catalogue, Outline& outline);

// The "Index" stream into index, as LoadViewerList does.
void LoadViewerIndex(const Catalogue& catalogue, TextList& index);

// What the main window loads at its start: the outline and the index (once
// the tree is read, the index is read and parsed beside the outline). A
// failing tree throws its error, with the nodes before it loaded, and leaves
// index as it was; a failing index throws its error and leaves index as it
// was too.
void LoadViewerCatalogue(const Catalogue& catalogue, Outline& outline, TextList& index);

// A catalogue read whole for the viewer on a thread other than its
// window's, which then adopts it at once (a book opened for reading is read
// so while its window already shows the first page).
struct ViewerLoad {
  explicit ViewerLoad(const Collator& listCollator);
  ~ViewerLoad();
  ViewerLoad(ViewerLoad&&) noexcept;
  ViewerLoad& operator=(ViewerLoad&&) noexcept;

  std::unique_ptr<Catalogue> storage;  // null when nothing could be read
  Outline outline;
  TextList index;    // in the viewer's mode, as LoadViewerCatalogue loads it
  TextList version;
};

// The catalogue in bytes (its file's whole content; name for messages)
// read as LoadViewerCatalogue and LoadViewerList read it. Throws StoreError.
ViewerLoad ReadViewerCatalogue(std::string bytes, const std::string& name, const Collator& listCollator);

// What the viewer works out ahead, once its window is shown: the index's
// name map (for the clicks), the tree's sorted order (for the first
// selection change) and, once the name map is made, the map of the nodes
// showing each page (for the tree that follows the page), each on a thread
// of its own. Until they are taken,
// neither the outline nor the index may change; both may be read. A click
// or a selection change that comes first waits for its part, so the answer
// is the same as without working ahead.
class ViewerAhead final {
 public:
  // The name map uses the index's thread count; threads is the sibling
  // sort's, as Outline::SortSiblings takes it.
  ViewerAhead(const Outline& outline, const Collator& treeCollator, const TextList& index,
              unsigned threads = 0);
  ~ViewerAhead();  // waits for both jobs
  ViewerAhead(const ViewerAhead&) = delete;
  ViewerAhead& operator=(const ViewerAhead&) = delete;

  // Waits for the name map and gives it to the index; later calls do nothing.
  void FinishNames();
  // Waits for the sort and hands over its plan, once; later calls give an
  // empty plan (ApplySort then sorts afresh).
  Outline::SortPlan TakeSort();
  // Finishes the names, waits for the nodes' map and hands it over, once;
  // null later, or when the name map did not fit the lines (the caller then
  // makes its own).
  std::unique_ptr<TopicNodes> TakeNodes();
  // Whether each job has ended (for tests and the benchmark).
  bool NamesDone() const noexcept;
  bool SortDone() const noexcept;
  bool NodesDone() const noexcept;

 private:
  const TextList& index_;
  TextList::PreparedNames names_;
  TextList::PreparedNames nodesNames_;  // a copy, read on after names_ is adopted
  Outline::SortPlan sort_;
  std::unique_ptr<TopicNodes> nodes_;
  std::unique_ptr<std::latch> namesMade_;
  bool namesTaken_ = false;
  bool namesAdopted_ = false;
  bool sortTaken_ = false;
  bool nodesTaken_ = false;
  // Declared last: destroyed (joined) first, while what they fill still lives.
  std::unique_ptr<Background> namesJob_;
  std::unique_ptr<Background> sortJob_;
  std::unique_ptr<Background> nodesJob_;
};

// The address a click on a node with this text shows: the scheme and the
// index value, or the blank page when the index has none.
std::string ClickAddress(const TextList& index, std::string_view nodeText,
                         TextList::Lookups lookups = TextList::Lookups::Many);

// The node the find selects for search: every node's text in depth-first
// order is scored, the earliest best wins. Throws StoreError(InvalidIndex)
// over an empty outline. threads as FindBest takes them.
struct FoundNode {
  int score = 0;
  std::size_t order = 0;                // its depth-first number
  Outline::NodeId node = Outline::kNone;
};
FoundNode FindNode(const Outline& outline, std::string_view search, unsigned threads = 0);

// The address the find navigates to for a node with this text: the scheme
// and the index value, even an empty one.
std::string FindAddress(const TextList& index, std::string_view nodeText,
                        TextList::Lookups lookups = TextList::Lookups::Many);

// A page address reduced to what tells two pages apart: the scheme and
// the fragment cut off, backslashes as slashes, the path after "::" from
// its "/", ASCII letters in lower case (book and page names ignore case).
std::string PageKey(std::string_view address);

// Whether a node with this text shows the page at address (its click
// address is that page), without a map.
bool ShowsPage(const TextList& index, std::string_view nodeText, std::string_view address);

// Which node shows a page, for the tree that follows the page: every node's
// click address, kept as a hash and the node (sixteen bytes a node). Kept by
// node, not by order, so a sort of the siblings leaves it true. The outline
// and the index must outlive it and not change their nodes or lines (the
// sibling order may change); lookups only read them, from one thread at a
// time (a change of the order costs the next lookup a pass over the nodes,
// four bytes a node).
class TopicNodes final {
 public:
  // Maps on threads (0: BatchThreads() of Parallel.h); the index's name map
  // is built first if it is not.
  TopicNodes(const Outline& outline, const TextList& index, unsigned threads = 0);
  // The same map through a name map not adopted yet, on another thread
  // (only reads the outline and the index).
  TopicNodes(const Outline& outline, const TextList& index, const TextList::PreparedNames& names,
             unsigned threads = 0);

  // The node to select for the page at address: current when its own
  // address is that page, else the first such node in depth-first order;
  // Outline::kNone when no node shows the page.
  Outline::NodeId NodeFor(std::string_view address, Outline::NodeId current) const;

 private:
  void Build(const std::function<std::string(std::string_view)>& valueOf, unsigned threads);
  bool Shows(Outline::NodeId node, std::string_view key) const;

  struct Entry {
    std::uint64_t hash = 0;
    Outline::NodeId node = Outline::kNone;
  };
  const Outline& outline_;
  const TextList& index_;
  std::vector<Entry> entries_;  // by hash, then node
  // Each node's place in depth-first order, for the order of that generation.
  mutable std::vector<std::uint32_t> rank_;
  mutable std::uint64_t rankGeneration_ = ~std::uint64_t{0};
};

// The node a search hit on a page selects: the first in depth-first order
// whose text equals name under collator (the index's, so the node whose
// index entry shows the page); Outline::kNone when no node has it.
Outline::NodeId NodeNamed(const Outline& outline, const Collator& collator, std::string_view name);

}  // namespace tv
