#include "Tokenizer.h"

#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <xapian.h>
#include <unicode/unorm2.h>

#include <array>
#include <stdexcept>
#include <string>

#include "Ascii.h"
#include "Utf8.h"

namespace tv {
namespace {

constexpr char32_t kLatinFirst = 0xC0;
constexpr char32_t kLatinLast = 0x24F;

// Lower-case Latin letters with diacritics to their base letter, from ICU's
// canonical decompositions; letters with none (ß, æ, ø, ł) stay.
const std::array<char32_t, kLatinLast - kLatinFirst + 1>& LatinBases() {
  // Built once, on first use. Each letter starts as itself and is replaced only when its
  // decomposition begins with an ASCII letter: é (U+00E9) gives e plus U+0301, so its entry
  // becomes e. If ICU's normalizer is unavailable, every letter maps to itself.
  static const auto table = [] {
    std::array<char32_t, kLatinLast - kLatinFirst + 1> t{};
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* nfd = unorm2_getNFDInstance(&status);
    for (char32_t c = kLatinFirst; c <= kLatinLast; ++c) {
      t[c - kLatinFirst] = c;
      if (U_FAILURE(status)) continue;
      UChar buffer[8];
      UErrorCode e = U_ZERO_ERROR;
      const int n = unorm2_getDecomposition(nfd, static_cast<UChar32>(c), buffer, 8, &e);
      if (U_SUCCESS(e) && n > 0 && buffer[0] < 0x80) t[c - kLatinFirst] = buffer[0];
    }
    return t;
  }();
  return table;
}

// One code point from s at i (advancing i); an invalid byte comes back as
// U+FFFD, which is no word character.
char32_t NextCodePoint(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int extra = 0;
  char32_t c = 0;
  if ((b0 & 0xE0) == 0xC0) {
    extra = 1;
    c = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    extra = 2;
    c = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    extra = 3;
    c = b0 & 0x07;
  } else {
    ++i;
    return 0xFFFD;
  }
  // i + extra is the index of the sequence's last byte. A sequence cut off by the end of the text
  // uses up one byte only, as does one with a bad continuation byte, so decoding resumes at the
  // very next byte and always moves forward.
  if (i + static_cast<std::size_t>(extra) >= s.size()) {
    ++i;
    return 0xFFFD;
  }
  for (int k = 1; k <= extra; ++k) {
    const auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    // Each continuation byte adds six bits: D0 81 starts as 0x10 and becomes 0x400 | 0x01 =
    // U+0401, Ё.
    c = (c << 6) | (b & 0x3F);
  }
  i += static_cast<std::size_t>(extra) + 1;
  return c;
}

enum class CharKind { Separator, Mark, Word };

CharKind KindOf(char32_t c) {
  // ASCII words are its letters and digits (a phrase check relies on it).
  if (c < 0x80) return IsAsciiAlnum(static_cast<char>(c)) ? CharKind::Word : CharKind::Separator;
  const auto mask = U_GET_GC_MASK(static_cast<UChar32>(c));
  if (mask & U_GC_M_MASK) return CharKind::Mark;
  if (mask & (U_GC_L_MASK | U_GC_N_MASK | U_GC_CO_MASK)) return CharKind::Word;
  return CharKind::Separator;
}

// Han, Kana and Hangul runs carry no spaces between words: each character
// is a word of its own, so a word inside a run is found as a phrase of its
// characters.
bool IsCjk(char32_t c) {
  if (c < 0x1100) return false;
  UErrorCode status = U_ZERO_ERROR;
  switch (uscript_getScript(static_cast<UChar32>(c), &status)) {
    case USCRIPT_HAN:
    case USCRIPT_HIRAGANA:
    case USCRIPT_KATAKANA:
    case USCRIPT_HANGUL:
      return true;
    default:
      return false;
  }
}

bool IsCyrillic(char32_t c) { return c >= 0x400 && c <= 0x52F; }
bool IsLatinLetter(char32_t c) {
  // Expects a lower-cased letter; the two codes left out are the signs × and ÷, which lie among
  // the letters.
  return (c >= 'a' && c <= 'z') || (c >= kLatinFirst && c <= kLatinLast && c != 0xD7 && c != 0xF7);
}

// Words longer than this are not stemmed (no language has such words; a
// run of letters that long is data).
constexpr std::size_t kMaxStemmedBytes = 96;

}  // namespace

struct WordTokenizer::Impl {
  Xapian::Stem russian{"russian"};
  Xapian::Stem english{"english"};
  std::string word;
  std::string stem;
  std::string asked;  // Stem's word, apart from a Tokenize that may be running

  // Sets stem when the word has one of its own: the Russian stemmer for
  // Cyrillic words, the English one for Latin words, none for the rest.
  bool StemOf(const std::string& folded, bool cyrillic, bool latin, bool other) {
    if (other || folded.size() > kMaxStemmedBytes) return false;
    const Xapian::Stem* stemmer = nullptr;
    if (cyrillic && !latin) stemmer = &russian;
    if (latin && !cyrillic) stemmer = &english;
    if (!stemmer) return false;
    stem = (*stemmer)(folded);
    return !stem.empty() && stem != folded;
  }
};

WordTokenizer::WordTokenizer() : impl_(std::make_unique<Impl>()) {}
// Defined here because the header only declares Impl, and unique_ptr needs the full type to delete
// it.
WordTokenizer::~WordTokenizer() = default;

int WordTokenizer::Tokenize(std::string_view utf8, TokenMode mode, TokenSink sink, void* context) {
  const auto& bases = LatinBases();
  std::string& word = impl_->word;
  std::size_t i = 0;
  while (i < utf8.size()) {
    // Skip to the start of a word.
    std::size_t start = i;
    char32_t c = NextCodePoint(utf8, i);
    if (KindOf(c) != CharKind::Word) continue;
    word.clear();
    bool cyrillic = false, latin = false, other = false;
    std::size_t end = i;
    if (IsCjk(c)) {
      AppendUtf8(word, c);
      const int s = static_cast<int>(start);
      if (const int rc = sink(context, 0, word.data(), static_cast<int>(word.size()), s, static_cast<int>(i))) return rc;
      continue;
    }
    for (;;) {
      const CharKind kind = KindOf(c);
      if (kind == CharKind::Separator) break;
      end = i;
      if (kind == CharKind::Word) {
        if (c < 0x80) {
          if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
        } else {
          c = static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
          if (c == 0x451) c = 0x435;  // ё -> е
          if (c >= kLatinFirst && c <= kLatinLast) c = bases[c - kLatinFirst];
        }
        if (IsCyrillic(c)) {
          cyrillic = true;
        } else if (IsLatinLetter(c)) {
          latin = true;
        } else {
          other = true;
        }
        AppendUtf8(word, c);
      }
      if (i >= utf8.size()) break;
      const std::size_t before = i;
      c = NextCodePoint(utf8, i);
      if (KindOf(c) == CharKind::Separator || IsCjk(c)) {
        i = before;
        break;
      }
    }
    if (word.empty()) continue;
    const int s = static_cast<int>(start);
    const int e = static_cast<int>(end);
    if (mode == TokenMode::Aux) {
      if (const int rc = sink(context, 0, utf8.data() + start, e - s, s, e)) return rc;
      continue;
    }
    const char* stem = nullptr;
    int stemLength = 0;
    if (mode != TokenMode::Prefix && impl_->StemOf(word, cyrillic, latin, other)) {
      stem = impl_->stem.data();
      stemLength = static_cast<int>(impl_->stem.size());
    }
    int rc = 0;
    if (mode == TokenMode::Query && stem) {
      rc = sink(context, 0, stem, stemLength, s, e);
    } else {
      rc = sink(context, 0, word.data(), static_cast<int>(word.size()), s, e);
      if (rc == 0 && stem && mode == TokenMode::Document) rc = sink(context, 1, stem, stemLength, s, e);
    }
    if (rc != 0) return rc;
  }
  return 0;
}

std::string_view WordTokenizer::Stem(std::string_view folded) {
  bool cyrillic = false, latin = false, other = false;
  for (std::size_t i = 0; i < folded.size();) {
    const char32_t c = NextCodePoint(folded, i);
    if (IsCyrillic(c)) {
      cyrillic = true;
    } else if (IsLatinLetter(c)) {
      latin = true;
    } else if (KindOf(c) == CharKind::Word) {
      other = true;
    }
  }
  impl_->asked.assign(folded);
  if (!impl_->StemOf(impl_->asked, cyrillic, latin, other)) return {};
  return impl_->stem;
}

std::string FoldedWords(std::string_view utf8) {
  // One tokenizer per thread, kept between calls, saves building the stemmers each time and keeps
  // its buffers unshared.
  thread_local WordTokenizer tokenizer;
  std::string out;
  tokenizer.Tokenize(
      utf8, TokenMode::Prefix,
      [](void* context, int, const char* token, int length, int, int) {
        auto& o = *static_cast<std::string*>(context);
        if (!o.empty()) o += ' ';
        o.append(token, static_cast<std::size_t>(length));
        return 0;
      },
      &out);
  return out;
}

bool IsCjkCharacter(std::string_view word) {
  std::size_t at = 0;
  if (word.empty()) return false;
  const char32_t c = NextCodePoint(word, at);
  return at == word.size() && IsCjk(c);
}

bool HasWordCharacters(std::string_view utf8) {
  std::size_t i = 0;
  while (i < utf8.size())
    if (KindOf(NextCodePoint(utf8, i)) == CharKind::Word) return true;
  // Reached also for text of combining marks alone, as a mark cannot start a word.
  return false;
}

}  // namespace tv
