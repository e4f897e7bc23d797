/*
 * Edits an ordered list of bookmarks and converts it to and from its text form. Format escapes
 * tabs, line breaks and backslashes, so a raw TAB can only be the separator and a line break only
 * the end of an entry; Parse relies on this to split before it unescapes.
 */
#include "Bookmarks.h"

#include <stdexcept>

#include "Hash.h"
#include "Lines.h"

namespace tv {
namespace {

void Escape(std::string_view text, std::string& out) {
  for (const char c : text) {
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\\': out += "\\\\"; break;
      default: out += c;
    }
  }
}

// Fails on a lone backslash at the end or an unknown escape. out may then hold part of the text,
// so the caller must discard it.
bool Unescape(std::string_view text, std::string& out) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    if (++i == text.size()) return false;
    switch (text[i]) {
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case 'n': out += '\n'; break;
      case '\\': out += '\\'; break;
      default: return false;
    }
  }
  return true;
}

void CheckRow(std::size_t row, std::size_t count) {
  if (row >= count) throw std::out_of_range("No bookmark at row " + std::to_string(row));
}

}  // namespace

void Bookmarks::Rename(std::size_t row, std::string title) {
  CheckRow(row, items_.size());
  items_[row].title = std::move(title);
}

void Bookmarks::Remove(std::size_t row) {
  CheckRow(row, items_.size());
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(row));
}

void Bookmarks::Move(std::size_t from, std::size_t before) {
  CheckRow(from, items_.size());
  // Both positions are checked before anything changes, so a throw here leaves the list as it was.
  if (before > items_.size()) throw std::out_of_range("No bookmark at row " + std::to_string(before));
  Bookmark moved = std::move(items_[from]);
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(from));
  // Erasing shifts later rows down by one. In A B C D, moving row 0 before row 2 leaves B C D and
  // inserts at 1, giving B A C D.
  if (before > from) --before;
  items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(before), std::move(moved));
}

std::string Bookmarks::Format() const {
  std::string text(kHeader);
  text += '\n';
  for (const Bookmark& b : items_) {
    Escape(b.address, text);
    text += '\t';
    Escape(b.title, text);
    text += '\n';
  }
  return text;
}

Bookmarks Bookmarks::Parse(std::string_view text) {
  Bookmarks result;
  bool first = true;
  bool known = false;
  ForEachLine(text, [&](std::string_view line) {
    if (first) {
      first = false;
      known = line == kHeader;
      return;
    }
    // Without the exact header on the first line, no line is read and the result is empty.
    if (!known) return;
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) return;
    Bookmark b;
    if (!Unescape(line.substr(0, tab), b.address) || !Unescape(line.substr(tab + 1), b.title)) return;
    // An address is required, while an empty title is kept.
    if (b.address.empty()) return;
    result.items_.push_back(std::move(b));
  });
  return result;
}

std::string BookmarksPath(std::string_view dataRoot, std::string_view cataloguePath) {
  std::string path(dataRoot);
  // Roots "/d" and "/d/" give the same path; an empty root gives a relative one.
  if (!path.empty() && path.back() != '/') path += '/';
  return path + "Quillfen/Torvane/bookmarks/" + HexFnv1a(cataloguePath) + ".txt";
}

}  // namespace tv
