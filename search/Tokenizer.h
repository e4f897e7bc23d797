#pragma once
// The words of a text as the search index holds them.
//
// A word is a run of letters, digits and combining marks (as FTS5's
// unicode61 tokenizer cuts them). It is lower-cased, Latin letters lose
// their diacritics, and "ё" becomes "е", so "Ёмкость" and "емкость" are one
// word. A document's word is followed, at the same position, by its Snowball
// stem when that differs: the Russian stemmer for Cyrillic words, the English
// one for Latin words, none for words with digits or mixed scripts (Xapian's
// Snowball stemmers). A query word is looked up by its stem, so every form
// of it matches; a prefix query word is never stemmed. Han, Kana and Hangul
// characters are words of one character each: those scripts put no spaces
// between words, and a word inside a run is then found as a phrase.
//
// A WordTokenizer holds its own stemmers: one per thread.
#include <memory>
#include <string>
#include <string_view>

namespace tv {

// Aux: the words as written, no stems.
enum class TokenMode { Document, Query, Prefix, Aux };

// Return 0 to go on, anything else stops the run and is returned by
// Tokenize. colocated: the token stands at the same place as the one before
// (a stem after its word).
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

  // The stem Document mode follows a word with, for a word as Prefix mode
  // gives it; empty when it has none. The stem keeps the word's first
  // letter (the stemmers only change endings), so a caller may skip words
  // that cannot share a wanted stem.
  std::string_view Stem(std::string_view word);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The words of text as the index holds them (no stems), one space between:
// names compare so ("TButton" and "tbutton", "Ёмкость " and "емкость").
std::string FoldedWords(std::string_view utf8);

// Whether a word as the tokenizer gives it is one Han, Kana or Hangul
// character.
bool IsCjkCharacter(std::string_view word);

// Whether text holds anything the tokenizer makes a word of.
bool HasWordCharacters(std::string_view utf8);

}  // namespace tv
