#include "KeywordIndex.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "ByteOrder.h"
#include "ChmArchive.h"
#include "PageEncoding.h"
#include "Utf8.h"

namespace tv {
namespace {

constexpr std::size_t kHeaderSize = 0x4c;
constexpr std::size_t kBlockSize = 2048;
constexpr std::uint16_t kSignature = 0x293b;  // ";)"
constexpr std::uint16_t kSeeAlso = 2;

// Little-endian reads (ByteOrder.h) that say when they would run past the end.
class Reader final {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  bool Has(std::size_t at, std::size_t n) const { return at <= bytes_.size() && n <= bytes_.size() - at; }
  std::optional<std::uint32_t> U32(std::size_t at) const {
    if (!Has(at, 4)) return std::nullopt;
    return Le32(bytes_, at);
  }
  std::optional<std::uint16_t> U16(std::size_t at) const {
    if (!Has(at, 2)) return std::nullopt;
    return Le16(bytes_, at);
  }
  // A NUL-ended UTF-16LE string at at, not past end, as UTF-8; at moves past
  // the NUL. Its UTF-16 units are counted into units.
  std::optional<std::string> Utf16(std::size_t& at, std::size_t end, std::size_t& units) const {
    std::string out;
    units = 0;
    while (true) {
      if (at + 2 > end) return std::nullopt;
      const std::uint16_t u = *U16(at);
      at += 2;
      if (u == 0) return out;
      ++units;
      char32_t c = u;
      if (u >= 0xd800 && u < 0xdc00 && at + 2 <= end) {
        const std::uint16_t low = *U16(at);
        if (low >= 0xdc00 && low < 0xe000) {
          c = 0x10000 + ((char32_t(u) - 0xd800) << 10) + (low - 0xdc00);
          at += 2;
          ++units;
        }
      }
      if (c >= 0xd800 && c < 0xe000) c = 0xfffd;
      AppendUtf8(out, c);
    }
  }
  std::string_view CString(std::size_t at) const {
    if (at >= bytes_.size()) return {};
    const std::size_t end = bytes_.find('\0', at);
    return bytes_.substr(at, (end == std::string_view::npos ? bytes_.size() : end) - at);
  }

 private:
  std::string_view bytes_;
};

std::string Read(const ChmArchive& archive, const char* name) {
  auto bytes = archive.Read(name);
  return bytes ? std::move(*bytes) : std::string();
}

}  // namespace

std::vector<CompiledKeyword> ReadCompiledKeywords(const ChmArchive& archive) {
  std::vector<CompiledKeyword> keywords;
  const std::string tree = Read(archive, "/$WWKeywordLinks/BTree");
  const Reader btree(tree);
  if (btree.U16(0) != kSignature || !btree.Has(0, kHeaderSize)) return keywords;
  const std::string topicsBytes = Read(archive, "/#TOPICS");
  const std::string urlTableBytes = Read(archive, "/#URLTBL");
  const std::string urlStringBytes = Read(archive, "/#URLSTR");
  const Reader topics(topicsBytes), urlTable(urlTableBytes), urlStrings(urlStringBytes);
  const std::uint32_t lcid = archive.language();
  // A topic's page: #TOPICS entry (16 bytes) -> #URLTBL entry (its URL
  // string's offset at 8) -> #URLSTR, the page after two offsets.
  auto local = [&](std::uint32_t topic) -> std::string {
    const auto table = topics.U32(std::size_t(topic) * 16 + 8);
    const auto string = table ? urlTable.U32(std::size_t(*table) + 8) : std::nullopt;
    if (!string) return {};
    return BookStringToUtf8(urlStrings.CString(std::size_t(*string) + 8), lcid);
  };

  const std::size_t blocks = (tree.size() - kHeaderSize) / kBlockSize;
  std::unordered_set<std::size_t> seen;
  for (std::size_t block = 0; block < blocks && seen.insert(block).second;) {
    const std::size_t base = kHeaderSize + block * kBlockSize;
    const std::size_t end = base + kBlockSize;
    const std::uint16_t count = *btree.U16(base + 2);
    const std::uint32_t next = *btree.U32(base + 8);
    std::size_t at = base + 12;
    for (std::uint16_t i = 0; i < count; ++i) {
      CompiledKeyword k;
      std::size_t units = 0;
      const auto text = btree.Utf16(at, end, units);
      if (!text || at + 16 > end) return keywords;
      const std::uint16_t seeAlso = *btree.U16(at);
      k.depth = *btree.U16(at + 2);
      const std::uint32_t lastAt = *btree.U32(at + 4);
      const std::uint32_t pages = *btree.U32(at + 12);
      at += 16;
      k.text = *text;
      // The last part starts lastAt UTF-16 units in; counted again in UTF-8.
      std::size_t from = 0;
      for (std::size_t u = 0; u < lastAt && from < k.text.size(); ++u) {
        const auto lead = static_cast<unsigned char>(k.text[from]);
        const std::size_t width = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
        from += width;
        if (width == 4) ++u;  // two UTF-16 units
      }
      k.last = from < k.text.size() ? k.text.substr(from) : k.text;
      if (seeAlso == kSeeAlso) {
        std::size_t ignored = 0;
        const auto target = btree.Utf16(at, end, ignored);
        if (!target) return keywords;
        k.seeAlso = *target;
      } else {
        if (pages > (end - at) / 4) return keywords;
        for (std::uint32_t p = 0; p < pages; ++p, at += 4)
          if (std::string page = local(*btree.U32(at)); !page.empty()) k.locals.push_back(std::move(page));
      }
      at += 8;  // 1 and the entry's number
      if (at > end) return keywords;
      keywords.push_back(std::move(k));
    }
    if (next == 0xffffffffu) break;
    block = next;
  }
  return keywords;
}

}  // namespace tv
