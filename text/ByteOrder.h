#pragma once
// Little-endian integers in file formats (compound-file headers, CHM
// headers and system records). The caller has checked that the bytes are
// there. Header only, no dependencies.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tv {

inline std::uint16_t Le16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

inline std::uint32_t Le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

inline std::uint64_t Le64(const unsigned char* p) {
  return static_cast<std::uint64_t>(Le32(p)) | static_cast<std::uint64_t>(Le32(p + 4)) << 32;
}

// Two's complement, as CHM headers store their offsets and lengths.
inline std::int64_t LeInt64(const unsigned char* p) { return static_cast<std::int64_t>(Le64(p)); }

// The same at byte offset at of bytes.
inline std::uint16_t Le16(std::string_view bytes, std::size_t at) {
  return Le16(reinterpret_cast<const unsigned char*>(bytes.data()) + at);
}
inline std::uint32_t Le32(std::string_view bytes, std::size_t at) {
  return Le32(reinterpret_cast<const unsigned char*>(bytes.data()) + at);
}

}  // namespace tv
