/*
 * Converts text between Windows-1251 and UTF-8 through ICU, with UTF-16 as the middle step.
 * Decoding looks each byte up in a 256-entry table built once, while encoding opens a converter on
 * each non-empty call. Characters that do not map are replaced; ICU failures throw StoreError.
 */
#include "CodePage.h"

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <memory>
#include <vector>

#include "StoreError.h"
#include "Utf8.h"

namespace tv {

namespace {

struct ConverterClose {
  void operator()(UConverter* c) const noexcept { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterClose>;

Converter OpenCp1251() {
  UErrorCode status = U_ZERO_ERROR;
  Converter conv(ucnv_open("windows-1251", &status));
  if (U_FAILURE(status) || !conv)
    throw StoreError(StoreError::Kind::Collation, "ICU has no windows-1251 converter");
  return conv;
}

}  // namespace

const Cp1251Units& Cp1251ToUtf16Table() {
  // Built on the first call; C++ makes concurrent first calls wait for it, and later calls only
  // read.
  static const Cp1251Units table = [] {
    Cp1251Units t{};
    const Converter conv = OpenCp1251();
    for (int b = 0; b < 256; ++b) {
      const char byte = static_cast<char>(b);
      UChar out[4] = {};
      UErrorCode status = U_ZERO_ERROR;
      const int32_t n = ucnv_toUChars(conv.get(), out, 4, &byte, 1, &status);
      t[static_cast<std::size_t>(b)] = (U_SUCCESS(status) && n >= 1) ? out[0] : u'\uFFFD';
    }
    return t;
  }();
  return table;
}

std::string Cp1251ToUtf8(std::string_view bytes) {
  const Cp1251Units& table = Cp1251ToUtf16Table();
  std::string out;
  // A guess, not a limit: Cyrillic letters take two bytes, but the euro sign takes three, so the
  // string may still grow.
  out.reserve(bytes.size() * 2);
  for (char c : bytes) AppendUtf8(out, table[static_cast<unsigned char>(c)]);
  return out;
}

std::string Utf8ToCp1251(std::string_view utf8) {
  if (utf8.empty()) return {};
  UErrorCode status = U_ZERO_ERROR;
  int32_t len16 = 0;
  // UTF-16 never needs more units than UTF-8 has bytes; the extra one is for the terminator.
  std::vector<UChar> u16(utf8.size() + 1);
  // Malformed UTF-8 becomes U+FFFD, which the code page lacks: '?'.
  u_strFromUTF8WithSub(u16.data(), static_cast<int32_t>(u16.size()), &len16, utf8.data(),
                       static_cast<int32_t>(utf8.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) throw StoreError(StoreError::Kind::Collation, "Cannot convert text from UTF-8");
  const Converter conv = OpenCp1251();
  // A failure here stays in status, which makes the next ICU call return at once, so one check
  // covers both.
  ucnv_setSubstChars(conv.get(), "?", 1, &status);
  std::string out(static_cast<std::size_t>(len16) * 2 + 1, '\0');
  const int32_t n = ucnv_fromUChars(conv.get(), out.data(), static_cast<int32_t>(out.size()),
                                    u16.data(), len16, &status);
  if (U_FAILURE(status)) throw StoreError(StoreError::Kind::Collation, "Cannot convert text to windows-1251");
  // Cuts the spare room: three Cyrillic letters get a 7-byte buffer and leave 3.
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace tv
