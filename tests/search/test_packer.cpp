// Page text packed against a book's dictionary comes back whole, and damage
// is told, not read as text.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "PagePacker.h"

namespace {

// Pages drawn from one vocabulary, as a book's pages share words.
std::vector<std::string> BookPages(std::size_t count) {
  // The seed is fixed, so each call yields the same pages: a dictionary made in one test and the
  // pages packed there come from a repeatable vocabulary.
  std::mt19937 rng(3);
  std::vector<std::string> words;
  for (int i = 0; i < 200; ++i) {
    // Odd words begin with Cyrillic, two bytes a letter in UTF-8, so they are 11 bytes long and
    // even ones 8. Pages thus mix multi-byte text with plain ASCII.
    std::string w = i % 2 ? "проц" : "contr";
    for (int k = 0; k < 3; ++k) w += static_cast<char>('a' + rng() % 26);
    words.push_back(w);
  }
  std::vector<std::string> pages;
  for (std::size_t p = 0; p < count; ++p) {
    std::string text;
    for (int w = 0; w < 300; ++w) text += words[rng() % words.size()] + " ";
    pages.push_back(text);
  }
  return pages;
}

struct RoundTripCase {
  const char* name;
  std::size_t samples;  // pages the dictionary is made from
};

void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

class RoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTrip, TextComesBackWhole) {
  const std::vector<std::string> pages = BookPages(400);
  // With samples at 0 the range is empty, so the trainer is asked to work from nothing. Its
  // result, whatever it is, goes to both packer and unpacker, which must agree.
  const std::vector<std::string> samples(pages.begin(), pages.begin() + static_cast<long>(GetParam().samples));
  const std::string dictionary = tv::TrainPageDictionary(samples, 16 * 1024);
  EXPECT_LE(dictionary.size(), 16u * 1024);
  tv::PagePacker packer(dictionary);
  tv::PageUnpacker unpacker(dictionary);
  for (const std::string& text : {pages[399], std::string(), std::string("ё"), std::string(100000, 'x')}) {
    const std::string packed = packer.Pack(text);
    EXPECT_EQ(unpacker.Unpack(packed), text);
  }
}

INSTANTIATE_TEST_SUITE_P(Packer, RoundTrip,
                         testing::Values(RoundTripCase{"TrainedDictionary", 300}, RoundTripCase{"TooFewToTrain", 2},
                                         RoundTripCase{"NoDictionary", 0}));

TEST(Packer, TrainedDictionaryPacksSmallPagesSmaller) {
  const std::vector<std::string> pages = BookPages(400);
  const std::string dictionary = tv::TrainPageDictionary({pages.begin(), pages.begin() + 300}, 16 * 1024);
  tv::PagePacker with(dictionary);
  tv::PagePacker without("");
  // Cross-multiplied to stay in whole numbers: the trained size must be under four fifths of the
  // plain one. If a page packs to 1000 bytes without a dictionary, it must take fewer than 800
  // with it.
  EXPECT_LT(with.Pack(pages[350]).size() * 5, without.Pack(pages[350]).size() * 4);
}

TEST(Packer, DamageAndAnotherDictionaryAreTold) {
  const std::vector<std::string> pages = BookPages(400);
  const std::string dictionary = tv::TrainPageDictionary({pages.begin(), pages.begin() + 300}, 16 * 1024);
  const std::string other = tv::TrainPageDictionary({pages.begin() + 1, pages.begin() + 200}, 8 * 1024);
  tv::PagePacker packer(dictionary);
  tv::PageUnpacker unpacker(dictionary);
  const std::string packed = packer.Pack(pages[350]);
  // Every seventh byte is tried, from offset 0. XOR with a non-zero mask changes the byte whatever
  // its value, so no round tests an undamaged text by accident.
  for (std::size_t at = 0; at < packed.size(); at += 7) {
    std::string damaged = packed;
    damaged[at] = static_cast<char>(damaged[at] ^ 0x5A);
    EXPECT_EQ(unpacker.Unpack(damaged), std::nullopt) << "byte " << at;
  }
  EXPECT_EQ(unpacker.Unpack(packed.substr(0, packed.size() / 2)), std::nullopt);
  EXPECT_EQ(unpacker.Unpack(""), std::nullopt);
  EXPECT_EQ(tv::PageUnpacker(other).Unpack(packed), std::nullopt);
  EXPECT_EQ(tv::PageUnpacker("").Unpack(packed), std::nullopt);
  // The same unpacker has just refused many damaged inputs; a good one must still unpack
  // afterwards.
  EXPECT_EQ(unpacker.Unpack(packed), pages[350]);
}

}  // namespace
