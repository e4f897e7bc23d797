#include "PagePacker.h"

#include <zdict.h>
#include <zstd.h>

#include <stdexcept>

namespace tv {
namespace {

// Pages are packed once, on the extracting threads, and unpacked for every
// snippet, as fast at any level. On lcl.chm level 15 packs as small as 19
// (within 0.1 %) for a fifth less CPU; below 13 a small page gains much
// less from the book's dictionary.
constexpr int kLevel = 15;
constexpr unsigned long long kMaxPageBytes = 256ull * 1024 * 1024;

struct CctxFree {
  void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
struct CdictFree {
  void operator()(ZSTD_CDict* d) const { ZSTD_freeCDict(d); }
};
struct DdictFree {
  void operator()(ZSTD_DDict* d) const { ZSTD_freeDDict(d); }
};
struct DctxFree {
  void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

}  // namespace

std::string TrainPageDictionary(const std::vector<std::string>& samples, std::size_t bytes) {
  std::string joined;
  std::vector<std::size_t> sizes;
  for (const std::string& s : samples) {
    if (s.empty()) continue;
    joined += s;
    sizes.push_back(s.size());
  }
  if (joined.empty()) return {};
  std::string dictionary(bytes, '\0');
  const std::size_t n = ZDICT_trainFromBuffer(dictionary.data(), dictionary.size(), joined.data(), sizes.data(),
                                              static_cast<unsigned>(sizes.size()));
  if (!ZDICT_isError(n)) {
    dictionary.resize(n);
    return dictionary;
  }
  // Too little to train on: the text itself still gives its words.
  if (joined.size() > bytes) joined.resize(bytes);
  return joined;
}

struct PagePacker::Impl {
  std::unique_ptr<ZSTD_CCtx, CctxFree> cctx{ZSTD_createCCtx()};
  std::unique_ptr<ZSTD_CDict, CdictFree> cdict;
};

PagePacker::PagePacker(std::string_view dictionary) : impl_(std::make_unique<Impl>()) {
  if (!impl_->cctx) throw std::runtime_error("cannot compress page text");
  ZSTD_CCtx* c = impl_->cctx.get();
  // Every page is read with its book's dictionary, so no id; the checksum
  // stays, as the only thing that tells damaged text from good.
  ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1);
  ZSTD_CCtx_setParameter(c, ZSTD_c_dictIDFlag, 0);
  ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, 1);
  if (dictionary.empty()) {
    ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, kLevel);
    return;
  }
  impl_->cdict.reset(ZSTD_createCDict(dictionary.data(), dictionary.size(), kLevel));
  if (!impl_->cdict || ZSTD_isError(ZSTD_CCtx_refCDict(c, impl_->cdict.get())))
    throw std::runtime_error("cannot compress page text");
}

PagePacker::~PagePacker() = default;

std::string PagePacker::Pack(std::string_view text) {
  std::string out(ZSTD_compressBound(text.size()), '\0');
  const std::size_t n = ZSTD_compress2(impl_->cctx.get(), out.data(), out.size(), text.data(), text.size());
  if (ZSTD_isError(n)) throw std::runtime_error("cannot compress page text");
  out.resize(n);
  return out;
}

struct PageUnpacker::Impl {
  std::unique_ptr<ZSTD_DCtx, DctxFree> dctx{ZSTD_createDCtx()};
  std::unique_ptr<ZSTD_DDict, DdictFree> ddict;
};

PageUnpacker::PageUnpacker(std::string_view dictionary) : impl_(std::make_unique<Impl>()) {
  if (!impl_->dctx) throw std::runtime_error("cannot read page text");
  if (dictionary.empty()) return;
  // Made once: its tables would otherwise be read again for every page.
  impl_->ddict.reset(ZSTD_createDDict(dictionary.data(), dictionary.size()));
  if (!impl_->ddict) throw std::runtime_error("cannot read page text");
}

PageUnpacker::~PageUnpacker() = default;

std::optional<std::string> PageUnpacker::Unpack(std::string_view packed) {
  const unsigned long long size = ZSTD_getFrameContentSize(packed.data(), packed.size());
  if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN || size > kMaxPageBytes) return std::nullopt;
  std::string out(static_cast<std::size_t>(size), '\0');
  const std::size_t n =
      impl_->ddict ? ZSTD_decompress_usingDDict(impl_->dctx.get(), out.data(), out.size(), packed.data(),
                                                packed.size(), impl_->ddict.get())
                   : ZSTD_decompressDCtx(impl_->dctx.get(), out.data(), out.size(), packed.data(), packed.size());
  if (ZSTD_isError(n) || n != out.size()) return std::nullopt;
  return out;
}

}  // namespace tv
