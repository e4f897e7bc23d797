// Any bytes as an HTML page for the search index: the first byte picks the
// encoding the page is read in. The text must come out as valid UTF-8 with
// its white space collapsed, the title and the heading trimmed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "HtmlSax.h"
#include "PageText.h"

namespace {

bool ValidUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    const std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

bool Trimmed(std::string_view s) { return s.empty() || (s.front() != ' ' && s.back() != ' '); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const char* const kEncodings[] = {"UTF-8", "windows-1251", "koi8-r", "UTF-16LE", "shift_jis", "no-such"};
  const std::string encoding = kEncodings[data[0] % (sizeof kEncodings / sizeof *kEncodings)];
  tv::SilenceXmlErrors();
  const tv::PageText text =
      tv::ExtractPageText(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1), encoding);
  for (const std::string* s : {&text.title, &text.body, &text.heading})
    if (!ValidUtf8(*s) || !Trimmed(*s) || s->find("  ") != std::string::npos) std::abort();
  return 0;
}
