/*
 * Turns UTF-8 text from books into single catalogue lines of Windows-1251. The constructor inverts
 * the code page table and prepares ICU; Convert then composes the text and takes its code points
 * in turn, asking Byte for a direct byte first and Plain for a substitute second. Plain remembers
 * its answers for the life of the object.
 */
#include "CatalogueText.h"

#include <unicode/normalizer2.h>
#include <unicode/translit.h>
#include <unicode/unistr.h>

#include <memory>

#include "CodePage.h"

namespace tv {
namespace {

constexpr char kEqualsReplacement = '\x96';  // "–" in Windows-1251

}  // namespace

struct CatalogueText::Transliterator {
  std::unique_ptr<icu::Transliterator> icu;
};

CatalogueText::CatalogueText() : transliterator_(std::make_unique<Transliterator>()) {
  const Cp1251Units& units = Cp1251ToUtf16Table();
  // Byte answers for ASCII itself, so only the upper half is inverted. Units 0xfffd and 0x1a are
  // skipped: as entries they would give a placeholder a byte of its own.
  for (int b = 0x80; b < 0x100; ++b) {
    const char16_t u = units[static_cast<std::size_t>(b)];
    if (u != 0xfffd && u != 0x1a) bytes_.emplace(u, static_cast<unsigned char>(b));
  }
  UErrorCode err = U_ZERO_ERROR;
  transliterator_->icu.reset(
      icu::Transliterator::createInstance("Any-Latin; Latin-ASCII", UTRANS_FORWARD, err));
  // Without a transliterator the object still works: Plain then gives "?" for each character it is
  // asked about.
  if (U_FAILURE(err)) transliterator_->icu.reset();
}

CatalogueText::~CatalogueText() = default;

unsigned char CatalogueText::Byte(char32_t c) const {
  if (c < 0x80) return static_cast<unsigned char>(c);
  const auto it = bytes_.find(c);
  return it == bytes_.end() ? 0 : it->second;
}

const std::string& CatalogueText::Plain(char32_t c) {
  auto it = plain_.find(c);
  if (it != plain_.end()) return it->second;
  std::string out;
  if (transliterator_->icu) {
    icu::UnicodeString s(static_cast<UChar32>(c));
    transliterator_->icu->transliterate(s);
    for (int32_t i = 0; i < s.length();) {
      const UChar32 p = s.char32At(i);
      i += U16_LENGTH(p);
      const unsigned char b = Byte(static_cast<char32_t>(p));
      // The substitute passes the rules Convert keeps, so it cannot bring back a control character
      // or "=". It may be longer than one byte: "æ" gives "ae", yet Convert counts one
      // replacement.
      if (b != 0 && b >= 0x20 && b != '=') out += static_cast<char>(b);
    }
  }
  if (out.empty()) out.push_back('?');
  return plain_.emplace(c, std::move(out)).first->second;
}

std::string CatalogueText::Convert(std::string_view utf8, std::size_t& replaced) {
  // Composed forms first, so "e" + combining acute is one "é" to replace.
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  bool ascii = true;
  for (const char c : utf8) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (!ascii) {
    UErrorCode err = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(err);
    if (U_SUCCESS(err)) {
      icu::UnicodeString composed = nfc->normalize(text, err);
      if (U_SUCCESS(err)) text = composed;
    }
  }
  std::string out;
  out.reserve(utf8.size());
  for (int32_t i = 0; i < text.length();) {
    const auto c = static_cast<char32_t>(text.char32At(i));
    i += U16_LENGTH(c);
    if (c < 0x20 || c == 0x7f || c == 0x2028 || c == 0x2029 || c == 0x85) {
      out += ' ';
      ++replaced;
    } else if (c == '=') {
      out += kEqualsReplacement;
      ++replaced;
    } else if (const unsigned char b = Byte(c); b != 0) {
      out += static_cast<char>(b);
    } else {
      out += Plain(c);
      ++replaced;
    }
  }
  const std::size_t first = out.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  out.resize(out.find_last_not_of(' ') + 1);
  out.erase(0, first);
  if (out.size() > kMaxLength) {
    out.resize(kMaxLength);
    // The cut can leave a space at the end, so the end is trimmed again.
    out.erase(out.find_last_not_of(' ') + 1);
  }
  return out;
}

}  // namespace tv
