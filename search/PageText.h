#pragma once
// The text of an HTML page for the search index, through libxml2's HTML
// parser (SAX, so no tree is built): the <title> apart, the body's text with
// entities decoded, script and style left out, a space between blocks and
// runs of white space made one. libxml2 says nothing on the terminal about
// broken pages; whatever it recovers is the text.
#include <string>
#include <string_view>
#include <vector>

namespace tv {

struct PageText {
  std::string title;  // UTF-8, white space collapsed; empty when none
  std::string body;   // UTF-8
  std::string heading;  // the first h1..h6 with text, white space collapsed
  // Where each block of the body (text between block elements) ends, in
  // order: a navigation bar or footer repeated on most pages is blocks.
  std::vector<std::size_t> blockEnds;
};

// encoding: the page's encoding as DetectHtmlEncoding names it ("UTF-8",
// "windows-1251", ...); the page's own declarations are not read again.
// An unknown name falls back to UTF-8, bytes it cannot decode become U+FFFD.
PageText ExtractPageText(std::string_view html, const std::string& encoding);

}  // namespace tv
