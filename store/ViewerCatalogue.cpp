/*
 * Loads a catalogue's tree and index into an outline and a text list, then answers which page a
 * node opens and which node shows a page. Going forward, a node's text is looked up in the index
 * and its value becomes the address. Going back, PageKey reduces addresses to one spelling, whose
 * hash is searched in the sorted entries of TopicNodes, and matches are confirmed through the
 * index. ViewerAhead prepares the name map, a sort plan and these entries on background threads;
 * the node job waits for the names, and TakeNodes adopts those names before handing out its
 * result.
 */
#include "ViewerCatalogue.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <latch>
#include <utility>
#include <vector>

#include "Catalogue.h"
#include "Collation.h"
#include "Find.h"
#include "Parallel.h"
#include "TextList.h"
#include "Ascii.h"
#include "Hash.h"

namespace tv {

namespace {

bool IsSortedStream(std::string_view name) {
  return SameStreamName(name, "Index") || SameStreamName(name, "Version");
}

// Clearing first leaves SetSorted nothing to sort. The mode must be set before the lines are
// loaded, because Load chooses between sorted insertion and plain order by it.
void SetViewerMode(std::string_view streamName, TextList& list) {
  list.Clear();
  list.SetSorted(IsSortedStream(streamName));
  list.SetDuplicates(Duplicates::Ignore);
}

}  // namespace

void LoadViewerList(std::string_view streamName, std::string_view bytes, TextList& list) {
  SetViewerMode(streamName, list);
  list.Load(bytes);
}

void LoadViewerOutline(const Catalogue& catalogue, Outline& outline) {
  LoadOutline(catalogue.ReadStream("Tree"), outline);
}

void LoadViewerIndex(const Catalogue& catalogue, TextList& index) {
  SetViewerMode("Index", index);
  index.LoadFrom(catalogue.ReadStream("Index"));
}

void LoadViewerCatalogue(const Catalogue& catalogue, Outline& outline, TextList& index) {
  std::string tree = catalogue.ReadStream("Tree");
  // The catalogue is used from one thread at a time: the tree is read here,
  // then the second thread reads the index and parses it (the bigger job)
  // while this one loads the tree. Beside waits for both and rethrows the
  // tree's error before the index's.
  TextList loaded(index.collator());
  // Set before the load, which uses it for cutting and sorting; the move at the end also carries
  // it into index, which would otherwise lose its own setting.
  loaded.SetThreadCount(index.ThreadCount());
  Beside(
      [&] {
        LoadOutline(tree, outline);
        std::string().swap(tree);
      },
      [&] {
        std::string indexBytes = catalogue.ReadStream("Index");
        SetViewerMode("Index", loaded);
        loaded.LoadFrom(std::move(indexBytes));  // freed before the sort
      });
  // Reached only when both jobs succeeded, so a failed load leaves index as it was. The outline
  // has no such stand-by copy: the tree is loaded straight into it.
  index = std::move(loaded);
}

ViewerLoad::ViewerLoad(const Collator& listCollator) : index(listCollator), version(listCollator) {
  // Empty text still sets the mode, so both lists are in sorted mode before anything is read.
  LoadViewerList("Index", {}, index);
  LoadViewerList("Version", {}, version);
}
ViewerLoad::~ViewerLoad() = default;
ViewerLoad::ViewerLoad(ViewerLoad&&) noexcept = default;
ViewerLoad& ViewerLoad::operator=(ViewerLoad&&) noexcept = default;

ViewerLoad ReadViewerCatalogue(std::string bytes, const std::string& name, const Collator& listCollator) {
  ViewerLoad load(listCollator);
  load.storage = Catalogue::OpenBytes(std::move(bytes), name);
  LoadViewerCatalogue(*load.storage, load.outline, load.index);
  LoadViewerList("Version", load.storage->ReadStream("Version"), load.version);
  return load;
}

// The jobs hold references to the outline, the index and the collator, so these must outlive them,
// and the index must not change while its names are being read.
ViewerAhead::ViewerAhead(const Outline& outline, const Collator& treeCollator,
                         const TextList& index, unsigned threads)
    : index_(index), namesMade_(std::make_unique<std::latch>(1)) {
  namesJob_ = std::make_unique<Background>([this] {
    try {
      names_ = index_.PrepareNames();
      // The node job gets its own map because AdoptNames moves the first one into the list,
      // possibly while that job is still looking names up.
      nodesNames_ = names_.Copy();
    } catch (...) {
      // The latch must open on failure too, or the node job would wait forever. It then finds
      // nodesNames_ empty and makes no nodes.
      namesMade_->count_down();
      throw;
    }
    namesMade_->count_down();
  });
  sortJob_ = std::make_unique<Background>([this, &outline, &treeCollator, threads] {
    sort_ = outline.PlanSort(treeCollator, threads);
  });
  nodesJob_ = std::make_unique<Background>([this, &outline] {
    namesMade_->wait();
    if (!nodesNames_.Empty()) nodes_ = std::make_unique<TopicNodes>(outline, index_, nodesNames_);
    nodesNames_ = {};  // its copy of the name map goes as soon as it is used
  });
}

ViewerAhead::~ViewerAhead() = default;

// The flag is set before the wait, so the names are handed over at most once, even if the wait
// throws. Adoption fails when the list has changed since the names were prepared.
void ViewerAhead::FinishNames() {
  if (namesTaken_) return;
  namesTaken_ = true;
  namesJob_->Wait();
  namesAdopted_ = index_.AdoptNames(std::move(names_));
}

Outline::SortPlan ViewerAhead::TakeSort() {
  if (sortTaken_) return {};
  sortTaken_ = true;
  sortJob_->Wait();
  return std::move(sort_);
}

// Gives the nodes once, then null. Null also comes back when the names were not adopted, since
// entries built through them may not fit the index any more.
std::unique_ptr<TopicNodes> ViewerAhead::TakeNodes() {
  if (nodesTaken_) return nullptr;
  nodesTaken_ = true;
  FinishNames();
  nodesJob_->Wait();
  if (!namesAdopted_) return nullptr;
  return std::move(nodes_);
}

bool ViewerAhead::NamesDone() const noexcept { return namesJob_->Done(); }
bool ViewerAhead::SortDone() const noexcept { return sortJob_->Done(); }
bool ViewerAhead::NodesDone() const noexcept { return nodesJob_->Done(); }

std::string ClickAddress(const TextList& index, std::string_view nodeText, TextList::Lookups lookups) {
  const std::string value = index.ValueOf(nodeText, lookups);
  return value.empty() ? std::string(kBlankPage) : std::string(kTopicScheme) + value;
}

// The texts are gathered in depth-first order, so the chosen index is a position in that order and
// has to go through order to become a node id.
FoundNode FindNode(const Outline& outline, std::string_view search, unsigned threads) {
  const std::vector<Outline::NodeId>& order = outline.DepthFirst();
  std::vector<std::string_view> texts;
  texts.reserve(order.size());
  for (const Outline::NodeId node : order) texts.push_back(outline.Text(node));
  const FindChoice choice = FindBest(texts, search, threads);
  return FoundNode{choice.score, choice.index, order[choice.index]};
}

// Unlike ClickAddress, a node without a value gives the bare scheme here, not the blank page.
std::string FindAddress(const TextList& index, std::string_view nodeText, TextList::Lookups lookups) {
  return std::string(kTopicScheme) + index.ValueOf(nodeText, lookups);
}

// Makes a comparable key of an address: the scheme and fragment go, backslashes become slashes and
// letters become lower case. For example "Help.chm::a%20B.htm#top" has its path at 10 and gives
// "help.chm::/a b.htm".
std::string PageKey(std::string_view address) {
  if (StartsWithNoCase(address, kTopicScheme)) address.remove_prefix(kTopicScheme.size());
  const std::size_t sep = address.find("::");
  const std::size_t pathAt = sep == std::string_view::npos ? 0 : sep + 2;
  // Searched from the path on, so a "#" in the part before "::" is kept.
  const std::size_t hash = address.find('#', pathAt);
  if (hash != std::string_view::npos) address = address.substr(0, hash);
  std::string key;
  key.reserve(address.size() + 1);
  for (std::size_t i = 0; i < address.size(); ++i) {
    char c = address[i];
    // The path as the view shows it: "%XX" decoded.
    if (c == '%' && i >= pathAt && i + 2 < address.size() && std::isxdigit(static_cast<unsigned char>(address[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(address[i + 2]))) {
      // The decoded character still passes through the steps below, so "%5C" ends up as a slash
      // and "%41" as "a".
      c = static_cast<char>(std::stoi(std::string(address.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    }
    if (i == pathAt && sep != std::string_view::npos && c != '/' && c != '\\') key += '/';
    key += c == '\\' ? '/' : LowerAsciiChar(c);
  }
  // With nothing after "::" the loop never reaches pathAt, so the slash is added here:
  // "help.chm::" and "help.chm::/" share a key.
  if (sep != std::string_view::npos && pathAt == address.size()) key += '/';
  return key;
}

TopicNodes::TopicNodes(const Outline& outline, const TextList& index, unsigned threads)
    : outline_(outline), index_(index) {
  (void)index.ValueOf({});  // builds the name map here, before the threads read it
  Build([&](std::string_view text) { return index.ValueOf(text); }, threads);
}

TopicNodes::TopicNodes(const Outline& outline, const TextList& index, const TextList::PreparedNames& names,
                       unsigned threads)
    : outline_(outline), index_(index) {
  Build([&](std::string_view text) { return index.ValueOf(names, text); }, threads);
}

void TopicNodes::Build(const std::function<std::string(std::string_view)>& valueOf, unsigned threads) {
  const std::size_t size = outline_.Size();
  std::vector<Entry> all(size);
  // One char per node, not vector<bool>, whose packed bits would make threads write to the same
  // byte.
  std::vector<char> shows(size, 0);
  // By node id, not by the tree's order: a sort of the siblings keeps the map.
  ParallelFor(size, ThreadsOr(threads), [&](std::size_t begin, std::size_t end, unsigned) {
    for (std::size_t i = begin; i < end; ++i) {
      const auto node = static_cast<Outline::NodeId>(i);
      const std::string value = valueOf(outline_.Text(node));
      if (value.empty()) continue;
      all[i] = Entry{Fnv1a(PageKey(value)), node};
      shows[i] = 1;
    }
  });
  // Packs in place: kept never passes i, so no entry is overwritten before it is read.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < all.size(); ++i)
    if (shows[i]) all[kept++] = all[i];
  all.resize(kept);
  // Ordered by hash for the binary search in NodeFor; the node id breaks ties, so the result
  // doesn't depend on the threads.
  std::sort(all.begin(), all.end(),
            [](const Entry& a, const Entry& b) { return a.hash != b.hash ? a.hash < b.hash : a.node < b.node; });
  all.shrink_to_fit();
  entries_ = std::move(all);
}

// A node without a value shows no page, whatever the address.
bool ShowsPage(const TextList& index, std::string_view nodeText, std::string_view address) {
  const std::string value = index.ValueOf(nodeText);
  return !value.empty() && PageKey(value) == PageKey(address);
}

bool TopicNodes::Shows(Outline::NodeId node, std::string_view key) const {
  const std::string value = index_.ValueOf(outline_.Text(node));
  return !value.empty() && PageKey(value) == key;
}

// The current node wins if it shows the page, so the selection stays put when several nodes lead
// there. Otherwise the first such node in depth-first order is taken. The call may rewrite rank_
// although it is const, so calls on one object must not overlap.
Outline::NodeId TopicNodes::NodeFor(std::string_view address, Outline::NodeId current) const {
  const std::string key = PageKey(address);
  if (current != Outline::kNone && current < outline_.Size() && Shows(current, key)) return current;
  const std::uint64_t hash = Fnv1a(key);
  auto it = std::lower_bound(entries_.begin(), entries_.end(), hash,
                             [](const Entry& e, std::uint64_t h) { return e.hash < h; });
  auto end = it;
  while (end != entries_.end() && end->hash == hash) ++end;
  if (it == end) return Outline::kNone;
  // Each node's place in the order the tree has now, made again when it moved.
  const std::uint64_t generation = outline_.Generation();
  if (generation != rankGeneration_ || rank_.size() != outline_.Size()) {
    const std::vector<Outline::NodeId>& order = outline_.DepthFirst();
    rank_.assign(order.size(), 0);
    // Turns the order round into places by node id: order 2, 0, 1 gives ranks 1, 2, 0.
    for (std::size_t i = 0; i < order.size(); ++i) rank_[order[i]] = static_cast<std::uint32_t>(i);
    rankGeneration_ = generation;
  }
  // Hashes of different pages all but never meet: the earliest node of the
  // hash is checked alone, and only when it shows another page are they
  // all checked.
  auto earliest = [&](bool check) {
    Outline::NodeId first = Outline::kNone;
    // The rank is compared first, so the index lookup in Shows runs only for nodes that would
    // replace the best so far.
    for (auto e = it; e != end; ++e)
      if ((first == Outline::kNone || rank_[e->node] < rank_[first]) && (!check || Shows(e->node, key)))
        first = e->node;
    return first;
  };
  const Outline::NodeId first = earliest(false);
  return Shows(first, key) ? first : earliest(true);
}

// Scans the tree in depth-first order, so of several nodes with equal names the earliest is
// returned.
Outline::NodeId NodeNamed(const Outline& outline, const Collator& collator, std::string_view name) {
  for (const Outline::NodeId node : outline.DepthFirst())
    if (collator.Compare(outline.Text(node), name) == 0) return node;
  return Outline::kNone;
}

}  // namespace tv
