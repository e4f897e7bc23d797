// Any bytes as the text of a CHM page address: what the parser makes of it
// must survive formatting and parsing again unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ItsAddress.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const tv::ItsScheme scheme : {tv::ItsScheme::Required, tv::ItsScheme::Optional}) {
    const auto parts = tv::ParseItsAddress(text, scheme);
    if (!parts) continue;
    if (parts->path.empty() || parts->path.front() != '/') std::abort();
    if (parts->book.find("::") != std::string_view::npos) std::abort();
    const std::string formatted = tv::FormatItsAddress(*parts);
    const auto again = tv::ParseItsAddress(formatted);
    if (!again || !(*again == *parts)) std::abort();
    if (tv::FormatItsAddress(*again) != formatted) std::abort();
  }
  const std::string decoded = tv::DecodePercent(text);
  if (decoded.size() > text.size()) std::abort();
  return 0;
}
