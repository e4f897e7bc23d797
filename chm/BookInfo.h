#pragma once
// What a CHM book says about itself: the #SYSTEM records (title, language,
// contents and index files, default topic, ...) and the first #WINDOWS entry
// (whose strings live in #STRINGS). Books from the common Windows compiler
// often name their contents and index only in the window; books from
// chmcmd name them in #SYSTEM too.
//
// The parser works on the three files' bytes, so it can be fed from memory.
// Damaged or truncated records are skipped: whatever could be read is kept.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tv {

class ChmArchive;

struct BookInfo {
  // The book's Windows language ID (#SYSTEM code 4); 0 when the book does
  // not give one.
  std::uint32_t lcid = 0;
  std::string contentsFile;   // code 0, e.g. "Default.hhc"
  std::string indexFile;      // code 1
  std::string defaultTopic;   // code 2
  std::string title;          // code 3
  std::string defaultWindow;  // code 5
  std::string stem;           // code 6: the compiled file's name without ".chm"
  std::string compiler;       // code 9
  std::string font;           // code 16: "name,size,charset"

  // The first window definition of #WINDOWS.
  struct Window {
    std::string caption;
    std::string contentsFile;
    std::string indexFile;
    std::string defaultTopic;
    std::string home;
  };
  std::optional<Window> window;

  // The contents and index file, from #SYSTEM or else from the window; the
  // default topic likewise (then the window's home page).
  std::string ContentsFile() const;
  std::string IndexFile() const;
  std::string DefaultTopic() const;
};

// Parses the bytes of /#SYSTEM, /#WINDOWS and /#STRINGS (any may be empty).
// Strings are returned as stored (the book's code page); they end at the
// first NUL.
BookInfo ParseBookInfo(std::string_view system, std::string_view windows, std::string_view strings);

// Reads the three files from archive. A missing or unreadable one counts as
// empty; never throws ChmError.
BookInfo ReadBookInfo(const ChmArchive& archive);

}  // namespace tv
