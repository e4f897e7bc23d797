// Any bytes as a "Tree" stream: load, walk and sort the outline. Only the
// level error may come out, and the tree must stay consistent after it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Collation.h"
#include "Outline.h"
#include "StoreError.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const tv::Collator collator(tv::Collator::Strength::Tertiary, "");
  tv::Outline outline;
  try {
    tv::LoadOutline(std::string_view(reinterpret_cast<const char*>(data), size), outline);
  } catch (const tv::StoreError& e) {
    if (e.kind() != tv::StoreError::Kind::InvalidLevel) std::abort();
  }
  outline.SortSiblings(collator);
  const auto& order = outline.DepthFirst();
  if (order.size() != outline.Size()) std::abort();
  for (tv::Outline::NodeId n : order) {
    const tv::Outline::NodeId p = outline.Parent(n);
    if (outline.Child(p, outline.Row(n)) != n) std::abort();
    if (outline.Depth(n) != (p == tv::Outline::kNone ? 0u : outline.Depth(p) + 1)) std::abort();
  }
  return 0;
}
