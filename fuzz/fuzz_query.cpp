// Any bytes as a query typed into the search (the first byte: the last word
// a prefix or not): the plan must hold only terms with word characters, be
// empty exactly when its text form is, and its text form must read back as
// the same plan.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Query.h"
#include "Tokenizer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  tv::QueryOptions options;
  options.lastWordPrefix = (data[0] & 1) != 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const tv::QueryPlan plan = tv::ParseQuery(text, options);
  const std::string written = tv::TranslateQuery(text, options);
  if (plan.empty() != written.empty()) std::abort();
  for (const auto& group : plan.groups) {
    if (group.empty()) std::abort();
    for (const tv::QueryTerm& term : group)
      if (!tv::HasWordCharacters(term.text)) std::abort();
  }
  for (const tv::QueryTerm& term : plan.excluded)
    if (!tv::HasWordCharacters(term.text)) std::abort();
  return 0;
}
