#pragma once
// An ordered list of single-byte text lines with an optional sorted mode,
// line-oriented load and save, a stable sort, and name/value lookup.
//
// Lines compare through the Collator given at construction (secondary
// strength in this program); it must outlive the list. Results are exactly
// those of binary insertion, a stable sort and the linear value scan; sort
// keys, a bulk sort and a name map only make them fast.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "LineArena.h"

namespace tv {

class Collator;
class NameMap;

enum class Duplicates { Ignore, Accept, Error };

class TextList final {
 public:
  explicit TextList(const Collator& collator);
  ~TextList();
  // Copies are exact: same collator, same lines in the same order, same
  // settings (no re-sorting, nothing dropped).
  TextList(const TextList& other);
  TextList& operator=(const TextList& other);
  TextList(TextList&&) noexcept;
  TextList& operator=(TextList&&) noexcept;

  const Collator& collator() const noexcept { return *collator_; }

  std::size_t Size() const noexcept { return lines_.size(); }
  // Views valid until the list next changes.
  std::string_view operator[](std::size_t i) const { return lines_[i]; }
  const LineArena& Lines() const noexcept { return lines_; }

  bool Sorted() const noexcept { return sorted_; }
  // On: sorts the lines present (dropping nothing). Off: keeps the order.
  void SetSorted(bool sorted);
  Duplicates DuplicatesPolicy() const noexcept { return duplicates_; }
  void SetDuplicates(Duplicates policy) noexcept { duplicates_ = policy; }

  void Clear();
  // Unsorted: appends. Sorted: binary search, then the duplicates policy
  // (Error throws StoreError "String list does not allow duplicates").
  std::size_t Add(std::string_view line);
  void AddAll(const TextList& other);
  void Assign(const TextList& other);
  // Stable sort in O(n log n): lines that compare equal keep their order.
  // Where every run of equal lines is the same bytes, the result is that of
  // the quick sort with the middle pivot. Does nothing in sorted mode.
  void Sort();

  // Replaces the content with the lines of bytes: CR, LF and CR LF end a
  // line, a NUL ends the text. In sorted mode lines go in with Add.
  void Load(std::string_view bytes);
  // The same, freeing bytes once the lines are cut and before any sort, so
  // that the stream and the sort's keys are never held at once.
  void LoadFrom(std::string&& bytes);
  // Every line followed by CR LF, as one text.
  std::string SaveText() const;

  // The text after the first "=" of the first line (in list order) whose
  // name compares equal to name; empty when none does.
  // Once: a single lookup (a command-line call) scans the names on threads
  // rather than building the name map for lookups that never come; Many
  // builds the map at the first lookup. The answer is the same.
  enum class Lookups { Many, Once };
  std::string ValueOf(std::string_view name, Lookups lookups = Lookups::Many) const;
  // Same answer, but says whether a line matched at all.
  bool FindValue(std::string_view name, std::string* value, Lookups lookups = Lookups::Many) const;

  // The name map built apart, on another thread, while the list is only
  // read there (const members of other threads, ValueOf included, must wait
  // for it). Adopting it gives later lookups exactly the map the first
  // lookup would build; a map made before the lines changed is refused
  // (false) and the next lookup builds its own.
  class PreparedNames final {
   public:
    // Another map equal to this one, for a thread that goes on reading
    // after this one is adopted.
    PreparedNames Copy() const;
    bool Empty() const noexcept { return !map_; }

   private:
    friend class TextList;
    std::shared_ptr<NameMap> map_;
    const void* owner_ = nullptr;
    std::uint64_t generation_ = 0;
  };
  PreparedNames PrepareNames() const;
  bool AdoptNames(PreparedNames prepared) const;
  // ValueOf through a prepared map not adopted (one that does not fit the
  // lines answers empty). Only reads the list.
  std::string ValueOf(const PreparedNames& names, std::string_view name) const;
  // Whether a lookup would find the map built.
  bool NamesReady() const noexcept;

  // Threads for big batches (cutting a stream into lines, sort keys, the
  // sorts, the in-order check of a sorted load, the name map, a single
  // lookup, saving): 0, the default, is BatchThreads()
  // of Parallel.h; 1 keeps all work on the calling thread. Copied with the
  // list; results never depend on it.
  unsigned ThreadCount() const noexcept { return threads_; }
  void SetThreadCount(unsigned count) noexcept { threads_ = count; }

 private:
  struct Cache;
  // Adds many lines in sorted mode with the result of adding them one by
  // one, in O((n + m) log m).
  void AddSortedBulk(LineArena incoming);
  // The same into an empty list when incoming is in order; false, with
  // incoming untouched, when it is not.
  bool AddInOrder(LineArena& incoming);
  void Replace(LineArena lines);
  void Invalidate();
  unsigned Threads() const;

  const Collator* collator_ = nullptr;
  LineArena lines_;
  bool sorted_ = false;
  Duplicates duplicates_ = Duplicates::Ignore;
  unsigned threads_ = 0;
  mutable std::unique_ptr<Cache> cache_;  // the name map
};

}  // namespace tv
