#include "Lines.h"

namespace tv {

LineCount CountLines(std::string_view bytes) {
  bytes = TextOf(bytes);
  LineCount count;
  std::size_t breaks = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\n' || c == '\r') {
      ++breaks;
      if (!(c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')) ++count.lines;
    }
  }
  if (!bytes.empty() && bytes.back() != '\n' && bytes.back() != '\r') ++count.lines;
  count.textBytes = bytes.size() - breaks;
  return count;
}

}  // namespace tv
