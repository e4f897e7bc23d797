#pragma once
// The user's bookmarks of one catalogue: a title and a page address each,
// in the user's order. They hold addresses, not nodes, so they outlive a
// pack merge that reorders or rewrites the tree.
//
// On disk (UTF-8, one bookmark a line): the address, a TAB, the title;
// TAB, CR, LF and backslash inside either are written as \t, \r, \n, \\.
// The first line is the format's name. Unknown or broken lines are skipped
// when reading, so a damaged file loses only those.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tv {

struct Bookmark {
  std::string title;
  std::string address;
  bool operator==(const Bookmark&) const = default;
};

class Bookmarks final {
 public:
  static constexpr std::string_view kHeader = "torvane-bookmarks 1";

  const std::vector<Bookmark>& Items() const noexcept { return items_; }
  std::size_t Size() const noexcept { return items_.size(); }

  void Add(Bookmark bookmark) { items_.push_back(std::move(bookmark)); }
  // Out-of-range rows throw std::out_of_range.
  void Rename(std::size_t row, std::string title);
  void Remove(std::size_t row);
  // Takes the bookmark at from and puts it before the one that was at
  // before (Size(): at the end).
  void Move(std::size_t from, std::size_t before);

  std::string Format() const;
  static Bookmarks Parse(std::string_view text);

 private:
  std::vector<Bookmark> items_;
};

// The file a catalogue's bookmarks are kept in: under dataRoot
// ($XDG_DATA_HOME or ~/.local/share, then "Quillfen/Torvane"), in
// "bookmarks", named by a hash of the catalogue's absolute path so that
// two catalogues never share a list.
std::string BookmarksPath(std::string_view dataRoot, std::string_view cataloguePath);

}  // namespace tv
