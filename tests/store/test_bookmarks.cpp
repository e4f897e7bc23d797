// Bookmarks: editing, the file text read back, damaged files.
#include <gtest/gtest.h>

#include <stdexcept>

#include "Bookmarks.h"

namespace tv {
namespace {

Bookmarks Three() {
  Bookmarks b;
  b.Add({"Один", "ms-its:a.chm::/1.htm"});
  b.Add({"Два", "ms-its:a.chm::/2.htm"});
  b.Add({"Три", "ms-its:b.chm::/3.htm"});
  return b;
}

// Each title is followed by a semicolon, so one comparison checks both the order and the number of
// items.
std::string Titles(const Bookmarks& b) {
  std::string out;
  for (const Bookmark& item : b.Items()) out += item.title + ";";
  return out;
}

// The target is a position in the list as it was before the move: moving item 0 before 2 puts it
// between the second and third. The list's size stands for the end, and moving an item before
// itself or its successor changes nothing.
TEST(Bookmarks, RenameRemoveAndMove) {
  struct Row {
    const char* name;
    std::size_t from, before;
    const char* expected;
  };
  const Row rows[] = {
      {"down to the end", 0, 3, "Два;Три;Один;"},
      {"down one", 0, 2, "Два;Один;Три;"},
      {"up to the top", 2, 0, "Три;Один;Два;"},
      {"onto itself", 1, 1, "Один;Два;Три;"},
      {"just after itself", 1, 2, "Один;Два;Три;"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Bookmarks b = Three();
    b.Move(row.from, row.before);
    EXPECT_EQ(Titles(b), row.expected);
  }
  Bookmarks b = Three();
  b.Rename(1, "Второй");
  b.Remove(0);
  EXPECT_EQ(Titles(b), "Второй;Три;");
  // Two items are left, so 2 is no valid item. As a target 2 would still mean the end, but 3 lies
  // beyond it.
  EXPECT_THROW(b.Remove(2), std::out_of_range);
  EXPECT_THROW(b.Move(0, 3), std::out_of_range);
}

TEST(Bookmarks, FormatReadsBackAndDamageLosesOnlyItsLines) {
  Bookmarks b = Three();
  // The title holds the characters that the format itself uses: tab, line break and backslash.
  b.Add({"Tab\there\\ and\nnew line", "ms-its:c d.chm::/x.htm#part"});
  EXPECT_EQ(Bookmarks::Parse(b.Format()).Items(), b.Items());

  const std::string text = std::string(Bookmarks::kHeader) +
                           "\r\nms-its:a.chm::/1.htm\tGood\nno tab here\n\tno address\n"
                           "ms-its:a.chm::/2.htm\tbad escape \\q\nms-its:a.chm::/3.htm\tAlso good";
  EXPECT_EQ(Titles(Bookmarks::Parse(text)), "Good;Also good;");
  // The second line is well formed, but without the header nothing is read.
  EXPECT_EQ(Bookmarks::Parse("some other file\nms-its:a.chm::/1.htm\tx\n").Size(), 0u);
  EXPECT_EQ(Bookmarks::Parse("").Size(), 0u);
}

TEST(Bookmarks, OneFilePerCatalogue) {
  const std::string a = BookmarksPath("/home/u/.local/share", "/data/Main.tvd");
  EXPECT_EQ(a.rfind("/home/u/.local/share/Quillfen/Torvane/bookmarks/", 0), 0u);
  EXPECT_EQ(a, BookmarksPath("/home/u/.local/share/", "/data/Main.tvd"));
  // Equal file names in different folders must not share their bookmarks.
  EXPECT_NE(a, BookmarksPath("/home/u/.local/share", "/other/Main.tvd"));
}

}  // namespace
}  // namespace tv
