#pragma once
// How the bytes of a catalogue stream become lines, for every reader of
// them: a NUL ends the text; CR, LF and CR LF each end a line; a last line
// without a break still counts.
#include <cstddef>
#include <string_view>

namespace tv {

// The text before the first NUL.
inline std::string_view TextOf(std::string_view bytes) {
  return bytes.substr(0, bytes.find('\0'));
}

// Calls fn(line) for every line of TextOf(bytes), in order.
template <typename Fn>
void ForEachLine(std::string_view bytes, Fn&& fn) {
  bytes = TextOf(bytes);
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  while (p < end) {
    const char* stop = p;
    while (stop < end && *stop != '\r' && *stop != '\n') ++stop;
    fn(std::string_view(p, static_cast<std::size_t>(stop - p)));
    p = stop;
    if (p < end && *p == '\r') ++p;
    if (p < end && *p == '\n') ++p;
  }
}

struct LineCount {
  std::size_t lines = 0;
  std::size_t textBytes = 0;  // in the lines, breaks excluded
};

// What ForEachLine would give, counted without cutting: room can then be
// made once.
LineCount CountLines(std::string_view bytes);

}  // namespace tv
