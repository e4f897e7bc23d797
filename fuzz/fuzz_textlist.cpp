// Any bytes as an "Index" or "Version" stream, loaded into a sorted list the
// way the viewer loads them. The first byte picks the duplicates policy and
// the locale. The bulk load must give exactly what adding the lines one by
// one gives; the comparison must agree with the sort keys; a name's lookup
// must give what a scan of the list in order gives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Collation.h"
#include "StoreError.h"
#include "TextList.h"

namespace {

int Sign(int v) { return (v > 0) - (v < 0); }

std::string_view NameOf(std::string_view line) { return line.substr(0, line.find('=')); }

// The first line, in list order, whose name compares equal; lines without
// "=" never match.
bool ScanValue(const tv::TextList& list, std::string_view name, std::string& value) {
  for (const std::string_view line : list.Lines()) {
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    if (list.collator().Compare(line.substr(0, eq), name) == 0) {
      value = line.substr(eq + 1);
      return true;
    }
  }
  return false;
}

// Loads into a sorted list; whether the duplicates policy stopped it.
template <typename Fill>
bool StoppedByDuplicate(Fill fill) {
  try {
    fill();
  } catch (const tv::StoreError& e) {
    if (e.kind() != tv::StoreError::Kind::Duplicate) std::abort();
    return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const tv::Collator root(tv::Collator::Strength::Secondary, "");
  static const tv::Collator ru(tv::Collator::Strength::Secondary, "ru");
  if (size == 0) return 0;
  const auto policy = static_cast<tv::Duplicates>(data[0] % 3);
  const tv::Collator& collator = (data[0] & 4) ? ru : root;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  tv::TextList file(collator);  // unsorted: the lines in file order
  file.Load(bytes);
  for (std::size_t i = 1; i < file.Size(); ++i) {
    const std::string_view a = file[i - 1];
    const std::string_view b = file[i];
    if (collator.Compare(a, b) != Sign(collator.SortKey(a).compare(collator.SortKey(b)))) std::abort();
  }

  tv::TextList bulk(collator);
  bulk.SetSorted(true);
  bulk.SetDuplicates(policy);
  const bool bulkStopped = StoppedByDuplicate([&] { bulk.Load(bytes); });

  tv::TextList single(collator);
  single.SetSorted(true);
  single.SetDuplicates(policy);
  const bool singleStopped = StoppedByDuplicate([&] {
    for (const std::string_view line : file.Lines()) single.Add(line);
  });
  if (bulkStopped != singleStopped || bulk.Lines() != single.Lines()) std::abort();

  // The scan is linear: look up the first names only.
  constexpr std::size_t kLookups = 32;
  for (std::size_t i = 0; i < bulk.Size() && i < kLookups; ++i) {
    const std::string_view name = NameOf(bulk[i]);
    std::string fast, slow;
    const bool found = bulk.FindValue(name, &fast);
    if (found != ScanValue(bulk, name, slow) || fast != slow) std::abort();
    if (bulk.ValueOf(name) != slow) std::abort();
  }
  return 0;
}
