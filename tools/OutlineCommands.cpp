// tree, lookup, find, similarity: what the viewer shows for a catalogue.
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "Catalogue.h"
#include "Collation.h"
#include "Commands.h"
#include "Find.h"
#include "Outline.h"
#include "StoreError.h"
#include "TextList.h"

namespace tv::tvd {
namespace {

constexpr std::string_view kTopicScheme = "ms-its:";
constexpr std::string_view kBlankPage = "about:blank";

// The tree as the viewer holds it: sorted by the tree order when asked.
void LoadTree(const Catalogue& catalogue, bool sorted, Outline& outline) {
  LoadOutline(catalogue.ReadStream("Tree"), outline);
  if (sorted) outline.SortSiblings(Collator(Collator::Strength::Tertiary));
}

void LoadIndex(const Catalogue& catalogue, TextList& index) {
  LoadAsViewer("Index", catalogue.ReadStream("Index"), index);
}

void PrintTree(const Outline& outline, std::ostream& out) {
  std::string text;
  for (const Outline::NodeId id : outline.DepthFirst()) {
    text.append(outline.Depth(id), '\t');
    text += ToTerminal(outline.Text(id));
    text += '\n';
  }
  out << text;
}

}  // namespace

Syntax TreeSyntax() { return {1, 1, {"--sorted"}, {}}; }

int RunTree(const Args& args, Io& io) {
  const auto catalogue = Catalogue::Open(args.positional[0]);
  const bool sorted = args.Flag("--sorted");
  Outline outline;
  try {
    LoadTree(*catalogue, sorted, outline);
  } catch (const StoreError& e) {
    if (e.kind() != StoreError::Kind::InvalidLevel) throw;
    // The viewer keeps the nodes loaded before the bad line; show them.
    if (sorted) outline.SortSiblings(Collator(Collator::Strength::Tertiary));
    PrintTree(outline, io.out);
    throw;
  }
  PrintTree(outline, io.out);
  return kExitOk;
}

Syntax LookupSyntax() { return {2, 2, {}, {}}; }

int RunLookup(const Args& args, Io& io) {
  const auto catalogue = Catalogue::Open(args.positional[0]);
  const Collator collator(Collator::Strength::Secondary);
  TextList index(collator);
  LoadIndex(*catalogue, index);
  const std::string value = index.ValueOf(FromTerminal(args.positional[1]));
  if (value.empty()) {
    io.out << kBlankPage << '\n';
  } else {
    io.out << kTopicScheme << ToTerminal(value) << '\n';
  }
  return kExitOk;
}

Syntax FindSyntax() { return {2, 2, {"--sorted"}, {}}; }

int RunFind(const Args& args, Io& io) {
  const auto catalogue = Catalogue::Open(args.positional[0]);
  Outline outline;
  LoadTree(*catalogue, args.Flag("--sorted"), outline);
  const Collator collator(Collator::Strength::Secondary);
  TextList index(collator);
  LoadIndex(*catalogue, index);

  const std::vector<Outline::NodeId>& order = outline.DepthFirst();
  std::vector<std::string_view> texts;
  texts.reserve(order.size());
  for (const Outline::NodeId id : order) texts.push_back(outline.Text(id));
  const FindChoice choice = FindBest(texts, FromTerminal(args.positional[1]));

  const std::string_view text = texts[choice.index];
  // The find navigates whatever the value is, so a node without an entry
  // gives the bare scheme.
  io.out << choice.score << '\t' << choice.index << '\t' << ToTerminal(text) << '\t' << kTopicScheme
         << ToTerminal(index.ValueOf(text)) << '\n';
  return kExitOk;
}

Syntax SimilaritySyntax() { return {2, 2, {}, {}}; }

int RunSimilarity(const Args& args, Io& io) {
  io.out << SimilarityPercent(FromTerminal(args.positional[0]), FromTerminal(args.positional[1]))
         << '\n';
  return kExitOk;
}

}  // namespace tv::tvd
