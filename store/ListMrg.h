#pragma once
// Line-by-line merge of two outlines (TAB-indented text lists in depth-first
// order with sorted siblings), without building trees.
#include <string_view>

namespace tv {

class Collator;
class TextList;

// Leading TABs only; spaces do not count.
int OutlineLevel(std::string_view line);
// Same level: the text-list comparison of the whole lines; otherwise the
// deeper line is the smaller one. -1, 0 or +1.
int CompareOutlineLines(std::string_view x, std::string_view y, const Collator& collator);
// Appends the merge of first and second to result (first's collator).
void MergeOutlines(const TextList& first, const TextList& second, TextList& result);

}  // namespace tv
