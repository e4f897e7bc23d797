#include "ChmArchive.h"

#include "Ascii.h"
#include "BookInfo.h"
#include "ByteOrder.h"
#include "Utf8.h"

#include <fcntl.h>
#include <mspack.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace tv {

// Where a CHM's bytes come from. Reads are positioned, so any number of
// handles can share one.
class ChmSource {
 public:
  virtual ~ChmSource() = default;
  virtual std::int64_t Size() const = 0;
  // Up to n bytes at offset; -1 on a read error.
  virtual std::int64_t ReadAt(std::int64_t offset, void* buffer, std::size_t n) const = 0;

  // Exactly n bytes at offset, or false.
  bool ReadExactly(std::int64_t offset, void* buffer, std::size_t n) const {
    return offset >= 0 && ReadAt(offset, buffer, n) == static_cast<std::int64_t>(n);
  }
  std::string ReadString(std::int64_t offset, std::size_t n) const {
    std::string s(n, '\0');
    return ReadExactly(offset, s.data(), n) ? s : std::string();
  }
};

namespace {

// Refuse to decompress a single file larger than this: a damaged directory
// can claim any length.
constexpr std::int64_t kMaxFileLength = 256LL * 1024 * 1024;

constexpr unsigned char kItsfGuid1[16] = {0x10, 0xfd, 0x01, 0x7c, 0xaa, 0x7b, 0xd0, 0x11,
                                          0x9e, 0x0c, 0x00, 0xa0, 0xc9, 0x22, 0xe6, 0xec};
constexpr unsigned char kItsfGuid2[16] = {0x11, 0xfd, 0x01, 0x7c, 0xaa, 0x7b, 0xd0, 0x11,
                                          0x9e, 0x0c, 0x00, 0xa0, 0xc9, 0x22, 0xe6, 0xec};
constexpr std::int64_t kGuid2Offset = 0x28;
constexpr std::int64_t kLzxFrame = 0x8000;
// libmspack counts the compressed section's frames in an int: files past
// 2 GB cannot be reached.
constexpr std::int64_t kMaxSection1 = INT32_MAX;

// Bytes that replace the stored ones as libmspack reads them: header values
// some compilers get wrong.
struct Patch {
  std::int64_t at = 0;
  std::string bytes;
};

class FileSource final : public ChmSource {
 public:
  explicit FileSource(int fd, std::int64_t size) : fd_(fd), size_(size) {}
  ~FileSource() override { ::close(fd_); }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  std::int64_t Size() const override { return size_; }
  std::int64_t ReadAt(std::int64_t offset, void* buffer, std::size_t n) const override {
    std::size_t done = 0;
    while (done < n) {
      const ssize_t got = ::pread(fd_, static_cast<char*>(buffer) + done, n - done,
                                  static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return -1;
      if (got == 0) break;
      done += static_cast<std::size_t>(got);
    }
    return static_cast<std::int64_t>(done);
  }

 private:
  int fd_ = -1;
  std::int64_t size_ = 0;
};

class MemorySource final : public ChmSource {
 public:
  explicit MemorySource(std::string bytes) : bytes_(std::move(bytes)) {}
  std::int64_t Size() const override { return static_cast<std::int64_t>(bytes_.size()); }
  std::int64_t ReadAt(std::int64_t offset, void* buffer, std::size_t n) const override {
    if (offset < 0) return -1;
    if (offset >= Size()) return 0;
    const std::size_t got = std::min(n, bytes_.size() - static_cast<std::size_t>(offset));
    std::memcpy(buffer, bytes_.data() + offset, got);
    return static_cast<std::int64_t>(got);
  }

 private:
  std::string bytes_;
};

// A libmspack file: a reading position on the archive's source, or the
// memory buffer an extraction writes into.
struct Handle {
  const ChmSource* source = nullptr;
  const std::vector<Patch>* patches = nullptr;
  std::int64_t pos = 0;
  std::string* out = nullptr;
};

// Our mspack_system; libmspack hands the pointer back to every callback.
// Every read-mode open, whatever the name, reads the archive's source.
struct System {
  mspack_system base{};
  const ChmSource* source = nullptr;
  const std::vector<Patch>* patches = nullptr;
  std::string* out = nullptr;  // the buffer the next write-mode open fills
};

mspack_file* SysOpen(mspack_system* self, const char*, int mode) {
  auto* sys = reinterpret_cast<System*>(self);
  if (mode == MSPACK_SYS_OPEN_WRITE) {
    if (!sys->out) return nullptr;
    auto* h = new Handle;
    h->out = sys->out;
    return reinterpret_cast<mspack_file*>(h);
  }
  if (mode != MSPACK_SYS_OPEN_READ || !sys->source) return nullptr;
  auto* h = new Handle;
  h->source = sys->source;
  h->patches = sys->patches;
  return reinterpret_cast<mspack_file*>(h);
}

Handle* AsHandle(mspack_file* file) { return reinterpret_cast<Handle*>(file); }

void SysClose(mspack_file* file) { delete AsHandle(file); }

int SysRead(mspack_file* file, void* buffer, int bytes) {
  Handle* h = AsHandle(file);
  if (!h || !h->source || bytes < 0) return -1;
  const std::int64_t start = h->pos;
  const std::int64_t got = h->source->ReadAt(start, buffer, static_cast<std::size_t>(bytes));
  if (got < 0) return -1;
  h->pos += got;
  if (h->patches) {
    for (const Patch& p : *h->patches) {
      // Replace the overlap of [start, start+got) with the patch.
      const std::int64_t end = p.at + static_cast<std::int64_t>(p.bytes.size());
      for (std::int64_t i = std::max(start, p.at); i < std::min(start + got, end); ++i)
        static_cast<char*>(buffer)[i - start] = p.bytes[static_cast<std::size_t>(i - p.at)];
    }
  }
  return static_cast<int>(got);
}

int SysWrite(mspack_file* file, void* buffer, int bytes) {
  Handle* h = AsHandle(file);
  if (!h || !h->out || bytes < 0) return -1;
  if (static_cast<std::int64_t>(h->out->size()) + bytes > kMaxFileLength) return -1;
  h->out->append(static_cast<const char*>(buffer), static_cast<std::size_t>(bytes));
  return bytes;
}

int SysSeek(mspack_file* file, off_t offset, int mode) {
  Handle* h = AsHandle(file);
  if (!h || !h->source) return -1;
  std::int64_t base = 0;
  if (mode == MSPACK_SYS_SEEK_CUR) base = h->pos;
  else if (mode == MSPACK_SYS_SEEK_END) base = h->source->Size();
  else if (mode != MSPACK_SYS_SEEK_START) return -1;
  // Positions outside the file are refused here, so that no later sum of
  // offsets can run past the end of an off_t.
  if (offset < -base || offset > h->source->Size() - base) return -1;
  h->pos = base + offset;
  return 0;
}

off_t SysTell(mspack_file* file) {
  Handle* h = AsHandle(file);
  if (!h) return -1;
  if (h->out) return static_cast<off_t>(h->out->size());
  return static_cast<off_t>(h->pos);
}

// libmspack's warnings about damaged data would only clutter the output; the
// error codes say enough.
void SysMessage(mspack_file*, const char*, ...) {}

void* SysAlloc(mspack_system*, size_t bytes) { return std::malloc(bytes); }
void SysFree(void* p) { std::free(p); }
void SysCopy(void* src, void* dest, size_t bytes) { std::memcpy(dest, src, bytes); }

const char* MspackErrorText(int code) {
  switch (code) {
    case MSPACK_ERR_OPEN: return "cannot open the file";
    case MSPACK_ERR_READ: return "read error";
    case MSPACK_ERR_SEEK: return "seek error";
    case MSPACK_ERR_NOMEMORY: return "out of memory";
    case MSPACK_ERR_SIGNATURE: return "not a CHM file";
    case MSPACK_ERR_DATAFORMAT: return "damaged data";
    case MSPACK_ERR_CHECKSUM: return "checksum error";
    case MSPACK_ERR_DECRUNCH: return "decompression failed";
    default: return "error";
  }
}

[[noreturn]] void ThrowMissing(const std::string& path, int err) {
  throw ChmError(ErrorKind::MissingFile, CannotMessage("open", path, SystemErrorText(err)), path, {}, err);
}

// "Cannot VERB "BOOK": REASON", or for a file in it
// "Cannot VERB "FILE" in "BOOK": REASON".
std::string BookMessage(std::string_view verb, const std::string& book, std::string_view file,
                        std::string_view reason) {
  if (file.empty()) return CannotMessage(verb, book, reason);
  return "Cannot " + std::string(verb) + ' ' + Quoted(file) + " in " + Quoted(book) + ": " + std::string(reason);
}

[[noreturn]] void ThrowDamaged(const std::string& book, std::string_view file = {}) {
  throw ChmError(ErrorKind::DamagedBook, BookMessage(file.empty() ? "open" : "read", book, file, "damaged data"),
                 book, std::string(file));
}

[[noreturn]] void ThrowMspack(std::string_view verb, const std::string& book, int code, std::string_view file = {}) {
  const ErrorKind kind = code == MSPACK_ERR_SIGNATURE                      ? ErrorKind::NotChm
                         : code == MSPACK_ERR_OPEN || code == MSPACK_ERR_READ ? ErrorKind::MissingFile
                                                                             : ErrorKind::DamagedBook;
  throw ChmError(kind, BookMessage(verb, book, file, MspackErrorText(code)), book, std::string(file));
}

// A file shorter than its header says was cut off: said so, rather than
// what its missing part then looks like.
[[noreturn]] void ThrowTruncated(const std::string& book, std::int64_t size) {
  throw ChmError(ErrorKind::DamagedBook, CannotMessage("open", book, "truncated at byte " + std::to_string(size)),
                 book);
}

char32_t FoldChar(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c == '\\') return '/';
  if (c >= 0xc0 && c <= 0xde && c != 0xd7) return c + 32;      // Latin-1
  if (c >= 0x410 && c <= 0x42f) return c + 32;                  // А..Я
  if (c >= 0x400 && c <= 0x40f) return c + 80;                  // Ѐ..Џ
  return c;
}

}  // namespace

std::string FoldChmName(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 1);
  if (name.empty() || (name[0] != '/' && name[0] != '\\')) out += '/';
  for (std::size_t i = 0; i < name.size();) {
    // Names are nearly all ASCII, and a book's every name is folded as it opens.
    const auto byte = static_cast<unsigned char>(name[i]);
    if (byte < 0x80) {
      out += static_cast<char>(FoldChar(byte));
      ++i;
      continue;
    }
    const std::size_t at = i;
    if (const auto c = NextUtf8(name, i)) AppendUtf8(out, FoldChar(*c));
    else out += name[at];  // a bad byte stays as it is; what follows folds on its own, a backslash too
  }
  return out;
}

namespace {

// Offsets in the headers (as libmspack reads them).
constexpr std::int64_t kItsfSize = 0x58;        // version 2; version 3 adds 8 bytes
constexpr std::int64_t kItsfHs0Offset = 0x38;   // header section 0: the file length
constexpr std::int64_t kItsfDirOffset = 0x48;   // header section 1
constexpr std::int64_t kItspSize = 0x54;        // the directory's chunks follow
constexpr std::int64_t kItspChunkSize = 0x10, kItspDensity = 0x14, kItspFirstPmgl = 0x20,
                       kItspLastPmgl = 0x24, kItspNumChunks = 0x2c;
constexpr std::uint32_t kPmglEntries = 0x14;
constexpr std::uint32_t kMaxDensity = 16;       // real books use 2; libmspack shifts by it

// An ENCINT as libmspack's directory reader decodes it into an off_t; false
// when it runs off the chunk or would overflow the signed shift.
bool ReadEncint(const unsigned char*& p, const unsigned char* end, std::uint64_t& value, bool& overflow) {
  value = 0;
  do {
    if (p >= end) return false;
    if (value > (static_cast<std::uint64_t>(INT64_MAX) >> 7)) overflow = true;
    value = (value << 7) | (*p & 0x7f);
  } while (*p++ & 0x80);
  return true;
}

// Whether a directory chunk holds an entry whose offset or length would
// overflow libmspack's decoder.
bool ChunkOverflows(const unsigned char* chunk, std::uint32_t chunkSize) {
  if (std::memcmp(chunk, "PMGL", 4) != 0) return false;
  const unsigned char* p = chunk + kPmglEntries;
  const unsigned char* end = chunk + chunkSize - 2;
  int entries = end[0] | end[1] << 8;
  bool overflow = false;
  std::uint64_t nameLength = 0, ignored = 0;
  while (entries-- > 0 && !overflow) {
    if (!ReadEncint(p, end, nameLength, overflow)) break;
    nameLength &= 0xffffffffu;  // libmspack keeps it in an unsigned int
    if (nameLength > static_cast<std::uint64_t>(end - p)) break;
    p += nameLength;
    bool unsignedOverflow = false;  // the section number is unsigned too
    if (!ReadEncint(p, end, ignored, unsignedOverflow)) break;
    if (!ReadEncint(p, end, ignored, overflow) || !ReadEncint(p, end, ignored, overflow)) break;
  }
  return overflow;
}

}  // namespace

struct ChmArchive::Impl {
  std::string path;
  // "truncated at byte N" for a file shorter than its header says: what a
  // failed read then means.
  std::string truncated;
  std::unique_ptr<ChmSource> source;
  std::vector<Patch> patches;
  System sys;
  mschm_decompressor* chmd = nullptr;
  mschmd_header* header = nullptr;
  std::unordered_map<std::string, mschmd_file*> byName;
  std::uint32_t language = 0;
  // The compressed section: its uncompressed length (-1 when it is absent or
  // damaged, so none of its files are read) and reset interval in bytes.
  std::int64_t sec1Length = -1;
  std::int64_t resetInterval = 0;
  // Where the decompressor stands in the compressed section; -1 when it has
  // no state.
  std::int64_t decodedTo = -1;
  // Stand-ins for a reset table or span info the directory lacks: libmspack
  // would look for those through the quick-reference index, whose chunk
  // chain it follows without end when a damaged book makes it a ring. Empty
  // ones it refuses at once.
  mschmd_file noResetTable{};
  mschmd_file noSpanInfo{};
  mutable std::mutex mutex;

  ~Impl() {
    if (chmd) {
      if (header) chmd->close(chmd, header);
      mspack_destroy_chm_decompressor(chmd);
    }
  }

  // Whether a file lies within the first limit bytes of its section
  // (limit >= 0); no sum here can overflow.
  static bool Fits(const mschmd_file* f, std::int64_t limit) {
    return f->offset >= 0 && f->length >= 0 && f->offset <= limit && f->length <= limit - f->offset;
  }
  // Whether a file of section 0 lies inside the CHM.
  bool InSection0(const mschmd_file* f) const {
    const std::int64_t base = header->sec0.offset, size = source->Size();
    return base >= 0 && base <= size && Fits(f, size - base);
  }
  // Whether f is a file of section 0 that lies inside the CHM.
  bool StoredInSection0(const mschmd_file* f) const {
    return f && f->section == &header->sec0.base && InSection0(f);
  }
  std::string ReadSection0(const mschmd_file* f) const {
    return source->ReadString(header->sec0.offset + f->offset, static_cast<std::size_t>(f->length));
  }
  bool Readable(const mschmd_file* f) const {
    if (f->section == &header->sec0.base) return InSection0(f);
    return sec1Length >= 0 && Fits(f, sec1Length);
  }
  void CheckCompressedSection();
  bool IntelHeaderSane(const mschmd_file* content, std::int64_t at) const;
};

// Whether the LZX stream starting at offset at of the content declares an
// E8 translation file size that libmspack can read without a signed shift
// overflow (the size would be negative: no real book has one).
bool ChmArchive::Impl::IntelHeaderSane(const mschmd_file* content, std::int64_t at) const {
  // libmspack reads on past the content's declared end, to the end of the
  // file; beyond that it feeds zero bits.
  unsigned char w[2] = {0, 0};
  const std::int64_t pos = header->sec0.offset + content->offset + at;
  if (pos >= source->Size()) return true;
  if (source->ReadAt(pos, w, 2) < 0) return false;
  return (w[1] & 0xc0) != 0xc0;  // the flag bit, then the size's top bit
}

namespace {

// The uncompressed bytes whose frames lie wholly inside the first present
// bytes of the compressed content, by the reset table r of tableLength
// bytes (an entry per frame: where its compressed bytes start; the header's
// compressed length ends the last). A frame decodes from its own bytes (the
// decoder realigns at each frame's end), so each of these decodes as in the
// whole book, while the frame the cut reaches would decode from missing
// bytes, which libmspack reads as zeros at first.
std::int64_t WholeFrames(const unsigned char* r, std::uint32_t tableLength, std::int64_t present) {
  const std::uint32_t count = Le32(r + 4), entrySize = Le32(r + 8), tableAt = Le32(r + 0x0c);
  const std::int64_t compressed = LeInt64(r + 0x18);
  if (entrySize != 4 && entrySize != 8) return 0;
  const auto entry = [&](std::uint64_t k) -> std::int64_t {
    const std::uint64_t pos = tableAt + k * entrySize;
    if (pos + entrySize > tableLength) return -1;
    const unsigned char* e = r + pos;
    return entrySize == 4 ? std::int64_t{Le32(e)} : LeInt64(e);
  };
  std::int64_t frames = 0;
  for (std::uint64_t k = 0; k < count; ++k) {
    const std::int64_t start = entry(k);
    const std::int64_t end = k + 1 < count ? entry(k + 1) : compressed;
    if (start < 0 || end < start || end > present) break;
    ++frames;
  }
  return frames * kLzxFrame;
}

}  // namespace

// libmspack trusts the compressed section's control data, reset table and
// span info: sums and shifts of their values overflow when they are absurd.
// Check them once; a damaged section only makes its own files unreadable.
void ChmArchive::Impl::CheckCompressedSection() {
  const mschmd_sec_mscompressed& sec = header->sec1;
  const mschmd_file* content = sec.content;
  const mschmd_file* control = sec.control;
  if (!StoredInSection0(control) || control->length != 0x1c) return;
  // A book cut short may keep only the start of its content: how much.
  if (!content || content->section != &header->sec0.base || content->offset < 0 || content->length < 0) return;
  const std::int64_t base = header->sec0.offset, size = source->Size();
  if (base < 0 || base > size || content->offset > size - base) return;
  const std::int64_t present = std::min(content->length, size - base - content->offset);
  const bool cut = present < content->length;
  const std::string cd = ReadSection0(control);
  if (cd.size() != 0x1c || cd.compare(4, 4, "LZXC") != 0) return;
  const auto* c = reinterpret_cast<const unsigned char*>(cd.data());
  std::int64_t interval = Le32(c + 0x0c), window = Le32(c + 0x10);
  const std::uint32_t version = Le32(c + 0x08);
  if (version == 2) {
    interval *= kLzxFrame;
    window *= kLzxFrame;
  } else if (version != 1) {
    return;
  }
  if (window < 0x8000 || window > 0x200000 || (window & (window - 1)) != 0) return;
  if (interval <= 0 || interval % kLzxFrame != 0 || interval > (std::int64_t{1} << 30)) return;

  std::int64_t length = -1;
  const mschmd_file* table = sec.rtable;
  if (table && table->section == &header->sec0.base && table->length >= 0x28 && table->length <= 1000000) {
    if (!InSection0(table)) return;
    const std::string rt = ReadSection0(table);
    const auto* r = reinterpret_cast<const unsigned char*>(rt.data());
    if (rt.size() == static_cast<std::size_t>(table->length) && Le32(r + 0x20) == kLzxFrame) {
      // libmspack rounds this up to a reset interval: it must not overflow.
      const std::int64_t stored = LeInt64(r + 0x10);
      if (stored < 0 || stored > (std::int64_t{1} << 40)) return;
      length = std::min(stored, kMaxSection1);
      // Every entry libmspack may start from: those at a reset interval, up
      // to the one for the end of the section (a damaged count may claim
      // four billion).
      const std::uint32_t entrySize = Le32(r + 8), tableAt = Le32(r + 0x0c);
      const std::uint64_t count = std::min<std::uint64_t>(Le32(r + 4), length / kLzxFrame + 1);
      const auto step = static_cast<std::uint32_t>(interval / kLzxFrame);
      for (std::uint64_t entry = 0; entry < count; entry += step) {
        const std::uint32_t pos = tableAt + static_cast<std::uint32_t>(entry) * entrySize;
        if (entrySize != 4 && entrySize != 8) break;
        if (pos > static_cast<std::uint32_t>(table->length) - entrySize) continue;
        const std::int64_t at = entrySize == 4 ? Le32(r + pos) : LeInt64(r + pos);
        if (at < 0 || at > content->length || !IntelHeaderSane(content, at)) return;
      }
      if (cut) length = std::min(length, WholeFrames(r, static_cast<std::uint32_t>(table->length), present));
    }
  }
  // Without a reset table nothing says where a frame's compressed bytes
  // end, so none of a cut section is read.
  if (cut && length < 0) return;
  if (length < 0) {
    // No usable reset table: libmspack starts from the beginning, and takes
    // the length from the span info.
    const mschmd_file* span = sec.spaninfo;
    if (!StoredInSection0(span) || span->length != 8) return;
    const std::string si = ReadSection0(span);
    if (si.size() != 8) return;
    length = std::min(LeInt64(reinterpret_cast<const unsigned char*>(si.data())), kMaxSection1);
    if (length <= 0) return;
  }
  if (!IntelHeaderSane(content, 0)) return;
  sec1Length = length;
  resetInterval = interval;
}

ChmArchive::ChmArchive(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ChmArchive::~ChmArchive() = default;

std::shared_ptr<ChmArchive> ChmArchive::Open(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) ThrowMissing(path, errno);
  if (S_ISDIR(st.st_mode)) ThrowMissing(path, EISDIR);
  if (!S_ISREG(st.st_mode))
    throw ChmError(ErrorKind::MissingFile, CannotMessage("open", path, "not a regular file"), path);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) ThrowMissing(path, errno);
  auto source = std::make_unique<FileSource>(fd, static_cast<std::int64_t>(st.st_size));
  return OpenSource(std::move(source), path);
}

std::shared_ptr<ChmArchive> ChmArchive::OpenBytes(std::string bytes, const std::string& name) {
  return OpenSource(std::make_unique<MemorySource>(std::move(bytes)), name);
}

std::shared_ptr<ChmArchive> ChmArchive::OpenSource(std::unique_ptr<ChmSource> source, const std::string& name) {
  int selftest = 0;
  MSPACK_SYS_SELFTEST(selftest);
  if (selftest != MSPACK_ERR_OK)
    throw ChmError(ErrorKind::DamagedBook, CannotMessage("open", name, "libmspack fails its self-test"), name);

  auto impl = std::make_unique<Impl>();
  impl->path = name;
  impl->source = std::move(source);
  const ChmSource& src = *impl->source;
  const std::int64_t size = src.Size();

  // The headers, checked before libmspack reads them.
  unsigned char itsf[kItsfSize];
  if (size >= 4 && size < kItsfSize && src.ReadExactly(0, itsf, 4) && std::memcmp(itsf, "ITSF", 4) == 0)
    ThrowTruncated(name, size);
  if (!src.ReadExactly(0, itsf, sizeof itsf) || std::memcmp(itsf, "ITSF", 4) != 0)
    throw ChmError(ErrorKind::NotChm, CannotMessage("open", name, "not a CHM file"), name);
  if (std::memcmp(itsf + kGuid2Offset, kItsfGuid1, 16) == 0)  // chmcmd repeats the first GUID
    impl->patches.push_back({kGuid2Offset, std::string(reinterpret_cast<const char*>(kItsfGuid2), 16)});
  // libmspack subtracts the declared file length from the real one.
  unsigned char hs0[0x18];
  const std::int64_t hs0At = LeInt64(itsf + kItsfHs0Offset);
  const bool hs0Read = hs0At >= 0 && src.ReadExactly(hs0At, hs0, sizeof hs0);
  if (hs0Read && LeInt64(hs0 + 0x08) < 0) ThrowDamaged(name);
  const bool truncated = hs0Read && LeInt64(hs0 + 0x08) > size;
  if (truncated) impl->truncated = "truncated at byte " + std::to_string(size);
  // The directory's own damage, unless the file was cut off.
  auto damagedDirectory = [&]() -> ChmError {
    if (truncated) ThrowTruncated(name, size);
    return ChmError(ErrorKind::DamagedBook, CannotMessage("open", name, "damaged directory"), name);
  };
  const std::int64_t dir = LeInt64(itsf + kItsfDirOffset);
  unsigned char itsp[kItspSize];
  if (dir < 0 || dir > size - kItspSize || !src.ReadExactly(dir, itsp, sizeof itsp))
    throw damagedDirectory();
  const std::uint32_t chunkSize = Le32(itsp + kItspChunkSize);
  const std::uint32_t numChunks = Le32(itsp + kItspNumChunks);
  if (Le32(itsp + kItspDensity) > kMaxDensity) throw damagedDirectory();
  const std::int64_t chunks = dir + kItspSize;
  if (chunkSize >= kPmglEntries + 2 && chunkSize <= 8192 && numChunks > 0 && numChunks <= 100000 &&
      static_cast<std::int64_t>(chunkSize) * numChunks <= size - chunks) {
    std::string chunk(chunkSize, '\0');
    auto* c = reinterpret_cast<unsigned char*>(chunk.data());
    for (std::uint32_t i = 0; i < numChunks; ++i) {
      if (!src.ReadExactly(chunks + static_cast<std::int64_t>(i) * chunkSize, c, chunkSize)) break;
      // Free Pascal's writer records "first listing chunk = 1" for any
      // directory of several chunks, though chunk 0 is the first listing
      // chunk: starting at 1 would lose every name in chunk 0.
      if (i == 0 && Le32(itsp + kItspFirstPmgl) != 0 && Le32(itsp + kItspFirstPmgl) <= Le32(itsp + kItspLastPmgl) &&
          std::memcmp(c, "PMGL", 4) == 0 && Le32(c + 0x0c) == 0xffffffffu)
        impl->patches.push_back({dir + kItspFirstPmgl, std::string(4, '\0')});
      if (ChunkOverflows(c, chunkSize)) throw damagedDirectory();
    }
  }

  impl->sys.source = impl->source.get();
  impl->sys.patches = &impl->patches;
  mspack_system& s = impl->sys.base;
  s.open = SysOpen;
  s.close = SysClose;
  s.read = SysRead;
  s.write = SysWrite;
  s.seek = SysSeek;
  s.tell = SysTell;
  s.message = SysMessage;
  s.alloc = SysAlloc;
  s.free = SysFree;
  s.copy = SysCopy;
  s.null_ptr = nullptr;

  impl->chmd = mspack_create_chm_decompressor(&s);
  if (!impl->chmd) throw std::bad_alloc();  // libmspack fails only for want of memory here
  // libmspack keeps this pointer and reopens the file by it on every
  // extraction; our system reads the source whatever the name.
  impl->header = impl->chmd->open(impl->chmd, impl->path.c_str());
  if (!impl->header)
  {
    if (truncated) ThrowTruncated(name, size);
    ThrowMspack("open", name, impl->chmd->last_error(impl->chmd));
  }
  for (mschmd_file* f = impl->header->files; f; f = f->next) {
    if (!f->filename) continue;
    impl->byName.emplace(FoldChmName(f->filename), f);  // first of equal names wins
  }
  for (auto [slot, standIn] : {std::pair{&impl->header->sec1.rtable, &impl->noResetTable},
                               std::pair{&impl->header->sec1.spaninfo, &impl->noSpanInfo}}) {
    if (*slot) continue;
    standIn->section = &impl->header->sec0.base;
    standIn->filename = const_cast<char*>("");
    *slot = standIn;
  }
  impl->CheckCompressedSection();
  impl->language = impl->header->language;
  std::shared_ptr<ChmArchive> archive(new ChmArchive(std::move(impl)));
  // Only #SYSTEM: the other files of BookInfo may lie deep in the
  // compressed section.
  std::string system;
  try {
    system = archive->Read("/#SYSTEM").value_or(std::string());
  } catch (const ChmError&) {
  }
  if (const std::uint32_t own = ParseBookInfo(system, {}, {}).lcid) archive->impl_->language = own;
  return archive;
}

const std::string& ChmArchive::path() const noexcept { return impl_->path; }

std::uint32_t ChmArchive::language() const noexcept { return impl_->language; }

bool ChmArchive::Contains(std::string_view name) const {
  return impl_->byName.count(FoldChmName(name)) != 0;
}

std::optional<std::string> ChmArchive::Read(std::string_view name) const {
  const auto it = impl_->byName.find(FoldChmName(name));
  if (it == impl_->byName.end()) return std::nullopt;
  mschmd_file* f = it->second;
  Impl& d = *impl_;
  if (!d.truncated.empty() && (f->length < 0 || f->length > kMaxFileLength || !d.Readable(f)))
    throw ChmError(ErrorKind::DamagedBook, CannotMessage("read", d.path, d.truncated), d.path, f->filename);
  if (f->length < 0 || f->length > kMaxFileLength || !d.Readable(f))
    ThrowDamaged(d.path, f->filename);
  std::string data;
  if (f->length == 0) return data;
  data.reserve(static_cast<std::size_t>(f->length));
  std::lock_guard lock(d.mutex);
  const bool compressed = f->section != &d.header->sec0.base;
  if (compressed && d.decodedTo >= 0 && f->offset - d.decodedTo > d.resetInterval) {
    // libmspack would decompress forward from where it stands; a fresh
    // decompressor starts from the nearest reset point instead.
    mschm_decompressor* fresh = mspack_create_chm_decompressor(&d.sys.base);
    if (fresh) {
      mspack_destroy_chm_decompressor(d.chmd);
      d.chmd = fresh;
    }
  }
  d.sys.out = &data;
  const int err = d.chmd->extract(d.chmd, f, ":memory:");
  d.sys.out = nullptr;
  if (compressed) d.decodedTo = err == MSPACK_ERR_OK ? f->offset + f->length : -1;
  if ((err != MSPACK_ERR_OK || static_cast<std::int64_t>(data.size()) != f->length) &&
      !d.truncated.empty())
    throw ChmError(ErrorKind::DamagedBook, CannotMessage("read", d.path, d.truncated), d.path, f->filename);
  if (err != MSPACK_ERR_OK || static_cast<std::int64_t>(data.size()) != f->length)
    ThrowMspack("read", d.path, err != MSPACK_ERR_OK ? err : MSPACK_ERR_DATAFORMAT, f->filename);
  return data;
}

std::vector<std::string> ChmArchive::Names() const {
  std::vector<std::string> names;
  for (mschmd_file* f = impl_->header->files; f; f = f->next)
    if (f->filename && f->filename[0] == '/' && f->filename[1] != '#' && f->filename[1] != '$')
      names.emplace_back(f->filename);
  return names;
}

std::string ChmCache::Key(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(path, ec);
  if (ec) return path;
  auto canon = std::filesystem::weakly_canonical(p, ec);
  return (ec ? p.lexically_normal() : canon).string();
}

ChmCache::ChmCache(std::size_t capacity) : capacity_(std::max<std::size_t>(1, capacity)) {}

std::size_t ChmCache::Size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::shared_ptr<ChmArchive> ChmCache::Get(const std::string& path) {
  const std::string key = Key(path);
  struct stat st {};
  const bool exists = ::stat(key.c_str(), &st) == 0;
  const std::int64_t size = st.st_size;
  const std::int64_t mtime =
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  // The open entry for key if it is of this very file; nullptr otherwise.
  // Called with mutex_ held.
  const auto kept = [&]() -> std::shared_ptr<ChmArchive> {
    auto it = entries_.find(key);
    if (it == entries_.end() || it->second.size != size || it->second.mtime != mtime) return nullptr;
    it->second.lastUse = ++clock_;
    auto archive = it->second.archive;  // held, so Trim keeps it
    Trim();
    return archive;
  };
  {
    std::lock_guard lock(mutex_);
    if (!exists) {
      entries_.erase(key);
      ThrowMissing(path, ENOENT);
    }
    if (auto archive = kept()) return archive;
  }
  // Opened without the lock: a book on a slow disk or share, or one whose
  // directory takes long to check, must not hold up reads of other books.
  auto archive = ChmArchive::Open(key);
  std::lock_guard lock(mutex_);
  if (auto first = kept()) return first;  // another thread opened it meanwhile
  entries_[key] = Entry{archive, size, mtime, ++clock_};
  Trim();
  return archive;
}

void ChmCache::Trim() {
  while (entries_.size() > capacity_) {
    // use_count 1: only the cache holds it. Copies are made only under our
    // lock, so such a count cannot rise while we look; a reader dropping
    // its copy meanwhile only makes us keep a book one round longer.
    auto oldest = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->second.archive.use_count() == 1 &&
          (oldest == entries_.end() || it->second.lastUse < oldest->second.lastUse))
        oldest = it;
    }
    if (oldest == entries_.end()) return;
    entries_.erase(oldest);
  }
}

const char* CodePageForLanguage(std::uint32_t lcid) {
  switch (lcid & 0x3ff) {  // primary language
    case 0x02: case 0x19: case 0x22: case 0x23: case 0x2f: case 0x3f: case 0x40: case 0x43:
    case 0x44: case 0x50:
      return "windows-1251";  // bg ru uk be mk kk ky uz tt mn
    case 0x05: case 0x0e: case 0x15: case 0x18: case 0x1b: case 0x1c: case 0x24:
      return "windows-1250";  // cs hu pl ro sk sq sl
    case 0x1a:  // hr/sr/bs share one primary id: Serbian Cyrillic sublanguages use 1251
      return (lcid == 0x0c1a || lcid == 0x1c1a || lcid == 0x201a) ? "windows-1251" : "windows-1250";
    case 0x08: return "windows-1253";
    case 0x1f: case 0x2c: return "windows-1254";
    case 0x0d: return "windows-1255";
    case 0x01: case 0x20: case 0x29: return "windows-1256";
    case 0x25: case 0x26: case 0x27: return "windows-1257";
    case 0x2a: return "windows-1258";
    case 0x1e: return "windows-874";
    case 0x11: return "shift_jis";
    case 0x12: return "euc-kr";
    case 0x04:
      return (lcid == 0x0404 || lcid == 0x0c04 || lcid == 0x1404) ? "big5" : "gbk";
    case 0x03: case 0x06: case 0x07: case 0x09: case 0x0a: case 0x0b: case 0x0c: case 0x0f:
    case 0x10: case 0x13: case 0x14: case 0x16: case 0x1d: case 0x21: case 0x2d: case 0x36:
    case 0x38: case 0x3e: case 0x41:
      return "windows-1252";  // ca da de en es fi fr is it nl no pt sv id eu af fo ms sw
    default:
      return "windows-1251";
  }
}

std::string MimeTypeForName(std::string_view name) {
  const auto slash = name.find_last_of('/');
  const auto dot = name.find_last_of('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  const std::string ext = LowerAscii(name.substr(dot + 1));
  static const std::pair<const char*, const char*> kTypes[] = {
      {"htm", "text/html"},        {"html", "text/html"},       {"xhtml", "application/xhtml+xml"},
      {"css", "text/css"},         {"js", "text/javascript"},   {"png", "image/png"},
      {"jpg", "image/jpeg"},       {"jpeg", "image/jpeg"},      {"jpe", "image/jpeg"},
      {"gif", "image/gif"},        {"bmp", "image/bmp"},        {"ico", "image/x-icon"},
      {"svg", "image/svg+xml"},    {"webp", "image/webp"},      {"txt", "text/plain"},
      {"xml", "text/xml"},         {"json", "application/json"},
      {"woff", "font/woff"},       {"woff2", "font/woff2"},     {"ttf", "font/ttf"},
  };
  for (const auto& [e, type] : kTypes)
    if (ext == e) return type;
  return "application/octet-stream";
}

}  // namespace tv
