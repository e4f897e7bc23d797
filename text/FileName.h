#pragma once
// Rules about file names that several libraries apply to the same files:
// which names in a book are pages, and what a file is called without its
// folder and extension. Header only, no dependencies.
#include <string>
#include <string_view>

#include "Ascii.h"

namespace tv {

// Whether a file in a book is an HTML page, by its extension (.htm, .html,
// .xhtml, .shtml; case ignored): what the search indexes and what the
// import takes for a book's first page.
inline bool IsHtmlPage(std::string_view name) {
  return EndsWithNoCase(name, ".htm") || EndsWithNoCase(name, ".html") ||
         EndsWithNoCase(name, ".xhtml") || EndsWithNoCase(name, ".shtml");
}

// The name without its folders ("/" or "\") and its last extension:
// "books/lcl.chm" -> "lcl", "/a/Page.HTM" -> "Page", ".chm" -> "" (the
// caller gives a name without a stem a title of its own).
inline std::string FileStem(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  const std::size_t dot = path.rfind('.');
  if (dot != std::string_view::npos) path = path.substr(0, dot);
  return std::string(path);
}

}  // namespace tv
