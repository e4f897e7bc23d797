#pragma once
// The query language users type, the same in the viewer and tvd:
//   words        every word is required
//   "a phrase"   the words in this order, side by side
//   word*        any word beginning so
//   -word        pages holding the word (or -"phrase") are left out
//   a OR b       either; OR binds tighter than the implicit AND, so
//                "intel amd OR via" needs intel and one of amd, via
// Anything else is text: a stray quote closes at the end, a lone "-", "*"
// or "OR" at an edge is dropped or searched as the word it is, and no
// engine syntax (AND, NOT, NEAR, ^, :, parentheses) ever gets through.
#include <string>
#include <string_view>
#include <vector>

namespace tv {

struct QueryOptions {
  // The last word counts as a prefix unless the text ends in a space or a
  // closed phrase (for search as you type).
  bool lastWordPrefix = false;
};

struct QueryTerm {
  std::string text;     // as typed, quotes and "*" taken off
  bool phrase = false;  // came in quotes
  bool prefix = false;
};

struct QueryPlan {
  std::vector<std::vector<QueryTerm>> groups;  // every group required, any term of one
  std::vector<QueryTerm> excluded;
  bool empty() const noexcept { return groups.empty(); }
};

// What user text asks for; empty when it asks for nothing (no word at all,
// or only exclusions): such a query finds nothing.
QueryPlan ParseQuery(std::string_view text, const QueryOptions& options = {});

// The plan written out, for tests and messages: "a" AND ("b" OR "c" *) NOT "d".
std::string TranslateQuery(std::string_view text, const QueryOptions& options = {});

// The first word the text asks for, to show on the page found: the first
// word of the first term that is neither excluded nor the operator OR,
// without quotes or "*". Empty when the text asks for no word.
std::string FirstQueryWord(std::string_view text);

}  // namespace tv
