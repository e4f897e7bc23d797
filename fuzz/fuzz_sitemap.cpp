// Any bytes as a contents or index file: parse them, then make every name a
// node text. Nothing may throw, levels stay non-negative, and every text is
// one clean line the tree loader and the index read back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "CatalogueText.h"
#include "Sitemap.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static tv::CatalogueText converter;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // The first byte picks a language, so the code-page path is fuzzed too.
  const std::uint32_t lcid = size > 0 && data[0] % 2 ? 0x419 : 0;
  for (const tv::SitemapEntry& e : tv::ParseSitemap(bytes, lcid)) {
    if (e.level < 0) std::abort();
    std::size_t replaced = 0;
    const std::string text = converter.Convert(e.name, replaced);
    if (text.size() > tv::CatalogueText::kMaxLength) std::abort();
    if (text.find_first_of("\t\r\n=") != std::string::npos) std::abort();
    if (!text.empty() && (text.front() == ' ' || text.back() == ' ')) std::abort();
  }
  return 0;
}
