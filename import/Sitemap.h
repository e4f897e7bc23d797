#pragma once
// The entries of a CHM contents (.hhc) or keyword index (.hhk) file.
//
// Sitemap files are loose HTML: an <OBJECT type="text/sitemap"> per entry
// with <PARAM name value> children, nested by <UL>. They are read with
// libxml2's tolerant HTML parser (no diagnostics reach the terminal), after
// decoding them to UTF-8 with the encoding DetectHtmlEncoding names. Real
// files nest in every way: the UL inside the LI or after </LI>, one UL per
// child, LI never closed, extra </UL>, a missing </OBJECT>; an entry's level
// is just the number of ULs open around it (a new OBJECT ends one left
// open, and a UL inside the OBJECT it belongs to ends the entry too). Tag
// and param names are case-insensitive; entities are decoded.
// "text/site properties" objects are settings and are left out.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tv {

struct SitemapEntry {
  int level = 0;        // ULs open around the entry
  std::string name;     // UTF-8: the first Name (in an index: the keyword)
  // UTF-8: a Keyword param, which some index files give the keyword in,
  // each Name then being a page's title.
  std::string keyword;
  std::string local;    // the first Local, as written
  // Every Local, in order: a keyword names each of its pages so (a Name
  // before each further one is that page's title, not read).
  std::vector<std::string> locals;
  std::string merge;    // a Merge param ("other.chm::/other.hhc")
  std::string seeAlso;  // a See Also param: the keyword this one points at
};

std::vector<SitemapEntry> ParseSitemap(std::string_view bytes, std::uint32_t lcid);

}  // namespace tv
