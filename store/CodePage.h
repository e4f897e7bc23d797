#pragma once
// Windows-1251, the code page of every catalogue text, against UTF-16 (for
// ICU) and UTF-8 (the terminal, messages, tests).
#include <array>
#include <string>
#include <string_view>

namespace tv {

// Each byte's UTF-16 unit, U+FFFD where the code page has none. Built once
// through ICU's converter, so the hot paths need no converter call. Throws
// StoreError(Collation) when ICU lacks the converter.
using Cp1251Units = std::array<char16_t, 256>;
const Cp1251Units& Cp1251ToUtf16Table();

// For the edges. A character the code page lacks becomes '?'; so does
// malformed UTF-8.
std::string Cp1251ToUtf8(std::string_view bytes);
std::string Utf8ToCp1251(std::string_view utf8);

}  // namespace tv
