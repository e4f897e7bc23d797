#pragma once
// Adding a CHM book to the main catalogue, as the add-pack window does:
// the book is copied into the main catalogue's folder (the viewer finds
// books by their names relative to it), imported against the main
// catalogue's index and merged exactly as a pack is.
#include <string>

#include "Catalogue.h"
#include "Error.h"
#include "PackMerge.h"

namespace tv {

class Collator;
class TextList;

// A book that cannot be put beside the main catalogue: an Error (Error.h)
// of kind CopyFailed (its subject the copy's file name) or Exists.
class BookCopyError final : public Error {
 public:
  using Error::Error;
};

// 1. Opens the book (ChmError when missing or damaged: nothing written).
// 2. Copies it into the main catalogue's folder atomically, unless that
//    very file, or an identical copy, is there already. A different file
//    of that name is a BookCopyError, and nothing is written.
// 3. Imports it with the names in taken (the main catalogue's index) out
//    of the way, and merges the pack into mainPath with MergePack (atomic
//    replace; StoreError on failure).
// On any failure after the copy, a copy made here is removed again and the
// main catalogue is as it was.
void AddBookToCatalogue(const std::string& mainPath, const std::string& bookPath,
                        const TextList& taken, const Collator& listCollator,
                        PackMergeOptions options = {});

}  // namespace tv
