#pragma once
// Text from catalogues, books and indexes on its way to a terminal: control
// characters would move the cursor, clear the screen or retitle the window,
// so they are shown as "\xNN" instead. Header only, no dependencies.
#include <string>
#include <string_view>

namespace tv {

// utf8 with every C0 control (TAB and line breaks included: the caller's
// own format adds those), DEL and C1 control (U+0080 to U+009F) written as
// "\xNN", NN the code in lower-case hex; a byte that is no part of valid
// UTF-8 is written the same way. Everything else, backslashes included, is
// kept as it is.
inline std::string VisibleText(std::string_view utf8) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(utf8.size());
  auto escape = [&out](unsigned code) {
    out += "\\x";
    out += kHex[(code >> 4) & 0xF];
    out += kHex[code & 0xF];
  };
  const std::size_t n = utf8.size();
  for (std::size_t i = 0; i < n;) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x20 || c == 0x7F) {
      escape(c);
      ++i;
      continue;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // The length of a well-formed sequence starting here, or 0.
    std::size_t length = 0;
    if (c >= 0xC2 && c <= 0xDF)
      length = 2;
    else if (c >= 0xE0 && c <= 0xEF)
      length = 3;
    else if (c >= 0xF0 && c <= 0xF4)
      length = 4;
    bool valid = length != 0 && i + length <= n;
    for (std::size_t k = 1; valid && k < length; ++k)
      valid = (static_cast<unsigned char>(utf8[i + k]) & 0xC0) == 0x80;
    if (valid && length >= 3) {
      // No overlong forms, no code point above U+10FFFF.
      const auto second = static_cast<unsigned char>(utf8[i + 1]);
      if ((c == 0xE0 && second < 0xA0) || (c == 0xF0 && second < 0x90) || (c == 0xF4 && second > 0x8F))
        valid = false;
    }
    if (!valid) {
      escape(c);
      ++i;
      continue;
    }
    if (c == 0xC2 && static_cast<unsigned char>(utf8[i + 1]) < 0xA0) {
      escape(static_cast<unsigned char>(utf8[i + 1]));  // C1: U+0080 to U+009F
    } else {
      out.append(utf8.substr(i, length));
    }
    i += length;
  }
  return out;
}

}  // namespace tv
