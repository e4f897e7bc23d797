#pragma once
// A book's compiled keyword index: what its index tab shows, read from
// /$WWKeywordLinks/BTree, whose entries name pages by topic number
// (#TOPICS -> #URLTBL -> #URLSTR). Microsoft's compiler also puts keywords
// that pages carry themselves in it, so a book with an empty or no keyword
// file may still have an index here.
//
// The tree's listing blocks are read in their chain from the first; every
// offset and count is checked against the data, and a damaged entry ends
// the reading (what came before it is kept).
#include <string>
#include <vector>

namespace tv {

class ChmArchive;

struct CompiledKeyword {
  std::string text;    // UTF-8, the whole keyword ("parent, child" for a sub-keyword)
  std::string last;    // UTF-8, its last part ("child")
  int depth = 0;       // 0 for a keyword, 1 for its sub-keyword...
  std::vector<std::string> locals;  // its pages, as #URLSTR gives them (UTF-8)
  std::string seeAlso; // UTF-8: the keyword a See Also entry points at
};

// Empty when the book has no compiled keyword index. ChmError only from
// reading the archive's files.
std::vector<CompiledKeyword> ReadCompiledKeywords(const ChmArchive& archive);

}  // namespace tv
