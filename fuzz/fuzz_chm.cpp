// Any bytes as a CHM book: open from memory, list, read every file, what
// the book says about itself and its compiled keyword index. Only ChmError may come out, and every listed
// name must be found again under its folded form and through its
// "ms-its:" address, which must parse back to the same book and file. After a failed read the
// next one decompresses again from a reset point, so a damaged stream makes
// every further read slow and fail alike: past a few failures the names are
// only looked up, which keeps the fuzzer fast.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "BookInfo.h"
#include "ChmArchive.h"
#include "ItsAddress.h"
#include "KeywordIndex.h"
#include "PageEncoding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::shared_ptr<tv::ChmArchive> archive;
  try {
    archive = tv::ChmArchive::OpenBytes(std::string(reinterpret_cast<const char*>(data), size), "fuzz.chm");
  } catch (const tv::ChmError&) {
    return 0;
  }
  int failures = 0;
  for (const std::string& name : archive->Names()) {
    if (!archive->Contains(name) || !archive->Contains(tv::FoldChmName(name))) std::abort();
    const tv::ItsParts parts{"fuzz.chm", name, {}, false};
    const auto back = tv::ParseItsAddress(tv::FormatItsAddress(parts));
    // Backslashes come back as slashes: the same file to the reader.
    if (!back || back->book != parts.book || back->hasFragment ||
        tv::FoldChmName(back->path) != tv::FoldChmName(name) || !archive->Contains(back->path))
      std::abort();
    if (failures >= 8) continue;
    try {
      const auto bytes = archive->Read(name);
      if (!bytes) std::abort();
      (void)tv::DetectHtmlEncoding(*bytes, archive->language());
      (void)tv::MimeTypeForName(name);
    } catch (const tv::ChmError&) {
      ++failures;
    }
  }
  const tv::BookInfo info = tv::ReadBookInfo(*archive);
  (void)info.DefaultTopic();
  (void)tv::CodePageForLanguage(archive->language());
  if (failures < 8) {
    try {
      (void)tv::ReadCompiledKeywords(*archive);
    } catch (const tv::ChmError&) {
    }
  }
  return 0;
}
