#pragma once
// Locale-aware comparison of Windows-1251 byte strings through ICU.
//
// Two strengths are used by the program:
//  - Secondary: text lists (index entries, version lines): case is ignored.
//  - Tertiary, lower case first: the order of tree siblings.
// Hyphens and apostrophes are ignored at first and only break ties, as a
// word sort does, so "coop" and "co-op" stay together. Script order is that
// of the root locale (Latin before Cyrillic) whatever the locale's tailoring.
//
// Sort keys compare with memcmp (std::string operator<) in the collator's
// order; they depend on the ICU version and on the kind of key (see
// TableKeys), so they are never stored on disk.
// A Collator is immutable after construction and may be used from several
// threads at once. Where ICU fails (no collator, no converter), the calls
// throw StoreError(Collation).
#include <memory>
#include <string>
#include <string_view>

#include "CodePage.h"

namespace tv {

class Collator final {
 public:
  enum class Strength { Secondary, Tertiary };

  // locale: an ICU locale id such as "ru_RU" or "" for root.
  Collator(Strength strength, const std::string& locale);
  explicit Collator(Strength strength) : Collator(strength, EnvironmentLocale()) {}
  ~Collator();
  Collator(const Collator&) = delete;
  Collator& operator=(const Collator&) = delete;

  // The user's collation locale: LC_ALL, else LC_COLLATE, else LANG, with
  // encoding and modifier cut off; the root locale ("") for C, POSIX or unset.
  static std::string EnvironmentLocale();

  Strength strength() const noexcept { return strength_; }
  const std::string& locale() const noexcept { return locale_; }

  // -1, 0 or +1.
  int Compare(std::string_view a, std::string_view b) const;
  // Compare(a, b) == SortKey(a).compare(SortKey(b)) in sign, always.
  std::string SortKey(std::string_view text) const;
  // Appends SortKey(text) to out (no allocation once out has room).
  void AppendSortKey(std::string_view text, std::string& out) const;
  // Whether keys and comparisons come from per-character tables, which a
  // secondary-strength collator uses when its locale has no contraction or
  // context rule among the code page's characters and the tables agree
  // with ICU on a check made once a process, when first needed; otherwise
  // ICU is asked.
  bool TableKeys() const noexcept;
  // Makes now what the first comparison would otherwise make (the tables
  // and their check), for a caller with a thread to spare.
  void Prepare() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  Strength strength_;
  std::string locale_;
};

}  // namespace tv
