#pragma once
// A 64-bit FNV-1a hash of bytes, for names that only need spreading (file
// names made from paths, hash tables that check equal hashes anyway). Not
// for anything an attacker may choose to collide. Header only.
#include <cstdint>
#include <string>
#include <string_view>

namespace tv {

inline std::uint64_t Fnv1a(std::string_view bytes) {
  std::uint64_t hash = 14695981039346656037ull;  // the offset basis
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return hash;
}

// Fnv1a as 16 lower-case hexadecimal digits.
inline std::string HexFnv1a(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::uint64_t hash = Fnv1a(bytes);
  std::string out(16, '0');
  for (std::size_t i = 16; i-- > 0; hash >>= 4) out[i] = kDigits[hash & 15];
  return out;
}

}  // namespace tv
