#pragma once
// Turning a book's texts (UTF-8) into node texts of a catalogue: one line
// of Windows-1251 that the tree loader and the index read back unchanged.
//
// Cleaning: TABs, line breaks and other control characters become spaces
// (a leading space or TAB would be a level for the tree loader), leading
// and trailing spaces go, "=" becomes "–" (the index cuts a line at its
// first "="). Characters Windows-1251 lacks become their closest plain
// form through ICU's transliteration ("é" -> "e", "Ω" -> "O"), or "?".
// Each character changed on the way counts as one replacement.
//
// Not thread-safe (the transliterator keeps state); one per thread.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "Find.h"

namespace tv {

class CatalogueText final {
 public:
  CatalogueText();
  ~CatalogueText();
  CatalogueText(const CatalogueText&) = delete;
  CatalogueText& operator=(const CatalogueText&) = delete;

  // The cleaned Windows-1251 text; adds the characters changed to
  // replaced.
  std::string Convert(std::string_view utf8, std::size_t& replaced);

  // The longest node text written: the find scores longer texts 0.
  static constexpr std::size_t kMaxLength = kMaxFindText;

 private:
  // The Windows-1251 byte for a code point, or 0 when it has none.
  unsigned char Byte(char32_t c) const;
  const std::string& Plain(char32_t c);

  std::unordered_map<char32_t, unsigned char> bytes_;
  std::unordered_map<char32_t, std::string> plain_;  // transliterations seen
  struct Transliterator;  // ICU's, kept out of this header
  std::unique_ptr<Transliterator> transliterator_;
};

}  // namespace tv
