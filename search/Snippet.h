#pragma once
// Snippets: a window of a page's text around the words a query matched,
// the matched words marked. The text is cut into words as the index cuts
// it, so a word is marked exactly when the index matched it (any form of
// it, a prefix as typed).
//
// The work is bounded whatever the page holds: only the first kScanBytes
// of the text are looked at, and the scan ends at the first window that
// holds every query word.
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tv {

class WordTokenizer;

struct SnippetWords {
  std::unordered_set<std::string> exact;  // words as the index holds them
  std::unordered_set<std::string> stems;  // a word's stem, or the word when it has none
  std::vector<std::string> prefixes;
  std::size_t count = 0;  // query words: a window holding that many distinct ones ends the scan
  bool empty() const noexcept { return exact.empty() && stems.empty() && prefixes.empty(); }
};

inline constexpr std::size_t kScanBytes = 64 * 1024;

struct SnippetOptions {
  std::string open = "[";
  std::string close = "]";
  std::size_t words = 16;
  std::string ellipsis = "…";
};

// The best window of text; its start when nothing matches.
std::string MakeSnippet(std::string_view text, const SnippetWords& words, const SnippetOptions& options,
                        WordTokenizer& tokenizer);

}  // namespace tv
