#include "Collation.h"

#include <unicode/ucnv.h>
#include <unicode/ucol.h>
#include <unicode/ucoleitr.h>
#include <unicode/uscript.h>
#include <unicode/uset.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <vector>

#include "CodePage.h"
#include "StoreError.h"

namespace tv {

namespace {

using Table = Cp1251Units;

bool IsMark(char c) { return c == '-' || c == '\''; }

// Where a text's full key stands against its stripped key, in its sort key.
constexpr char kFullBelow = '\x01';
constexpr char kFullSame = '\x02';
constexpr char kFullAbove = '\x03';

bool HasMarks(std::string_view text) {
  for (char c : text)
    if (IsMark(c)) return true;
  return false;
}

// UTF-16 of text; with strip, the hyphens and apostrophes left out.
void ToUtf16(std::string_view text, bool strip, std::vector<UChar>& out) {
  const Table& table = Cp1251ToUtf16Table();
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
    if (U_FAILURE(status) || clone == nullptr) throw StoreError(StoreError::Kind::Collation, "Cannot clone the collator");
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
  std::string ka, kb, stripped;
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
  if (n <= 0) throw StoreError(StoreError::Kind::Collation, "Cannot compute a collation key");
  out.append(reinterpret_cast<const char*>(buf.data()), static_cast<std::size_t>(n));
}


// ---- Table keys for the secondary strength.
//
// Every text is made of 256 possible characters, so the weights of each
// character's collation elements can be read from ICU once. At secondary
// strength (non-ignorable, no backward secondaries, no case level) ICU
// orders texts by their non-zero primaries, then by their non-zero
// secondaries, a shorter sequence before its extensions. Replacing each
// weight by its rank among the weights that occur keeps that order, so a
// key is: primary ranks, 1, secondary ranks, 0. Primary ranks are at least
// 2 and secondary ranks at least 1, so no key is a proper prefix of another.
//
// A text's elements are those of its characters in turn, except where a
// contraction of two of the code page's characters (the root locale's
// "l" + middle dot, a tailoring's "ch") gives elements of its own; the
// pair is then taken as one unit, left to right, as ICU matches them.
// Longer contractions or context rules among these characters make the
// tables unusable. All of this is checked against ICU itself when a
// collator is opened; if anything disagrees the collator keeps ICU's keys.

struct Unit {
  static constexpr std::size_t kMax = 24;  // key bytes a unit may give per level
  std::array<std::uint8_t, kMax> primary{};
  std::array<std::uint8_t, kMax> secondary{};
  std::uint8_t primary_size = 0;
  std::uint8_t secondary_size = 0;
};

// The secondary level is almost always a run of the common weight, so its
// runs are packed into code bytes. A secondary sequence (ending in 0, its
// lowest byte) is a chain of tokens c^r x: r >= 0 common bytes c, then a
// byte x != c. No token is a prefix of another, so two sequences order as
// their token chains do, token by token. Comparing c^r x with c^s y:
//  - r == s: x against y;
//  - r < s: x against c, so a token whose x is below c ("below token")
//    loses to every longer run, one whose x is above c wins;
//  - a below token loses to every above token, whatever the runs.
// So a run of r >= 1 becomes codes rising with r before an x below c, codes
// falling with r before an x above c, all below codes under all above codes;
// and as a token with r == 0 compares x with c, every code must lie above
// the bytes below c and under those above it: the ranks above c are moved
// up to make room. A long run is cut into a continuation code (meaning
// "step commons and more") and a final code, the continuation being the
// highest below code and the lowest above code, so among runs of one kind
// fewer continuations mean lower (below) or higher (above), as the raw runs
// do. Each token becomes its codes then x's byte, which no code equals, so
// the packed tokens are prefix-free and order as the raw ones: the packed
// sequences compare as the raw ones, and equal only when those are equal.
struct SecondaryPacking {
  std::uint8_t common = 0;
  std::uint8_t below_first = 0;  // codes below_first .. below_first + below_count - 1
  std::uint8_t below_count = 0;
  std::uint8_t above_first = 0;  // codes above_first .. above_first + above_count - 1
  std::uint8_t above_count = 0;
  std::array<std::uint8_t, 256> byte{};  // a non-common secondary byte as written
  std::array<bool, 256> above{};

  // The codes of a run of r common bytes followed by a byte above c or not.
  char* Run(std::size_t r, bool is_above, char* out) const {
    if (r == 0) return out;
    if (!is_above) {
      const std::size_t step = below_count - 1u;
      for (; r > step; r -= step) *out++ = static_cast<char>(below_first + step);
      *out++ = static_cast<char>(below_first + r - 1);
    } else {
      const std::size_t step = above_count - 1u;
      for (; r > step; r -= step) *out++ = static_cast<char>(above_first);
      *out++ = static_cast<char>(above_first + above_count - r);
    }
    return out;
  }
};

struct FastTables {
  std::array<Unit, 256> single{};
  std::array<bool, 256> starts_pair{};
  std::vector<std::uint16_t> pair_slot;  // 65536 entries when pairs exist: 1 + index in pairs, or 0
  std::vector<Unit> pairs;
  // Bytes of one primary byte and the common secondary byte, starting no
  // pair: most texts are made of these alone.
  std::array<bool, 256> plain{};
  std::uint8_t common = 0;
  SecondaryPacking packing;

  // Key bytes a character may give per level at most (set with the tables).
  std::size_t max_primary = 0;
  std::size_t max_secondary = 0;

  // At least the bytes Write writes (packing never lengthens the secondaries).
  std::size_t KeyBound(std::string_view text) const {
    return text.size() * (max_primary + max_secondary) + 2;
  }

  // Writes the key of text in one pass: the primaries in place, the packed
  // secondaries past the room the primaries may take, then moved down to
  // follow them. Returns the key's end.
  char* Write(std::string_view text, char* out) const {
    const std::size_t n = text.size();
    char* p = out;
    char* const sec_begin = out + n * max_primary + 1;
    char* sec = sec_begin;
    std::size_t run = 0;
    const SecondaryPacking& pk = packing;
    for (std::size_t i = 0; i < n; ++i) {
      const auto b = static_cast<unsigned char>(text[i]);
      if (plain[b]) {
        *p++ = static_cast<char>(single[b].primary[0]);
        ++run;
        continue;
      }
      const Unit* u = &single[b];
      if (starts_pair[b] && i + 1 < n) {
        const std::uint16_t slot = pair_slot[b << 8 | static_cast<unsigned char>(text[i + 1])];
        if (slot != 0) {
          u = &pairs[slot - 1u];
          ++i;
        }
      }
      std::memcpy(p, u->primary.data(), u->primary_size);
      p += u->primary_size;
      for (std::size_t k = 0; k < u->secondary_size; ++k) {
        const std::uint8_t s = u->secondary[k];
        if (s == pk.common) {
          ++run;
          continue;
        }
        sec = pk.Run(run, pk.above[s], sec);
        run = 0;
        *sec++ = static_cast<char>(pk.byte[s]);
      }
    }
    *p++ = '\x01';
    sec = pk.Run(run, false, sec);
    *sec++ = '\0';
    const auto sec_size = static_cast<std::size_t>(sec - sec_begin);
    std::memmove(p, sec_begin, sec_size);
    return p + sec_size;
  }

  void Append(std::string_view text, std::string& out) const {
    const std::size_t at = out.size();
    out.resize(at + KeyBound(text));
    char* end = Write(text, out.data() + at);
    out.resize(static_cast<std::size_t>(end - out.data()));
  }
};

// The 32-bit elements ICU hands out for a text; a 64-bit element comes as
// one or two halves, the second marked as a continuation.
bool ElementsOf(UCollationElements* it, const UChar* text, int32_t len, std::vector<int32_t>& raw) {
  UErrorCode status = U_ZERO_ERROR;
  ucol_setText(it, text, len, &status);
  if (U_FAILURE(status)) return false;
  raw.clear();
  for (;;) {
    const int32_t ce = ucol_next(it, &status);
    if (U_FAILURE(status)) return false;
    if (ce == UCOL_NULLORDER) return true;
    raw.push_back(ce);
  }
}

bool IsContinuation(int32_t ce) { return (static_cast<std::uint32_t>(ce) & 0xC0u) == 0xC0u; }

// (primary, secondary) of each element, zero weights left in.
using Weights = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

bool Decode(const std::vector<int32_t>& raw, Weights& out) {
  out.clear();
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const auto first = static_cast<std::uint32_t>(raw[i]);
    if (IsContinuation(raw[i])) return false;  // a second half without its first
    std::uint32_t primary = first & 0xFFFF0000u;
    std::uint32_t secondary = (first >> 8 & 0xFFu) << 8;
    if (i + 1 < raw.size() && IsContinuation(raw[i + 1])) {
      const auto second = static_cast<std::uint32_t>(raw[++i]);
      primary |= second >> 16;
      secondary |= second >> 8 & 0xFFu;
    }
    out.emplace_back(primary, secondary);
  }
  return true;
}

// Rank bytes of a weight among the sorted distinct weights, starting at
// base: one byte when they all fit, else two (the first never below base).
void EncodeRank(std::uint32_t weight, const std::vector<std::uint32_t>& sorted, unsigned base,
                std::vector<std::uint8_t>& out) {
  const auto rank =
      static_cast<unsigned>(std::lower_bound(sorted.begin(), sorted.end(), weight) - sorted.begin());
  if (sorted.size() <= 256 - base) {
    out.push_back(static_cast<std::uint8_t>(base + rank));
  } else {
    out.push_back(static_cast<std::uint8_t>(base + rank / 256));
    out.push_back(static_cast<std::uint8_t>(rank % 256));
  }
}

bool MakeUnit(const Weights& w, const std::vector<std::uint32_t>& primaries,
              const std::vector<std::uint32_t>& secondaries, Unit& unit) {
  std::vector<std::uint8_t> pb, sb;
  for (const auto& [p, s] : w) {
    if (p != 0) EncodeRank(p, primaries, 2, pb);
    if (s != 0) EncodeRank(s, secondaries, 1, sb);
  }
  if (pb.size() > Unit::kMax || sb.size() > Unit::kMax) return false;
  std::copy(pb.begin(), pb.end(), unit.primary.begin());
  std::copy(sb.begin(), sb.end(), unit.secondary.begin());
  unit.primary_size = static_cast<std::uint8_t>(pb.size());
  unit.secondary_size = static_cast<std::uint8_t>(sb.size());
  return true;
}

struct UsetCloser {
  void operator()(USet* s) const { uset_close(s); }
};
struct ElementsCloser {
  void operator()(UCollationElements* e) const { ucol_closeElements(e); }
};

// Whether a contraction or prefix rule longer than two characters is made
// only of the code page's characters; only such a rule can fire inside a
// text (the code page has no combining marks, and its precomposed letters
// start with a base letter), and two-character ones are handled as pairs.
bool HasLongContext(const UCollator* coll) {
  const Table& table = Cp1251ToUtf16Table();
  const auto in_page = [&table](UChar c) { return std::find(table.begin(), table.end(), c) != table.end(); };
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<USet, UsetCloser> contractions(uset_openEmpty());
  ucol_getContractionsAndExpansions(coll, contractions.get(), nullptr, true, &status);
  if (U_FAILURE(status)) return true;
  const int32_t items = uset_getItemCount(contractions.get());
  std::vector<UChar> str(64);
  for (int32_t i = 0; i < items; ++i) {
    UChar32 start = 0, end = 0;
    status = U_ZERO_ERROR;
    int32_t len =
        uset_getItem(contractions.get(), i, &start, &end, str.data(), static_cast<int32_t>(str.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      str.resize(static_cast<std::size_t>(len) + 1);
      status = U_ZERO_ERROR;
      len = uset_getItem(contractions.get(), i, &start, &end, str.data(), static_cast<int32_t>(str.size()),
                         &status);
    }
    if (U_FAILURE(status)) return true;
    if (len <= 2) continue;  // a range of single code points, or a pair
    if (std::all_of(str.begin(), str.begin() + len, in_page)) return true;
  }
  return false;
}

int SignOf(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// What the tables are made of: each byte's and each contracting pair's
// collation elements, decoded into weights, and the sorted distinct
// primary and secondary weights whose ranks become key bytes.
struct Derived {
  std::vector<std::pair<int, std::vector<int32_t>>> pair_elements;  // x * 256 + y, elements
  std::vector<Weights> weights;  // 256 bytes, then the pairs
  std::vector<std::uint32_t> primaries, secondaries;
};

// Step 1: the weights from ICU, or nothing when the collator's settings or
// rules are beyond what per-character tables can express.
std::optional<Derived> DeriveWeights(const UCollator* coll) {
  UErrorCode status = U_ZERO_ERROR;
  const auto attr = [&](UColAttribute a) { return ucol_getAttribute(coll, a, &status); };
  if (attr(UCOL_STRENGTH) != UCOL_SECONDARY || attr(UCOL_FRENCH_COLLATION) != UCOL_OFF ||
      attr(UCOL_CASE_LEVEL) != UCOL_OFF || attr(UCOL_NUMERIC_COLLATION) != UCOL_OFF ||
      attr(UCOL_ALTERNATE_HANDLING) != UCOL_NON_IGNORABLE || U_FAILURE(status))
    return std::nullopt;
  if (HasLongContext(coll)) return std::nullopt;

  const Table& table = Cp1251ToUtf16Table();
  std::unique_ptr<UCollationElements, ElementsCloser> it(ucol_openElements(coll, nullptr, 0, &status));
  if (U_FAILURE(status) || !it) return std::nullopt;
  std::vector<std::vector<int32_t>> raw(256);
  std::vector<int32_t> pair_raw;
  Derived d;
  auto& pair_elements = d.pair_elements;
  for (int b = 0; b < 256; ++b)
    if (!ElementsOf(it.get(), &table[static_cast<std::size_t>(b)], 1, raw[static_cast<std::size_t>(b)]))
      return std::nullopt;
  // Pairs whose elements are not those of their characters in turn.
  for (int x = 0; x < 256; ++x)
    for (int y = 0; y < 256; ++y) {
      const UChar two[2] = {table[static_cast<std::size_t>(x)], table[static_cast<std::size_t>(y)]};
      if (!ElementsOf(it.get(), two, 2, pair_raw)) return std::nullopt;
      const auto& rx = raw[static_cast<std::size_t>(x)];
      const auto& ry = raw[static_cast<std::size_t>(y)];
      if (pair_raw.size() != rx.size() + ry.size() || !std::equal(rx.begin(), rx.end(), pair_raw.begin()) ||
          !std::equal(ry.begin(), ry.end(), pair_raw.begin() + static_cast<std::ptrdiff_t>(rx.size())))
        pair_elements.emplace_back(x * 256 + y, pair_raw);
    }
  if (pair_elements.size() > 4096) return std::nullopt;

  auto& weights = d.weights;
  auto& primaries = d.primaries;
  auto& secondaries = d.secondaries;
  weights.resize(256 + pair_elements.size());
  for (std::size_t i = 0; i < weights.size(); ++i) {
    if (!Decode(i < 256 ? raw[i] : pair_elements[i - 256].second, weights[i])) return std::nullopt;
    for (const auto& [p, s] : weights[i]) {
      if (p != 0) primaries.push_back(p);
      if (s != 0) secondaries.push_back(s);
    }
  }
  for (auto* v : {&primaries, &secondaries}) {
    std::sort(v->begin(), v->end());
    v->erase(std::unique(v->begin(), v->end()), v->end());
  }
  if (primaries.size() > 254 * 256 || secondaries.size() > 255 * 256) return std::nullopt;
  return d;
}

// Step 2: the units of each byte and pair, and the packing of runs of the
// common secondary; nothing when the weights do not fit the key bytes.
std::unique_ptr<FastTables> PackTables(const Derived& d) {
  const auto& pair_elements = d.pair_elements;
  const auto& weights = d.weights;
  const auto& primaries = d.primaries;
  const auto& secondaries = d.secondaries;
  auto t = std::make_unique<FastTables>();
  for (std::size_t b = 0; b < 256; ++b)
    if (!MakeUnit(weights[b], primaries, secondaries, t->single[b])) return nullptr;
  if (!pair_elements.empty()) {
    t->pair_slot.assign(65536, 0);
    t->pairs.resize(pair_elements.size());
    for (std::size_t k = 0; k < pair_elements.size(); ++k) {
      const int xy = pair_elements[k].first;
      if (!MakeUnit(weights[256 + k], primaries, secondaries, t->pairs[k])) return nullptr;
      t->pair_slot[static_cast<std::size_t>(xy)] = static_cast<std::uint16_t>(k + 1);
      t->starts_pair[static_cast<std::size_t>(xy >> 8)] = true;
    }
  }
  for (const Unit& u : t->single) {
    t->max_primary = std::max<std::size_t>(t->max_primary, u.primary_size);
    t->max_secondary = std::max<std::size_t>(t->max_secondary, u.secondary_size);
  }
  for (const Unit& u : t->pairs) {  // per pair, so at least per character
    t->max_primary = std::max<std::size_t>(t->max_primary, u.primary_size);
    t->max_secondary = std::max<std::size_t>(t->max_secondary, u.secondary_size);
  }
  // The packing needs one byte per secondary and room for its codes.
  const Unit& letter = t->single[static_cast<unsigned char>('a')];
  const std::size_t ranks = secondaries.size();  // secondary bytes are 1 .. ranks
  if (letter.secondary_size != 1 || ranks > 252) return nullptr;
  t->common = letter.secondary[0];
  for (std::size_t b = 0; b < 256; ++b) {
    const Unit& u = t->single[b];
    t->plain[b] = !t->starts_pair[b] && u.primary_size == 1 && u.secondary_size == 1 && u.secondary[0] == t->common;
  }
  {
    // Above runs are rarer (an accent after plain letters): a quarter of the
    // codes; below runs end every text.
    SecondaryPacking& p = t->packing;
    const std::size_t codes = 256 - ranks;
    p.common = t->common;
    p.above_count = static_cast<std::uint8_t>(std::max<std::size_t>(2, codes / 4));
    p.below_count = static_cast<std::uint8_t>(codes - p.above_count);
    p.below_first = p.common;
    p.above_first = static_cast<std::uint8_t>(p.below_first + p.below_count);
    for (std::size_t b = 1; b <= ranks; ++b) {
      p.above[b] = b > p.common;
      p.byte[b] = static_cast<std::uint8_t>(b > p.common ? b + codes - 1 : b);
    }
  }

  return t;
}

// Step 3, the guard: the table keys must order as ICU compares, for every pair
// of single characters, for each contraction pair among its neighbours,
// and for many texts over the whole code page, built to differ in case,
// accents, ignorable characters and expansions.
bool VerifyTables(const FastTables& tables, const UCollator* coll,
                  const std::vector<std::pair<int, std::vector<int32_t>>>& pair_elements) {
  const FastTables* const t = &tables;
  std::vector<UChar> ua, ub;
  std::string ka, kb;
  const auto agrees = [&](std::string_view a, std::string_view b) {
    ToUtf16(a, false, ua);
    ToUtf16(b, false, ub);
    const int icu = Sign(ucol_strcoll(coll, ua.data(), static_cast<int32_t>(ua.size()), ub.data(),
                                      static_cast<int32_t>(ub.size())));
    ka.clear();
    kb.clear();
    t->Append(a, ka);
    t->Append(b, kb);
    return SignOf(ka.compare(kb)) == icu;
  };
  std::string one_a(1, '\0'), one_b(1, '\0');
  for (int x = 0; x < 256; ++x)
    for (int y = 0; y < 256; ++y) {
      one_a[0] = static_cast<char>(x);
      one_b[0] = static_cast<char>(y);
      if (!agrees(one_a, one_b)) return false;
    }
  for (const auto& [xy, elements] : pair_elements) {
    const std::string pair{static_cast<char>(xy >> 8), static_cast<char>(xy & 0xFF)};
    for (int z = 0; z < 256; ++z) {
      const char c = static_cast<char>(z);
      const std::string texts[] = {pair + c, c + pair, pair + pair[0] + c, std::string{pair[0], c, pair[1]}};
      for (const std::string& text : texts)
        if (!agrees(text, pair) || !agrees(text, texts[0]) || !agrees(text, std::string(1, c))) return false;
    }
  }
  static const char* const kAkin[] = {
      "aA\xE0\xC0",          // a, Cyrillic a
      "eE\xE5\xC5\xB8\xA8",  // e, Cyrillic e, yo
      "\xE8\xC8\xE9\xC9",    // i, short i
      "\xB3\xB2\xBF\xAF",    // Ukrainian i, yi
      "\xF3\xD3\xA2\xA1",    // u, short u
      "\xAD\x01\x7F\x98",    // ignorable and odd
      " \xA0-'\x96\x97_",    // spaces, dashes, apostrophe
      "\"\xAB\xBB\x93\x94",  // quotes
      "Nn\xB9o.\x85",        // numero and ellipsis with their parts
      "TtMm\x99",            // trade mark and its letters
      "01\xBC",              // digits
      "cChHlL\xB7",          // common contraction parts
  };
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<int> any(0, 255), len(0, 10), coin(0, 3);
  std::uniform_int_distribution<std::size_t> group(0, std::size(kAkin) - 1);
  const auto pick = [&rng](const char* g) {
    return g[std::uniform_int_distribution<std::size_t>(0, std::strlen(g) - 1)(rng)];
  };
  const auto akin = [&](char c) {
    for (const char* g : kAkin)
      if (c != '\0' && std::strchr(g, c) != nullptr) return pick(g);
    return c;
  };
  for (int round = 0; round < 3000; ++round) {
    std::string a;
    for (int n = len(rng); n > 0; --n) a += coin(rng) == 0 ? static_cast<char>(any(rng)) : pick(kAkin[group(rng)]);
    std::string b = a;
    switch (coin(rng)) {
      case 0:  // unrelated
        for (char& c : b) c = static_cast<char>(any(rng));
        break;
      case 1:  // one character swapped for an akin one
        if (!b.empty()) {
          char& c = b[std::uniform_int_distribution<std::size_t>(0, b.size() - 1)(rng)];
          c = akin(c);
        }
        break;
      case 2:  // every character swapped for an akin one
        for (char& c : b) c = akin(c);
        break;
      default:  // one character more
        b.insert(std::uniform_int_distribution<std::size_t>(0, b.size())(rng), 1, pick(kAkin[group(rng)]));
        break;
    }
    if (!agrees(a, b) || !agrees(b, a)) return false;
  }
  return true;
}

std::unique_ptr<FastTables> BuildTables(const UCollator* coll) {
  const std::optional<Derived> derived = DeriveWeights(coll);
  if (!derived) return nullptr;
  std::unique_ptr<FastTables> tables = PackTables(*derived);
  if (!tables || !VerifyTables(*tables, coll, derived->pair_elements)) return nullptr;
  return tables;
}

// Tables are built once per locale: the checks cost some milliseconds.
std::shared_ptr<const FastTables> TablesFor(const std::string& locale, const UCollator* coll) {
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<const FastTables>> built;
  const std::lock_guard<std::mutex> lock(mutex);
  const auto found = built.find(locale);
  if (found != built.end()) return found->second;
  std::shared_ptr<const FastTables> t = BuildTables(coll);
  built.emplace(locale, t);
  return t;
}

}  // namespace

struct Collator::Impl {
  UCollator* base = nullptr;
  std::uint64_t id = 0;
  bool wantsTables = false;  // secondary strength: tables when they agree with ICU
  std::once_flag tablesMade;
  std::shared_ptr<const FastTables> fast;  // null: ICU's keys

  ~Impl() {
    if (base != nullptr) ucol_close(base);
  }
  const UCollator* Local() const { return t_clones.For(id, base); }
  // Built when first asked for (a few tens of milliseconds once a process):
  // a start makes its collators long before it compares any text, and then
  // has other work for the processor.
  const FastTables* Tables(const std::string& locale) {
    if (wantsTables) std::call_once(tablesMade, [&] { fast = TablesFor(locale, Local()); });
    return fast.get();
  }
};

Collator::Collator(Strength strength, const std::string& locale)
    : impl_(std::make_unique<Impl>()), strength_(strength), locale_(locale) {
  UErrorCode status = U_ZERO_ERROR;
  // Never ucol_open(NULL): that follows the process default, which under C
  // is en_US_POSIX with plain code order.
  impl_->base = ucol_open(locale_.c_str(), &status);
  if (U_FAILURE(status) || impl_->base == nullptr)
    throw StoreError(StoreError::Kind::Collation, "Cannot open the collator for locale \"" + locale_ + "\"");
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
  if (U_FAILURE(status)) throw StoreError(StoreError::Kind::Collation, "Cannot set up the collator");
  impl_->wantsTables = strength_ == Strength::Secondary;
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
  Buffers& buf = t_buffers;
  if (impl_->Tables(locale_) != nullptr) {
    buf.ka.clear();
    buf.kb.clear();
    AppendSortKey(a, buf.ka);
    AppendSortKey(b, buf.kb);
    return SignOf(buf.ka.compare(buf.kb));
  }
  const UCollator* coll = impl_->Local();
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
  std::string key;
  AppendSortKey(text, key);
  return key;
}

void Collator::AppendSortKey(std::string_view text, std::string& key) const {
  // key(stripped), then one byte saying where key(full) stands against it,
  // then key(full) only when it differs: most texts carry no marks, and for
  // them key(full) is key(stripped), so writing it again would double every
  // key. Neither kind of key is a proper prefix of another (each ends with
  // its only 0 byte), so the bytes order as the pair (stripped, full) does.
  const std::size_t first = key.size();
  const FastTables* t = impl_->Tables(locale_);
  std::size_t marks = 0;
  for (char c : text) marks += IsMark(c) ? 1 : 0;
  std::size_t strippedSize = 0;
  if (t != nullptr) {
    if (marks == 0) {
      key.resize(first + t->KeyBound(text) + 1);
      char* end = t->Write(text, key.data() + first);
      *end++ = kFullSame;
      key.resize(static_cast<std::size_t>(end - key.data()));
      return;
    }
    std::string& stripped = t_buffers.stripped;
    stripped.clear();
    for (char c : text)
      if (!IsMark(c)) stripped.push_back(c);
    key.resize(first + t->KeyBound(stripped) + 1 + t->KeyBound(text));
    char* end = t->Write(stripped, key.data() + first);
    strippedSize = static_cast<std::size_t>(end - (key.data() + first));
    end = t->Write(text, end + 1);
    key.resize(static_cast<std::size_t>(end - key.data()));
  } else {
    const UCollator* coll = impl_->Local();
    Buffers& buf = t_buffers;
    ToUtf16(text, true, buf.a);
    AppendKey(coll, buf.a, buf.key, key);
    strippedSize = key.size() - first;
    if (marks != 0) {
      key.push_back('\0');  // the place of the position byte
      ToUtf16(text, false, buf.c);
      AppendKey(coll, buf.c, buf.key, key);
    }
  }
  if (marks == 0) {
    key.push_back(kFullSame);
    return;
  }
  const std::string_view stripped(key.data() + first, strippedSize);
  const std::string_view full(key.data() + first + strippedSize + 1,
                              key.size() - first - strippedSize - 1);
  const int c = full.compare(stripped);
  if (c == 0) {
    key.resize(first + strippedSize);
    key.push_back(kFullSame);
  } else {
    key[first + strippedSize] = c < 0 ? kFullBelow : kFullAbove;
  }
}

void Collator::Prepare() const { (void)impl_->Tables(locale_); }

bool Collator::TableKeys() const noexcept {
  try {
    return impl_->Tables(locale_) != nullptr;
  } catch (const std::exception&) {
    return false;  // out of memory: ICU's keys, as a failed check gives
  }
}

}  // namespace tv
