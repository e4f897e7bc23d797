#include "ListMrg.h"

#include <algorithm>
#include <cstdint>
#include <thread>
#include <vector>

#include "Collation.h"
#include "TextList.h"

namespace tv {

namespace {

// Levels and sort keys of every line, computed once (in parallel for long
// lists): the merge compares each line several times, and a key compare is
// a plain byte compare.
class OutlineKeys final {
 public:
  OutlineKeys(const TextList& list, const Collator& collator) {
    const std::vector<std::string>& lines = list.Lines();
    const std::size_t count = lines.size();
    levels_.resize(count);
    for (std::size_t i = 0; i < count; ++i) levels_[i] = OutlineLevel(lines[i]);

    const std::size_t chunks = std::max<std::size_t>(1, (count + kChunk - 1) / kChunk);
    blobs_.resize(chunks);
    offsets_.resize(chunks);
    auto build = [&](std::size_t c) {
      const std::size_t begin = c * kChunk, end = std::min(count, begin + kChunk);
      std::string& blob = blobs_[c];
      std::vector<std::size_t>& offsets = offsets_[c];
      offsets.reserve(end - begin + 1);
      offsets.push_back(0);
      for (std::size_t i = begin; i < end; ++i) {
        blob += collator.SortKey(lines[i]);
        offsets.push_back(blob.size());
      }
    };
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const unsigned workers = static_cast<unsigned>(std::min<std::size_t>(cores, chunks));
    if (workers <= 1) {
      for (std::size_t c = 0; c < chunks; ++c) build(c);
      return;
    }
    std::vector<std::jthread> pool;
    pool.reserve(workers);
    for (unsigned w = 0; w < workers; ++w) {
      pool.emplace_back([&, w] {
        for (std::size_t c = w; c < chunks; c += workers) build(c);
      });
    }
  }

  int Level(std::size_t i) const { return levels_[i]; }
  std::string_view Key(std::size_t i) const {
    const std::size_t c = i / kChunk, k = i % kChunk;
    const std::vector<std::size_t>& offsets = offsets_[c];
    return std::string_view(blobs_[c]).substr(offsets[k], offsets[k + 1] - offsets[k]);
  }

 private:
  static constexpr std::size_t kChunk = 1 << 14;
  std::vector<int> levels_;
  std::vector<std::string> blobs_;
  std::vector<std::vector<std::size_t>> offsets_;
};

int Sign(int c) { return (c > 0) - (c < 0); }

}  // namespace

int OutlineLevel(std::string_view line) {
  const std::size_t n = line.find_first_not_of('\t');
  return static_cast<int>(n == std::string_view::npos ? line.size() : n);
}

int CompareOutlineLines(std::string_view x, std::string_view y, const Collator& collator) {
  const int lx = OutlineLevel(x), ly = OutlineLevel(y);
  if (lx != ly) return lx < ly ? 1 : -1;
  return collator.Compare(x, y);
}

void MergeOutlines(const TextList& first, const TextList& second, TextList& result) {
  const Collator& collator = first.collator();
  const OutlineKeys firstKeys(first, collator);
  const OutlineKeys secondKeys(second, collator);

  const std::size_t n1 = first.Count(), n2 = second.Count();
  std::size_t i = 0, j = 0;
  while (i < n1 && j < n2) {
    const int l1 = firstKeys.Level(i), l2 = secondKeys.Level(j);
    const int c = l1 != l2 ? (l1 < l2 ? 1 : -1) : Sign(firstKeys.Key(i).compare(secondKeys.Key(j)));
    if (c == 0) {
      result.Add(first[i]);
      ++i;
      ++j;
    } else if (c > 0) {
      result.Add(second[j]);
      ++j;
    } else {
      result.Add(first[i]);
      ++i;
    }
  }
  for (; i < n1; ++i) result.Add(first[i]);
  for (; j < n2; ++j) result.Add(second[j]);
}

}  // namespace tv
