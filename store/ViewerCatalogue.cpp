#include "ViewerCatalogue.h"

#include <utility>
#include <vector>

#include "Catalogue.h"
#include "Collation.h"
#include "Find.h"
#include "Parallel.h"
#include "TextList.h"

namespace tv {

namespace {

bool IsSortedStream(std::string_view name) {
  return SameStreamName(name, "Index") || SameStreamName(name, "Version");
}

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
  index = std::move(loaded);
}

ViewerAhead::ViewerAhead(const Outline& outline, const Collator& treeCollator,
                         const TextList& index, unsigned threads)
    : index_(index) {
  namesJob_ = std::make_unique<Background>([this] { names_ = index_.PrepareNames(); });
  sortJob_ = std::make_unique<Background>([this, &outline, &treeCollator, threads] {
    sort_ = outline.PlanSort(treeCollator, threads);
  });
}

ViewerAhead::~ViewerAhead() = default;

void ViewerAhead::FinishNames() {
  if (namesTaken_) return;
  namesTaken_ = true;
  namesJob_->Wait();
  index_.AdoptNames(std::move(names_));
}

Outline::SortPlan ViewerAhead::TakeSort() {
  if (sortTaken_) return {};
  sortTaken_ = true;
  sortJob_->Wait();
  return std::move(sort_);
}

bool ViewerAhead::NamesDone() const noexcept { return namesJob_->Done(); }
bool ViewerAhead::SortDone() const noexcept { return sortJob_->Done(); }

std::string ClickAddress(const TextList& index, std::string_view nodeText, TextList::Lookups lookups) {
  const std::string value = index.ValueOf(nodeText, lookups);
  return value.empty() ? std::string(kBlankPage) : std::string(kTopicScheme) + value;
}

FoundNode FindNode(const Outline& outline, std::string_view search, unsigned threads) {
  const std::vector<Outline::NodeId>& order = outline.DepthFirst();
  std::vector<std::string_view> texts;
  texts.reserve(order.size());
  for (const Outline::NodeId node : order) texts.push_back(outline.Text(node));
  const FindChoice choice = FindBest(texts, search, threads);
  return FoundNode{choice.score, choice.index, order[choice.index]};
}

std::string FindAddress(const TextList& index, std::string_view nodeText, TextList::Lookups lookups) {
  return std::string(kTopicScheme) + index.ValueOf(nodeText, lookups);
}

Outline::NodeId NodeNamed(const Outline& outline, const Collator& collator, std::string_view name) {
  for (const Outline::NodeId node : outline.DepthFirst())
    if (collator.Compare(outline.Text(node), name) == 0) return node;
  return Outline::kNone;
}

}  // namespace tv
