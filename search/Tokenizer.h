#pragma once
// The words of a text as the search index holds them.
//
// A word is a run of letters, digits and combining marks (as FTS5's
// unicode61 tokenizer cuts them). It is lower-cased, Latin letters lose
// their diacritics, and "ё" becomes "е", so "Ёмкость" and "емкость" are one
// word. A document's word is followed, at the same position, by its Snowball
// stem when that differs: the Russian stemmer for Cyrillic words, the English
// one for Latin words, none for words with digits or mixed scripts. A query
// word is looked up by its stem alone, so every form of it matches; a prefix
// query word is never stemmed.
//
// RegisterTokenizer installs this as the FTS5 tokenizer kTokenizerName on a
// connection. A WordTokenizer holds its own stemmers: one per thread.
#include <memory>
#include <string>
#include <string_view>

struct sqlite3;

namespace tv {

inline constexpr char kTokenizerName[] = "torvane";

// Aux: FTS5 re-reading stored text for snippets and highlights, which go by
// token positions and offsets alone: the words as written, no stems.
enum class TokenMode { Document, Query, Prefix, Aux };

// The same shape as FTS5's xToken callback; return 0 to go on, anything
// else stops the run and is returned by Tokenize. colocated is FTS5's
// FTS5_TOKEN_COLOCATED flag.
using TokenSink = int (*)(void* context, int colocated, const char* token, int length, int start,
                          int end);

class WordTokenizer final {
 public:
  WordTokenizer();
  ~WordTokenizer();
  WordTokenizer(const WordTokenizer&) = delete;
  WordTokenizer& operator=(const WordTokenizer&) = delete;

  // start and end are byte offsets into utf8 of the word's original text.
  int Tokenize(std::string_view utf8, TokenMode mode, TokenSink sink, void* context);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Whether text holds anything the tokenizer makes a word of.
bool HasWordCharacters(std::string_view utf8);

// Throws std::runtime_error when SQLite refuses.
void RegisterTokenizer(sqlite3* db);

}  // namespace tv
