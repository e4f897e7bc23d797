#pragma once
// Adding a catalogue pack to the main catalogue: read both, merge version
// lines and index entries by appending and sorting, merge the outlines, and
// replace the main catalogue atomically. Shared by the add-pack window and
// tvd merge.
#include <memory>
#include <string>

namespace tv {

class ByteSink;
class Collator;

struct PackMergeOptions {
  // Replaces the default temporary-file-and-rename sink (fault injection).
  std::unique_ptr<ByteSink> sink;
  // Threads for each list's batches (TextList::SetThreadCount); 0: the
  // default. Reading, sorting and writing each run two jobs side by side.
  unsigned threads = 0;
};

// Throws StoreError: either file missing, locked or damaged, a missing
// stream, the pack being the main catalogue itself (same file under another
// name or through a link), or a write failure. A folder that cannot take
// the new file fails before either file is read. On any failure mainPath is
// left exactly as it was, with no temporary file beside it.
void MergePack(const std::string& mainPath, const std::string& packPath,
               const Collator& listCollator, PackMergeOptions options = {});

}  // namespace tv
