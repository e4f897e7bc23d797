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
#include "ViewerCatalogue.h"

namespace tv::tvd {
namespace {

// The tree as the viewer holds it: sorted by the tree order when asked.
void SortAsViewer(bool sorted, Outline& outline) {
  if (sorted) outline.SortSiblings(Collator(Collator::Strength::Tertiary));
}

// Builds the whole text first and writes it once. A node whose Depth is 2 becomes two TABs, its
// converted text and a line break.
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
  // Declared outside the try block, so that the handler can still print the nodes loaded before
  // the throw.
  Outline outline;
  try {
    LoadViewerOutline(*catalogue, outline);
  } catch (const StoreError& e) {
    // Only a level error leads to a partial tree; any other store error goes on to the caller with
    // nothing printed.
    if (e.kind() != StoreError::Kind::InvalidLevel) throw;
    // The viewer keeps the nodes loaded before the bad line; show them.
    SortAsViewer(sorted, outline);
    PrintTree(outline, io.out);
    // Rethrown after printing, so that Main still reports the error and returns the failure code.
    throw;
  }
  SortAsViewer(sorted, outline);
  PrintTree(outline, io.out);
  return kExitOk;
}

Syntax LookupSyntax() { return {2, 2, {}, {}}; }

int RunLookup(const Args& args, Io& io) {
  const auto catalogue = Catalogue::Open(args.positional[0]);
  const Collator collator(Collator::Strength::Secondary);
  TextList index(collator);
  LoadViewerIndex(*catalogue, index);
  // The name arrives as UTF-8 and is converted to the catalogue's Windows-1251 before the lookup;
  // the address is converted back for printing.
  io.out << ToTerminal(ClickAddress(index, FromTerminal(args.positional[1]), TextList::Lookups::Once)) << '\n';
  return kExitOk;
}

Syntax FindSyntax() { return {2, 2, {"--sorted"}, {}}; }

int RunFind(const Args& args, Io& io) {
  const auto catalogue = Catalogue::Open(args.positional[0]);
  Outline outline;
  const Collator collator(Collator::Strength::Secondary);
  TextList index(collator);
  LoadViewerCatalogue(*catalogue, outline, index);
  // The depth-first number in the result depends on the order of siblings, so the sort has to come
  // before FindNode.
  SortAsViewer(args.Flag("--sorted"), outline);
  const FoundNode found = FindNode(outline, FromTerminal(args.positional[1]));
  // A view, so outline must stay unchanged until the line is printed. The address is looked up by
  // this text of the found node, not by the words searched for.
  const std::string_view text = outline.Text(found.node);
  io.out << found.score << '\t' << found.order << '\t' << ToTerminal(text) << '\t'
         << ToTerminal(FindAddress(index, text, TextList::Lookups::Once)) << '\n';
  return kExitOk;
}

Syntax SimilaritySyntax() { return {2, 2, {}, {}}; }

int RunSimilarity(const Args& args, Io& io) {
  io.out << SimilarityPercent(FromTerminal(args.positional[0]), FromTerminal(args.positional[1]))
         << '\n';
  return kExitOk;
}

}  // namespace tv::tvd
