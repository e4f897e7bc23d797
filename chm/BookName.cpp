/*
 * Turns a book name into a file path by trying its spellings from the closest to the loosest.
 * FindBookFile tests the exact candidates, then scans their folders through SameIgnoringCase;
 * ResolveBookName runs it beside the linking book and then in the given folder, and passes the
 * result through ChmCache::Key.
 */
#include "BookName.h"

#include <unicode/unistr.h>

#include <filesystem>

#include "ChmArchive.h"
#include "ItsAddress.h"

namespace fs = std::filesystem;

namespace tv {
namespace {

bool IsFile(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// Unicode folding, so Cyrillic names match too, not just ASCII ones.
std::string FoldCase(const std::string& utf8) {
  std::string out;
  icu::UnicodeString::fromUTF8(utf8).foldCase().toUTF8String(out);
  return out;
}

// The entry of path's folder whose name equals path's file name without
// regard to case; empty when there is none.
fs::path SameIgnoringCase(const fs::path& path) {
  const std::string wanted = FoldCase(path.filename().string());
  if (wanted.empty()) return {};
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  std::error_code ec;
  // Stops at the first error, so an unreadable folder counts as having no match.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (FoldCase(it->path().filename().string()) == wanted && IsFile(it->path()))
      return path.has_parent_path() ? it->path() : it->path().filename();
  }
  return {};
}

}  // namespace

std::string BookNameAsPath(std::string_view name) {
  std::string path(name);
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

bool IsRelativeBookName(std::string_view name) { return fs::path(BookNameAsPath(name)).is_relative(); }

std::string FindBookFile(std::string_view name, const std::string& folder) {
  if (name.empty()) return {};
  const fs::path base(folder);
  const std::string written = BookNameAsPath(name);
  // Decoding comes before the slash conversion, so an encoded backslash (%5C) also separates
  // folders.
  const std::string decoded = BookNameAsPath(DecodePercent(name));
  // The / operator drops base when the name is absolute.
  const fs::path tries[] = {base / fs::path(written), base / fs::path(decoded)};
  // Both spellings are tried exactly before either is tried without case, so an exact file wins
  // over one differing in case.
  for (const fs::path& path : tries)
    if (IsFile(path)) return path.string();
  for (const fs::path& path : tries)
    if (const fs::path same = SameIgnoringCase(path); !same.empty()) return same.string();
  return {};
}

std::string ResolveBookName(std::string_view name, const std::string& folder, const std::string& linkingBook) {
  if (IsRelativeBookName(name) && !linkingBook.empty()) {
    const std::string beside = FindBookFile(name, fs::path(linkingBook).parent_path().string());
    if (!beside.empty()) return ChmCache::Key(beside);
  }
  if (const std::string found = FindBookFile(name, folder); !found.empty()) return ChmCache::Key(found);
  return ChmCache::Key((fs::path(folder) / BookNameAsPath(name)).string());
}

}  // namespace tv
