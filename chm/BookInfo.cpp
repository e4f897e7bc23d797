/*
 * Decodes three binary files of a book into one BookInfo, checking offsets and lengths against the
 * bytes present before reading. ReadBookInfo fetches the files and passes them to ParseBookInfo,
 * which fills the record fields first and then the window. The accessors choose between the two
 * sources only when asked, so both stay visible in the struct.
 */
#include "BookInfo.h"

#include <algorithm>

#include "ByteOrder.h"
#include "ChmArchive.h"

namespace tv {
namespace {

std::string UpToNul(std::string_view s) { return std::string(s.substr(0, s.find('\0'))); }

void ParseSystem(std::string_view sys, BookInfo& info) {
  std::size_t at = 4;  // after the version
  // Each record is a 16-bit code, a 16-bit length and that many bytes. A repeated string code
  // overwrites the earlier value.
  while (at + 4 <= sys.size()) {
    const std::uint16_t code = Le16(sys, at);
    const std::size_t length = Le16(sys, at + 2);
    at += 4;
    // The loop condition keeps at within sys, so the subtraction cannot wrap.
    if (length > sys.size() - at) break;  // truncated: the rest is unreliable
    const std::string_view data = sys.substr(at, length);
    at += length;
    switch (code) {
      case 0: info.contentsFile = UpToNul(data); break;
      case 1: info.indexFile = UpToNul(data); break;
      case 2: info.defaultTopic = UpToNul(data); break;
      case 3: info.title = UpToNul(data); break;
      case 4:
        if (data.size() >= 4) info.lcid = Le32(data, 0);
        break;
      case 5: info.defaultWindow = UpToNul(data); break;
      case 6: info.stem = UpToNul(data); break;
      case 9: info.compiler = UpToNul(data); break;
      case 16: info.font = UpToNul(data); break;
      default: break;
    }
  }
}

// The NUL-terminated string at offset in #STRINGS; empty when out of range.
std::string StringAt(std::string_view strings, std::uint32_t offset) {
  if (offset >= strings.size()) return {};
  return UpToNul(strings.substr(offset));
}

void ParseWindows(std::string_view win, std::string_view strings, BookInfo& info) {
  if (win.size() < 8) return;
  const std::uint32_t count = Le32(win, 0);
  const std::uint32_t entrySize = Le32(win, 4);
  if (count == 0 || entrySize == 0) return;
  // The first entry, cut to the bytes that are really there.
  const std::string_view entry = win.substr(8, std::min<std::size_t>(entrySize, win.size() - 8));
  // Reads a 4-byte offset into #STRINGS; a field beyond the entry is empty. An entry of 0x64 bytes
  // yields the field at 0x60 but not the one at 0x64.
  auto field = [&](std::size_t offset) {
    return offset + 4 <= entry.size() ? StringAt(strings, Le32(entry, offset)) : std::string();
  };
  // Leaves window unset, so the accessors use the #SYSTEM names alone.
  if (entry.size() < 0x18) return;  // not even the caption
  BookInfo::Window w;
  w.caption = field(0x14);
  w.contentsFile = field(0x60);
  w.indexFile = field(0x64);
  w.defaultTopic = field(0x68);
  w.home = field(0x6c);
  info.window = std::move(w);
}

}  // namespace

std::string BookInfo::ContentsFile() const {
  return !contentsFile.empty() || !window ? contentsFile : window->contentsFile;
}

std::string BookInfo::IndexFile() const {
  return !indexFile.empty() || !window ? indexFile : window->indexFile;
}

std::string BookInfo::DefaultTopic() const {
  if (!defaultTopic.empty() || !window) return defaultTopic;
  return !window->defaultTopic.empty() ? window->defaultTopic : window->home;
}

BookInfo ParseBookInfo(std::string_view system, std::string_view windows, std::string_view strings) {
  BookInfo info;
  ParseSystem(system, info);
  ParseWindows(windows, strings, info);
  return info;
}

BookInfo ReadBookInfo(const ChmArchive& archive) {
  auto read = [&](const char* name) {
    try {
      return archive.Read(name).value_or(std::string());
    } catch (const ChmError&) {
      // The catch is per file, so a damaged one does not lose the other two.
      return std::string();
    }
  };
  return ParseBookInfo(read("/#SYSTEM"), read("/#WINDOWS"), read("/#STRINGS"));
}

}  // namespace tv
