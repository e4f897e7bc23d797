#pragma once
// A catalogue as the viewer holds it, and what the viewer does with it: the
// one home of these rules for the main window and for the tvd commands that
// speak for it (list, tree, lookup, find, check).
#include <cstddef>
#include <string>
#include <string_view>

#include "Outline.h"

namespace tv {

class Catalogue;
class Collator;
class TextList;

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

// What the main window loads at its start: the outline and the index (the
// index parses beside the outline). A failing tree throws its error, with
// the nodes before it loaded, and leaves index as it was; a failing index
// throws its error and leaves index as it was too.
void LoadViewerCatalogue(const Catalogue& catalogue, Outline& outline, TextList& index);

// The address a click on a node with this text shows: the scheme and the
// index value, or the blank page when the index has none.
std::string ClickAddress(const TextList& index, std::string_view nodeText);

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
std::string FindAddress(const TextList& index, std::string_view nodeText);

}  // namespace tv
