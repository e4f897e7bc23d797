#pragma once
// Reading files out of compiled HTML help (CHM) files, with libmspack.
//
// ChmArchive::Open reads the CHM's header and full directory (names are
// looked up in it without regard to case; the quick-reference index is not
// used, since some compilers write it off by one). Files made by Free
// Pascal's chmcmd repeat the first header GUID where the second belongs, and
// when the directory has several chunks, name chunk 1 as the first listing
// chunk though chunk 0 is; the reader mends both as libmspack reads the
// header. Header values that would make libmspack compute out of range
// (directory density, entry offsets, the compressed section's control data
// and reset table) are checked first, and every read checks the file's
// offset and length against its section: a damaged book gives ChmError.
// A book cut short keeps the compressed frames whose bytes all lie before
// the cut (the reset table says where each ends): the files inside them
// read as in the whole book, and each file past them fails alone with
// "truncated at byte N".
//
// The archive reads a file it keeps open for as long as it lives, or bytes
// in memory (OpenBytes). Each read takes the archive's lock, so one archive
// may be shared between threads. A read far ahead of the last one starts
// from the nearest reset point of the compressed data, as a read behind it
// does.
//
// ChmCache hands out shared archives keyed by canonical path and reopens one
// when its file's size or modification time changed. It keeps a bounded
// number of books open (each holds a file and up to a 2 MB LZX window): past
// the bound, the least recently used book that no reader holds is closed.
// Readers hold their archive by shared pointer, so a book in use is never
// closed under them; while every book is in use the cache runs over the
// bound, and the next Get trims it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Error.h"

namespace tv {

class ChmSource;

// A book that cannot be opened or read: an Error (Error.h) of kind
// MissingFile, NotChm or DamagedBook, its subject the book.
class ChmError final : public Error {
 public:
  using Error::Error;
};

class ChmArchive final {
 public:
  // Throws ChmError when the file is missing or is not a readable CHM.
  static std::shared_ptr<ChmArchive> Open(const std::string& path);
  // The same over a whole CHM in memory; name stands for the file in
  // messages and path().
  static std::shared_ptr<ChmArchive> OpenBytes(std::string bytes, const std::string& name = "memory.chm");

  ~ChmArchive();
  ChmArchive(const ChmArchive&) = delete;
  ChmArchive& operator=(const ChmArchive&) = delete;

  const std::string& path() const noexcept;
  // The book's Windows language ID: from #SYSTEM, or when that gives none,
  // from the header (which holds the compiling machine's locale); 0 when
  // neither does.
  std::uint32_t language() const noexcept;

  // name: UTF-8, with or without the leading "/", any case.
  bool Contains(std::string_view name) const;
  // The file's bytes, or nullopt when the CHM holds no such file. Throws
  // ChmError when the file is there but its data cannot be decompressed.
  std::optional<std::string> Read(std::string_view name) const;
  // Every file name, as stored, without the compiler's own "/#..." and
  // "/$..." files.
  std::vector<std::string> Names() const;

 private:
  struct Impl;
  explicit ChmArchive(std::unique_ptr<Impl> impl);
  static std::shared_ptr<ChmArchive> OpenSource(std::unique_ptr<ChmSource> source,
                                                const std::string& name);
  std::unique_ptr<Impl> impl_;
};

class ChmCache final {
 public:
  static constexpr std::size_t kDefaultCapacity = 16;

  // capacity: how many books stay open at most (at least 1).
  explicit ChmCache(std::size_t capacity = kDefaultCapacity);

  // The archive for path (relative paths against the working directory).
  // A book is opened without holding up other callers; callers that ask for
  // the same book meanwhile all get the one archive kept.
  // Failures are not remembered: a file that appears later opens then.
  // Throws ChmError.
  std::shared_ptr<ChmArchive> Get(const std::string& path);
  // The absolute, canonical form of path used as the key (the file need not
  // exist).
  static std::string Key(const std::string& path);
  // How many books the cache holds open now.
  std::size_t Size() const;

 private:
  struct Entry {
    std::shared_ptr<ChmArchive> archive;
    std::int64_t size = 0;
    std::int64_t mtime = 0;
    std::uint64_t lastUse = 0;
  };
  // Closes least recently used books no reader holds until the bound is
  // met or none is left to close. Called with mutex_ held.
  void Trim();

  std::size_t capacity_ = kDefaultCapacity;
  std::uint64_t clock_ = 0;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
};

// The WHATWG name of the ANSI code page that Windows uses for a language ID;
// "windows-1251" for an unknown or missing language.
const char* CodePageForLanguage(std::uint32_t lcid);

// The MIME type served for a file name, by its extension.
std::string MimeTypeForName(std::string_view name);

// Name folding used for lookups: ASCII, Latin-1 and Cyrillic letters to
// lower case, "\" to "/", a leading "/" added. Names are read as UTF-8 by
// NextUtf8 (Utf8.h); a byte that is not well-formed UTF-8 stays as it is,
// so a name holding one still resolves.
std::string FoldChmName(std::string_view name);

}  // namespace tv
