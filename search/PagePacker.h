#pragma once
// Page text as the index stores it: zstd frames against a dictionary
// trained on the book's own pages. Pages are a few KB, too small to carry
// their own statistics; the dictionary gives them the book's words and
// entropy tables.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tv {

// A dictionary of at most `bytes` made from sample texts; the samples
// themselves when there are too few to train on, empty when there are none.
std::string TrainPageDictionary(const std::vector<std::string>& samples, std::size_t bytes);

// Packs page text against one dictionary; one per thread.
class PagePacker final {
 public:
  explicit PagePacker(std::string_view dictionary);
  ~PagePacker();
  PagePacker(const PagePacker&) = delete;
  PagePacker& operator=(const PagePacker&) = delete;

  std::string Pack(std::string_view text);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Unpacks what PagePacker wrote with the same dictionary.
class PageUnpacker final {
 public:
  explicit PageUnpacker(std::string_view dictionary);
  ~PageUnpacker();
  PageUnpacker(const PageUnpacker&) = delete;
  PageUnpacker& operator=(const PageUnpacker&) = delete;

  // nullopt for data that is damaged or was packed against another
  // dictionary.
  std::optional<std::string> Unpack(std::string_view packed);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tv
