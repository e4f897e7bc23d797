#pragma once
// UTF-8 in both directions, shared by every plain library that reads or
// builds UTF-8 text (CHM names, page encodings, search words, the code page
// conversion). Header only, no dependencies.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tv {

// Appends c's UTF-8 bytes to out. c is taken as a valid code point (below
// 0x110000); a surrogate is written as its three bytes, as it came.
inline void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The one reading of UTF-8 bytes: the code point of the well-formed
// sequence at pos (below text.size()), advancing pos past it. Well-formed is RFC 3629's: no
// overlong forms, no surrogates, nothing above U+10FFFF, no sequence cut
// short. Any other byte gives nullopt and advances pos by that one byte
// only, so the next byte is read afresh (a stray lead byte never swallows
// the ASCII after it). What a bad byte stands for is the caller's choice:
// CHM names keep it as it is (a name holding one still resolves), a check
// for valid text fails, a display would show U+FFFD.
inline std::optional<char32_t> NextUtf8(std::string_view text, std::size_t& pos) {
  const auto b = static_cast<unsigned char>(text[pos]);
  if (b < 0x80) {
    ++pos;
    return b;
  }
  std::size_t extra = 0;
  char32_t c = 0;
  char32_t least = 0;  // the smallest code point of that length
  if (b >= 0xc2 && b <= 0xdf) extra = 1, c = b & 0x1f, least = 0x80;
  else if (b >= 0xe0 && b <= 0xef) extra = 2, c = b & 0x0f, least = 0x800;
  else if (b >= 0xf0 && b <= 0xf4) extra = 3, c = b & 0x07, least = 0x10000;
  if (extra == 0 || text.size() - pos <= extra) {
    ++pos;
    return std::nullopt;
  }
  for (std::size_t k = 1; k <= extra; ++k) {
    const auto t = static_cast<unsigned char>(text[pos + k]);
    if ((t & 0xc0) != 0x80) {
      ++pos;
      return std::nullopt;
    }
    c = (c << 6) | (t & 0x3f);
  }
  if (c < least || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) {
    ++pos;
    return std::nullopt;
  }
  pos += extra + 1;
  return c;
}

// Whether all of text is well-formed UTF-8 as NextUtf8 reads it.
inline bool IsValidUtf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();)
    if (!NextUtf8(text, pos)) return false;
  return true;
}

}  // namespace tv
