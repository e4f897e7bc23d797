// Any bytes as text for the search tokenizer: every word's offsets must lie
// inside the text in order, a stem must follow its word, every token must
// be valid UTF-8 of word characters, and the query and prefix modes must
// give one token per word the document mode gives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "Tokenizer.h"

namespace {

struct Seen {
  std::string_view text;
  std::vector<std::string> words;
  int lastEnd = 0;
  bool bad = false;
};

int Take(void* context, int colocated, const char* token, int length, int start, int end) {
  auto& s = *static_cast<Seen*>(context);
  if (length <= 0 || start < 0 || end < start || static_cast<std::size_t>(end) > s.text.size()) s.bad = true;
  if (!colocated) {
    if (start < s.lastEnd) s.bad = true;
    s.lastEnd = end;
    s.words.emplace_back(token, static_cast<std::size_t>(length));
  } else if (s.words.empty()) {
    s.bad = true;
  }
  if (!tv::HasWordCharacters(std::string_view(token, static_cast<std::size_t>(length)))) s.bad = true;
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static tv::WordTokenizer tokenizer;
  Seen document{text, {}, 0, false};
  tokenizer.Tokenize(text, tv::TokenMode::Document, Take, &document);
  Seen query{text, {}, 0, false};
  tokenizer.Tokenize(text, tv::TokenMode::Query, Take, &query);
  Seen prefix{text, {}, 0, false};
  tokenizer.Tokenize(text, tv::TokenMode::Prefix, Take, &prefix);
  if (document.bad || query.bad || prefix.bad) std::abort();
  if (query.words.size() != document.words.size() || prefix.words != document.words) std::abort();
  if (tv::FoldedWords(text).size() > 0 && document.words.empty()) std::abort();
  return 0;
}
