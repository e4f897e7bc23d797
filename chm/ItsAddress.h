#pragma once
// The text form of addresses of pages inside CHM books:
// "ms-its:BOOK::/PATH#FRAGMENT", also written "its:" and "mk:@MSITStore:"
// (scheme case ignored) or, in links, with no scheme at all ("BOOK::/PATH").
//
// The book name is kept as written: a file named "a%20b.chm" is a real
// possibility, so whoever resolves it tries the name as it stands first and
// its decoded form (DecodePercent) only when no such file exists. A "#" in
// the book name belongs to the name; the fragment starts at the first "#"
// after "::". The page path is decoded ("%23" is a "#" in the page's name,
// "?" is just a character: there is no query), and FormatItsAddress escapes
// "%", "#" and "?" in it again, so that parsing what it wrote gives back
// the same parts.
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tv {

// The schemes of these addresses: the name a browser registers and the
// prefix an address begins with (case ignored).
struct ItsSchemeName {
  std::string_view scheme;
  std::string_view prefix;
};
inline constexpr std::array<ItsSchemeName, 3> kItsSchemes = {
    {{"ms-its", "ms-its:"}, {"its", "its:"}, {"mk", "mk:@MSITStore:"}}};

struct ItsParts {
  std::string book;      // as written; never contains "::"
  std::string path;      // decoded bytes (UTF-8 in practice); begins with "/"
  std::string fragment;  // as written, without "#"
  bool hasFragment = false;

  friend bool operator==(const ItsParts&, const ItsParts&) = default;
};

enum class ItsScheme {
  Required,  // only "ms-its:", "its:" and "mk:@MSITStore:" addresses
  Optional,  // also "BOOK::/PATH" with no scheme, as links in pages have it
};

// nullopt when text is not such an address (another scheme, no "::").
std::optional<ItsParts> ParseItsAddress(std::string_view text, ItsScheme scheme = ItsScheme::Required);

// The address an index value stands for: a click on its node shows
// "ms-its:" and the value, so this parses that. nullopt without "::".
std::optional<ItsParts> ParseIndexValueAddress(std::string_view value);

// "ms-its:BOOK::/PATH[#FRAGMENT]" with "%", "#" and "?" of the path escaped.
std::string FormatItsAddress(const ItsParts& parts);

// Decodes every valid "%XX"; anything else (a lone "%", "%G1") stays as it is.
std::string DecodePercent(std::string_view text);

}  // namespace tv
