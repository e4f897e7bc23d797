#include "Collation.h"

#include <unicode/ucnv.h>
#include <unicode/ucol.h>
#include <unicode/uscript.h>
#include <unicode/ustring.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace tv {

namespace {

using Table = std::array<UChar, 256>;

// Windows-1251 is a single-byte code page, so one table built once through
// ICU's converter turns every byte into its UTF-16 unit without a converter
// call (and without a converter's per-call state) on the hot path.
const Table& Cp1251Table() {
  static const Table table = [] {
    Table t{};
    UErrorCode status = U_ZERO_ERROR;
    UConverter* conv = ucnv_open("windows-1251", &status);
    if (U_FAILURE(status)) throw std::runtime_error("ICU has no windows-1251 converter");
    for (int b = 0; b < 256; ++b) {
      const char byte = static_cast<char>(b);
      UChar out[4] = {};
      status = U_ZERO_ERROR;
      const int32_t n = ucnv_toUChars(conv, out, 4, &byte, 1, &status);
      t[static_cast<std::size_t>(b)] = (U_SUCCESS(status) && n >= 1) ? out[0] : 0xFFFD;
    }
    ucnv_close(conv);
    return t;
  }();
  return table;
}

bool IsMark(char c) { return c == '-' || c == '\''; }

bool HasMarks(std::string_view text) {
  for (char c : text)
    if (IsMark(c)) return true;
  return false;
}

// UTF-16 of text; with strip, the hyphens and apostrophes left out.
void ToUtf16(std::string_view text, bool strip, std::vector<UChar>& out) {
  const Table& table = Cp1251Table();
  out.clear();
  out.reserve(text.size());
  for (char c : text) {
    if (strip && IsMark(c)) continue;
    out.push_back(table[static_cast<unsigned char>(c)]);
  }
}

std::atomic<std::uint64_t> g_next_id{1};

// ICU documents cloning as thread safe but says nothing about concurrent
// use of one UCollator, so every thread works on a clone of its own. A
// clone shares the immutable tailoring data with its original and stays
// valid after the original is closed; ids are never reused, so a stale
// entry can never serve another collator.
class ThreadClones final {
 public:
  ~ThreadClones() {
    for (Entry& e : entries_)
      if (e.clone != nullptr) ucol_close(e.clone);
  }

  const UCollator* For(std::uint64_t id, const UCollator* base) {
    for (const Entry& e : entries_)
      if (e.id == id) return e.clone;
    UErrorCode status = U_ZERO_ERROR;
    UCollator* clone = ucol_clone(base, &status);
    if (U_FAILURE(status) || clone == nullptr) throw std::runtime_error("Cannot clone the collator");
    Entry& slot = entries_[next_];
    next_ = (next_ + 1) % entries_.size();
    if (slot.clone != nullptr) ucol_close(slot.clone);
    slot = Entry{id, clone};
    return clone;
  }

 private:
  struct Entry {
    std::uint64_t id = 0;
    UCollator* clone = nullptr;
  };
  std::array<Entry, 4> entries_{};
  std::size_t next_ = 0;
};

thread_local ThreadClones t_clones;

struct Buffers {
  std::vector<UChar> a, b, c, d;
  std::vector<uint8_t> key;
};
thread_local Buffers t_buffers;

int Sign(UCollationResult r) { return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0); }

void AppendKey(const UCollator* coll, const std::vector<UChar>& text, std::vector<uint8_t>& buf,
               std::string& out) {
  if (buf.size() < 64) buf.resize(64);
  const auto len = static_cast<int32_t>(text.size());
  int32_t n = ucol_getSortKey(coll, text.data(), len, buf.data(), static_cast<int32_t>(buf.size()));
  if (n > static_cast<int32_t>(buf.size())) {
    buf.resize(static_cast<std::size_t>(n));
    n = ucol_getSortKey(coll, text.data(), len, buf.data(), n);
  }
  if (n <= 0) throw std::runtime_error("Cannot compute a collation key");
  out.append(reinterpret_cast<const char*>(buf.data()), static_cast<std::size_t>(n));
}

}  // namespace

struct Collator::Impl {
  UCollator* base = nullptr;
  std::uint64_t id = 0;

  ~Impl() {
    if (base != nullptr) ucol_close(base);
  }
  const UCollator* Local() const { return t_clones.For(id, base); }
};

Collator::Collator(Strength strength, const std::string& locale)
    : impl_(std::make_unique<Impl>()), strength_(strength), locale_(locale) {
  UErrorCode status = U_ZERO_ERROR;
  // Never ucol_open(NULL): that follows the process default, which under C
  // is en_US_POSIX with plain code order.
  impl_->base = ucol_open(locale_.c_str(), &status);
  if (U_FAILURE(status) || impl_->base == nullptr)
    throw std::runtime_error("Cannot open the collator for locale \"" + locale_ + "\"");
  UCollator* c = impl_->base;
  // Keep the root script order (Latin before Cyrillic) whatever the tailoring.
  const int32_t none = UCOL_REORDER_CODE_NONE;
  ucol_setReorderCodes(c, &none, 1, &status);
  ucol_setAttribute(c, UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
  if (strength_ == Strength::Secondary) {
    ucol_setAttribute(c, UCOL_STRENGTH, UCOL_SECONDARY, &status);
  } else {
    ucol_setAttribute(c, UCOL_STRENGTH, UCOL_TERTIARY, &status);
    ucol_setAttribute(c, UCOL_CASE_FIRST, UCOL_LOWER_FIRST, &status);
  }
  if (U_FAILURE(status)) throw std::runtime_error("Cannot set up the collator");
  impl_->id = g_next_id.fetch_add(1, std::memory_order_relaxed);
}

Collator::~Collator() = default;

std::string Collator::EnvironmentLocale() {
  std::string value;
  for (const char* name : {"LC_ALL", "LC_COLLATE", "LANG"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') {
      value = v;
      break;
    }
  }
  const std::size_t cut = value.find_first_of(".@");
  if (cut != std::string::npos) value.resize(cut);
  if (value == "C" || value == "POSIX") value.clear();
  return value;
}

int Collator::Compare(std::string_view a, std::string_view b) const {
  const UCollator* coll = impl_->Local();
  Buffers& buf = t_buffers;
  const bool marks = HasMarks(a) || HasMarks(b);
  // The word sort: the text without hyphens and apostrophes decides; the
  // marks only break ties.
  ToUtf16(a, true, buf.a);
  ToUtf16(b, true, buf.b);
  int r = Sign(ucol_strcoll(coll, buf.a.data(), static_cast<int32_t>(buf.a.size()), buf.b.data(),
                            static_cast<int32_t>(buf.b.size())));
  if (r != 0 || !marks) return r;
  ToUtf16(a, false, buf.c);
  ToUtf16(b, false, buf.d);
  return Sign(ucol_strcoll(coll, buf.c.data(), static_cast<int32_t>(buf.c.size()), buf.d.data(),
                           static_cast<int32_t>(buf.d.size())));
}

std::string Collator::SortKey(std::string_view text) const {
  // An ICU key ends with its only 0 byte, so no key is a proper prefix of
  // another and key(stripped) + key(full) orders as the pair does.
  const UCollator* coll = impl_->Local();
  Buffers& buf = t_buffers;
  std::string key;
  ToUtf16(text, true, buf.a);
  AppendKey(coll, buf.a, buf.key, key);
  if (HasMarks(text)) {
    ToUtf16(text, false, buf.c);
    AppendKey(coll, buf.c, buf.key, key);
  } else {
    const std::size_t first = key.size();
    key.reserve(2 * first);
    key.append(key.data(), first);
  }
  return key;
}

std::string Cp1251ToUtf8(std::string_view bytes) {
  const Table& table = Cp1251Table();
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    const unsigned u = table[static_cast<unsigned char>(c)];
    if (u < 0x80) {
      out.push_back(static_cast<char>(u));
    } else if (u < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (u >> 6)));
      out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (u >> 12)));
      out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    }
  }
  return out;
}

std::string Utf8ToCp1251(std::string_view utf8) {
  if (utf8.empty()) return {};
  UErrorCode status = U_ZERO_ERROR;
  int32_t len16 = 0;
  std::vector<UChar> u16(utf8.size() + 1);
  // Malformed UTF-8 becomes U+FFFD, which the code page lacks: '?'.
  u_strFromUTF8WithSub(u16.data(), static_cast<int32_t>(u16.size()), &len16, utf8.data(),
                       static_cast<int32_t>(utf8.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) throw std::runtime_error("Cannot convert text from UTF-8");
  UConverter* conv = ucnv_open("windows-1251", &status);
  if (U_FAILURE(status)) throw std::runtime_error("ICU has no windows-1251 converter");
  ucnv_setSubstChars(conv, "?", 1, &status);
  std::string out(static_cast<std::size_t>(len16) * 2 + 1, '\0');
  const int32_t n = ucnv_fromUChars(conv, out.data(), static_cast<int32_t>(out.size()), u16.data(),
                                    len16, &status);
  ucnv_close(conv);
  if (U_FAILURE(status)) throw std::runtime_error("Cannot convert text to windows-1251");
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace tv
