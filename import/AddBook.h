#pragma once
// Adding a CHM book to the main catalogue, as the add-pack window does:
// the book is copied into the main catalogue's folder (the viewer finds
// books by their names relative to it), imported against the main
// catalogue's index and merged exactly as a pack is.
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BookImport.h"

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

// A sink that writes through inner but fails with ImportCancelled once
// cancel is set, before the file is published: a cancelled merge leaves
// the main catalogue as it was.
std::unique_ptr<ByteSink> MakeCancellableSink(std::unique_ptr<ByteSink> inner,
                                              const std::atomic<bool>* cancel);

struct AddBooksOptions {
  PackMergeOptions merge;
  // Called on the adding thread after each book is imported and once more
  // when the merge is written: done of total steps (books, then the merge).
  std::function<void(std::size_t done, std::size_t total)> progress;
  // Set from any thread to stop: AddBooksToCatalogue then throws
  // ImportCancelled with Main.tvd and the folder as they were (a merge
  // already published is not undone). May be null.
  const std::atomic<bool>* cancel = nullptr;
};

struct AddBooksResult {
  std::vector<BookFailure> failures;  // books not added, with the reason
  std::size_t added = 0;              // books merged
};

// Several books at once, as AddBookToCatalogue adds one, except that a book
// that cannot be read or copied is a failure in the result and the others
// are added; with none left nothing is merged.
AddBooksResult AddBooksToCatalogue(const std::string& mainPath, const std::vector<std::string>& bookPaths,
                                   const TextList& taken, const Collator& listCollator,
                                   AddBooksOptions options = {});

}  // namespace tv
