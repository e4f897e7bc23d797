#pragma once
// What in a catalogue would trouble a user, one problem a line: `tvd check`
// prints it, the import refuses to write a pack with any, and `tvd merge`
// refuses such a pack.
//
// The outline is walked with the tree loader's level rules (WalkOutline)
// but without stopping at a bad level: the bad line is taken as a child of
// the line before it, so each jump is reported once and the lines after it
// are still checked against their own neighbours. Index lines that name no
// node are keywords and pass; a node's text on index lines of different
// pages is a clash, since a click shows only the first.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tv {

class Catalogue;

struct CheckProblem {
  std::string_view stream;  // "Version", "Index" or "Tree"
  std::size_t line = 0;     // 1-based; 0 for the stream as a whole
  std::string message;      // UTF-8
};

// Streams as read (Windows-1251); nullopt for a missing one. Problems come
// stream by stream, each in line order.
std::vector<CheckProblem> CheckStreams(const std::optional<std::string>& version,
                                       const std::optional<std::string>& index,
                                       const std::optional<std::string>& tree);

// Reads the three streams of catalogue (StoreError on a read failure).
std::vector<CheckProblem> CheckCatalogue(const Catalogue& catalogue);

// The node texts of either catalogue (Windows-1251; the pack's in its tree
// order, then the main's) that the two indexes give different pages: after
// a merge a click on such a node shows one of the two. Reads both indexes
// and both trees (StoreError on a read failure).
std::vector<std::string> PackClashes(const Catalogue& main, const Catalogue& pack);

// "Tree:3: MESSAGE" (no line number for a whole stream).
std::string ProblemLine(const CheckProblem& problem);

}  // namespace tv
