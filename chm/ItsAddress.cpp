#include "ItsAddress.h"

#include "Ascii.h"

namespace tv {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string DecodePercent(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = HexValue(text[i + 1]);
      const int lo = HexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::optional<ItsParts> ParseItsAddress(std::string_view text, ItsScheme scheme) {
  std::string_view rest = text;
  bool prefixed = false;
  for (const ItsSchemeName& name : kItsSchemes) {
    if (StartsWithNoCase(rest, name.prefix)) {
      rest.remove_prefix(name.prefix.size());
      prefixed = true;
      break;
    }
  }
  if (!prefixed && scheme == ItsScheme::Required) return std::nullopt;
  const std::size_t sep = rest.find("::");
  if (sep == std::string_view::npos) return std::nullopt;
  ItsParts parts;
  parts.book = std::string(rest.substr(0, sep));
  std::string_view page = rest.substr(sep + 2);
  if (const std::size_t hash = page.find('#'); hash != std::string_view::npos) {
    parts.fragment = std::string(page.substr(hash + 1));
    parts.hasFragment = true;
    page = page.substr(0, hash);
  }
  parts.path = DecodePercent(page);
  for (char& c : parts.path)
    if (c == '\\') c = '/';
  if (parts.path.empty() || parts.path.front() != '/') parts.path.insert(parts.path.begin(), '/');
  return parts;
}

std::optional<ItsParts> ParseIndexValueAddress(std::string_view value) {
  std::string address(kItsSchemes.front().prefix);
  address += value;
  return ParseItsAddress(address);
}

std::string FormatItsAddress(const ItsParts& parts) {
  std::string s = "ms-its:";
  s += parts.book;
  s += "::";
  if (parts.path.empty() || parts.path.front() != '/') s += '/';
  for (const char c : parts.path) {
    switch (c) {
      case '%': s += "%25"; break;
      case '#': s += "%23"; break;
      case '?': s += "%3F"; break;
      case '\\': s += "%5C"; break;
      default: s += c;
    }
  }
  if (parts.hasFragment) {
    s += '#';
    s += parts.fragment;
  }
  return s;
}

}  // namespace tv
