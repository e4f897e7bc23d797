#include "PageEncoding.h"

#include <unicode/ucnv.h>

#include <memory>

#include "Ascii.h"
#include "ChmArchive.h"
#include "Utf8.h"

namespace tv {
namespace {

// How far into a page its meta tags are looked for: browsers read 1024
// bytes first; help pages often carry long comments before the head.
constexpr std::size_t kScanLimit = 4096;

struct Attribute {
  std::string name;  // lower case
  std::string value;
};

// Reads one attribute of a tag at pos (after the tag name); false at the
// tag's end or the end of the text. Tolerant: unquoted values, values
// without "=", stray slashes.
bool NextAttribute(std::string_view s, std::size_t& pos, Attribute& out) {
  while (pos < s.size() && (IsHtmlSpace(s[pos]) || s[pos] == '/')) ++pos;
  if (pos >= s.size() || s[pos] == '>') return false;
  out.name.clear();
  out.value.clear();
  while (pos < s.size() && !IsHtmlSpace(s[pos]) && s[pos] != '=' && s[pos] != '>' &&
         !(s[pos] == '/' && !out.name.empty()))
    out.name += LowerAsciiChar(s[pos++]);
  while (pos < s.size() && IsHtmlSpace(s[pos])) ++pos;
  if (pos >= s.size() || s[pos] != '=') return true;
  ++pos;
  while (pos < s.size() && IsHtmlSpace(s[pos])) ++pos;
  if (pos < s.size() && (s[pos] == '"' || s[pos] == '\'')) {
    const char quote = s[pos++];
    const std::size_t end = s.find(quote, pos);
    const std::size_t stop = end == std::string_view::npos ? s.size() : end;
    out.value.assign(s.substr(pos, stop - pos));
    pos = end == std::string_view::npos ? s.size() : end + 1;
  } else {
    while (pos < s.size() && !IsHtmlSpace(s[pos]) && s[pos] != '>') out.value += s[pos++];
  }
  return true;
}

// "text/html; charset=windows-1251" -> "windows-1251".
std::string CharsetFromContent(std::string_view content) {
  const std::string lower = LowerAscii(content);
  for (std::size_t at = lower.find("charset"); at != std::string::npos;
       at = lower.find("charset", at + 7)) {
    std::size_t p = at + 7;
    while (p < content.size() && IsHtmlSpace(content[p])) ++p;
    if (p >= content.size() || content[p] != '=') continue;
    ++p;
    while (p < content.size() && IsHtmlSpace(content[p])) ++p;
    if (p < content.size() && (content[p] == '"' || content[p] == '\'')) {
      const char quote = content[p++];
      const std::size_t end = content.find(quote, p);
      if (end == std::string_view::npos) return {};
      return std::string(content.substr(p, end - p));
    }
    std::size_t end = p;
    while (end < content.size() && !IsHtmlSpace(content[end]) && content[end] != ';') ++end;
    return std::string(content.substr(p, end - p));
  }
  return {};
}

// A label as browsers decode it, in a spelling ICU and libxml2 both know;
// empty when ICU has no converter for it.
std::string ResolveLabel(std::string_view rawLabel) {
  std::string label(TrimHtmlSpace(rawLabel));
  if (label.empty() || label.size() > 64) return {};
  UErrorCode err = U_ZERO_ERROR;
  std::unique_ptr<UConverter, decltype(&ucnv_close)> conv(ucnv_open(label.c_str(), &err),
                                                         &ucnv_close);
  if (U_FAILURE(err) || !conv) return {};
  auto standard = [&](const char* tag) -> std::string {
    UErrorCode e = U_ZERO_ERROR;
    const char* name = ucnv_getStandardName(label.c_str(), tag, &e);
    return U_SUCCESS(e) && name ? std::string(name) : std::string();
  };
  std::string mime = standard("MIME");
  std::string windows = standard("WINDOWS");
  const std::string upper = UpperAscii(mime);
  if (upper == "ISO-8859-1" || upper == "US-ASCII") return "windows-1252";
  if (upper == "ISO-8859-9") return "windows-1254";
  if (upper.rfind("UTF-16", 0) == 0 || upper.rfind("UTF-32", 0) == 0) return "UTF-8";
  if (upper == "GB2312") return "GBK";
  if (upper == "UTF-8") return "UTF-8";
  // Windows code pages by their usual name ("windows-1251"), not the
  // "windows-65001" style ICU gives every other converter.
  if (windows.size() <= 12 && windows.rfind("windows-", 0) == 0) {
    const std::string number = windows.substr(8);
    if (number == "874" || (number.size() == 4 && number.rfind("125", 0) == 0)) return windows;
  }
  if (!mime.empty()) return mime;
  std::string iana = standard("IANA");
  if (!iana.empty()) return iana;
  return label;
}

}  // namespace

std::string DeclaredHtmlCharset(std::string_view bytes) {
  const std::string_view s = bytes.substr(0, kScanLimit);
  std::size_t pos = 0;
  while ((pos = s.find('<', pos)) != std::string_view::npos) {
    if (s.compare(pos, 4, "<!--") == 0) {
      const std::size_t end = s.find("-->", pos + 4);
      if (end == std::string_view::npos) break;
      pos = end + 3;
      continue;
    }
    if (StartsWithNoCase(s.substr(pos), "<meta") && pos + 5 < s.size() &&
        (IsHtmlSpace(s[pos + 5]) || s[pos + 5] == '/')) {
      pos += 5;
      Attribute a;
      std::string charset, content;
      bool contentType = false;
      while (NextAttribute(s, pos, a)) {
        if (a.name == "charset" && charset.empty()) charset = a.value;
        else if (a.name == "content" && content.empty()) content = a.value;
        else if (a.name == "http-equiv") contentType = LowerAscii(TrimHtmlSpace(a.value)) == "content-type";
      }
      if (charset.empty() && contentType) charset = CharsetFromContent(content);
      if (!charset.empty()) {
        std::string resolved = ResolveLabel(charset);
        if (!resolved.empty()) return resolved;
      }
      continue;
    }
    ++pos;
    if (pos < s.size() && IsAsciiLetter(s[pos])) {
      // Another tag: step over its attributes so a ">" or "<meta" inside a
      // quoted value does not count.
      while (pos < s.size() && !IsHtmlSpace(s[pos]) && s[pos] != '>') ++pos;
      Attribute skipped;
      while (NextAttribute(s, pos, skipped)) {
      }
    } else if (pos < s.size() && (s[pos] == '/' || s[pos] == '!' || s[pos] == '?')) {
      const std::size_t end = s.find('>', pos);
      if (end == std::string_view::npos) break;
      pos = end + 1;
    }
  }
  return {};
}

std::string DetectHtmlEncoding(std::string_view bytes, std::uint32_t lcid) {
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") return "UTF-8";
  if (bytes.substr(0, 2) == "\xFF\xFE") return "UTF-16LE";
  if (bytes.substr(0, 2) == "\xFE\xFF") return "UTF-16BE";
  if (std::string declared = DeclaredHtmlCharset(bytes); !declared.empty()) return declared;
  if (lcid != 0) return CodePageForLanguage(lcid);
  if (IsValidUtf8(bytes)) return "UTF-8";
  return "windows-1251";
}

std::string DecodeToUtf8(std::string_view bytes, const std::string& encoding) {
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  // Most pages: nothing to convert.
  if (LowerAscii(encoding) == "utf-8" && IsValidUtf8(bytes)) return std::string(bytes);
  using Converter = std::unique_ptr<UConverter, decltype(&ucnv_close)>;
  UErrorCode err = U_ZERO_ERROR;
  Converter from(ucnv_open(encoding.c_str(), &err), &ucnv_close);
  if (U_FAILURE(err)) {
    err = U_ZERO_ERROR;
    from.reset(ucnv_open("UTF-8", &err));
  }
  Converter to(ucnv_open("UTF-8", &err), &ucnv_close);
  if (U_FAILURE(err)) return std::string(bytes);
  std::string out(bytes.size() * 3 + 16, '\0');
  char* target = out.data();
  const char* source = bytes.data();
  ucnv_convertEx(to.get(), from.get(), &target, out.data() + out.size(), &source, bytes.data() + bytes.size(),
                 nullptr, nullptr, nullptr, nullptr, true, true, &err);
  if (U_FAILURE(err)) return {};
  out.resize(static_cast<std::size_t>(target - out.data()));
  if (out.compare(0, 3, "\xEF\xBB\xBF") == 0) out.erase(0, 3);
  return out;
}

std::string BookStringToUtf8(std::string_view bytes, std::uint32_t lcid) {
  if (IsValidUtf8(bytes)) return std::string(bytes);
  return DecodeToUtf8(bytes, CodePageForLanguage(lcid));
}

}  // namespace tv
