#pragma once
// Approximate-name scoring and the find's choice of node.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tv {

// The longest text, in bytes, the find scores above 0.
inline constexpr std::size_t kMaxFindText = 255;

// 0..100: 200 x matched characters / combined length, rounded half up,
// matched by repeatedly taking the first longest common run. Bytes compare
// exactly; texts empty or longer than kMaxFindText bytes score 0.
int SimilarityPercent(std::string_view a, std::string_view b);

// Room for the pairs of ranges SimilarityPercent keeps pending; enough for
// any two texts of up to 255 bytes (the bound is argued in Find.cpp).
inline constexpr std::size_t kSimilarityPendingPairs = 256;

struct FindChoice {
  int score = 0;
  std::size_t index = 0;  // into texts
};

// Scores UpperAscii(texts[i]) against UpperAscii(search) (Ascii.h) for every i and
// returns the earliest best. Throws StoreError(InvalidIndex, "Invalid index")
// when texts is empty. threads 0: every CPU this process may run on.
FindChoice FindBest(const std::vector<std::string_view>& texts, std::string_view search,
                    unsigned threads = 0);

}  // namespace tv
