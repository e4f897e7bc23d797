#include "ChmArchive.h"

#include "BookInfo.h"

#include <mspack.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace tv {
namespace {

// Refuse to decompress a single file larger than this: a damaged directory
// can claim any length.
constexpr std::int64_t kMaxFileLength = 256LL * 1024 * 1024;

constexpr unsigned char kItsfGuid1[16] = {0x10, 0xfd, 0x01, 0x7c, 0xaa, 0x7b, 0xd0, 0x11,
                                          0x9e, 0x0c, 0x00, 0xa0, 0xc9, 0x22, 0xe6, 0xec};
constexpr unsigned char kItsfGuid2[16] = {0x11, 0xfd, 0x01, 0x7c, 0xaa, 0x7b, 0xd0, 0x11,
                                          0x9e, 0x0c, 0x00, 0xa0, 0xc9, 0x22, 0xe6, 0xec};
constexpr off_t kGuid2Offset = 0x28;

// A libmspack file: either a CHM on disk (read only) or the memory buffer an
// extraction writes into.
struct Handle {
  std::FILE* file = nullptr;
  std::string* out = nullptr;
  bool mendGuid = false;
};

// Our mspack_system; libmspack hands the pointer back to every callback.
struct System {
  mspack_system base{};
  std::string* out = nullptr;  // the buffer the next write-mode open fills
};

mspack_file* SysOpen(mspack_system* self, const char* filename, int mode) {
  auto* sys = reinterpret_cast<System*>(self);
  if (mode == MSPACK_SYS_OPEN_WRITE) {
    if (!sys->out) return nullptr;
    auto* h = new Handle;
    h->out = sys->out;
    return reinterpret_cast<mspack_file*>(h);
  }
  if (mode != MSPACK_SYS_OPEN_READ) return nullptr;
  std::FILE* f = std::fopen(filename, "rb");
  if (!f) return nullptr;
  auto* h = new Handle;
  h->file = f;
  unsigned char head[kGuid2Offset + 16];
  if (std::fread(head, 1, sizeof head, f) == sizeof head && std::memcmp(head, "ITSF", 4) == 0 &&
      std::memcmp(head + kGuid2Offset, kItsfGuid1, 16) == 0)
    h->mendGuid = true;
  std::rewind(f);
  return reinterpret_cast<mspack_file*>(h);
}

void SysClose(mspack_file* file) {
  auto* h = reinterpret_cast<Handle*>(file);
  if (!h) return;
  if (h->file) std::fclose(h->file);
  delete h;
}

int SysRead(mspack_file* file, void* buffer, int bytes) {
  auto* h = reinterpret_cast<Handle*>(file);
  if (!h || !h->file || bytes < 0) return -1;
  const off_t start = ftello(h->file);
  const std::size_t got = std::fread(buffer, 1, static_cast<std::size_t>(bytes), h->file);
  if (got == 0 && std::ferror(h->file)) return -1;
  if (h->mendGuid && start >= 0) {
    // Replace the overlap of [start, start+got) with the second GUID.
    const off_t lo = std::max<off_t>(start, kGuid2Offset);
    const off_t hi = std::min<off_t>(start + static_cast<off_t>(got), kGuid2Offset + 16);
    for (off_t i = lo; i < hi; ++i)
      static_cast<unsigned char*>(buffer)[i - start] = kItsfGuid2[i - kGuid2Offset];
  }
  return static_cast<int>(got);
}

int SysWrite(mspack_file* file, void* buffer, int bytes) {
  auto* h = reinterpret_cast<Handle*>(file);
  if (!h || !h->out || bytes < 0) return -1;
  if (static_cast<std::int64_t>(h->out->size()) + bytes > kMaxFileLength) return -1;
  h->out->append(static_cast<const char*>(buffer), static_cast<std::size_t>(bytes));
  return bytes;
}

int SysSeek(mspack_file* file, off_t offset, int mode) {
  auto* h = reinterpret_cast<Handle*>(file);
  if (!h || !h->file) return -1;
  const int whence = mode == MSPACK_SYS_SEEK_START ? SEEK_SET
                     : mode == MSPACK_SYS_SEEK_CUR ? SEEK_CUR
                                                   : SEEK_END;
  return fseeko(h->file, offset, whence) == 0 ? 0 : -1;
}

off_t SysTell(mspack_file* file) {
  auto* h = reinterpret_cast<Handle*>(file);
  if (!h) return -1;
  if (h->out) return static_cast<off_t>(h->out->size());
  return ftello(h->file);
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

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xc0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xe0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  }
}

char32_t FoldChar(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c == '\\') return '/';
  if (c >= 0xc0 && c <= 0xde && c != 0xd7) return c + 32;      // Latin-1
  if (c >= 0x410 && c <= 0x42f) return c + 32;                  // А..Я
  if (c >= 0x400 && c <= 0x40f) return c + 80;                  // Ѐ..Џ
  return c;
}

std::string Lower(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

}  // namespace

std::string FoldChmName(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 1);
  if (name.empty() || (name[0] != '/' && name[0] != '\\')) out += '/';
  for (std::size_t i = 0; i < name.size();) {
    const auto b = static_cast<unsigned char>(name[i]);
    char32_t c = b;
    int extra = 0;
    if (b >= 0xf0 && b < 0xf8) c = b & 0x07, extra = 3;
    else if (b >= 0xe0) c = b & 0x0f, extra = 2;
    else if (b >= 0xc0) c = b & 0x1f, extra = 1;
    if (b >= 0x80 && extra == 0) {  // stray continuation byte: keep as it is
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    if (extra > 0 && i + static_cast<std::size_t>(extra) >= name.size()) {
      out.append(name.substr(i));  // truncated sequence
      break;
    }
    for (int k = 1; k <= extra; ++k) c = (c << 6) | (static_cast<unsigned char>(name[i + k]) & 0x3f);
    AppendUtf8(out, FoldChar(c));
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
}

struct ChmArchive::Impl {
  std::string path;
  System sys;
  mschm_decompressor* chmd = nullptr;
  mschmd_header* header = nullptr;
  std::unordered_map<std::string, mschmd_file*> byName;
  std::uint32_t language = 0;
  mutable std::mutex mutex;

  ~Impl() {
    if (chmd) {
      if (header) chmd->close(chmd, header);
      mspack_destroy_chm_decompressor(chmd);
    }
  }
};

ChmArchive::ChmArchive(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ChmArchive::~ChmArchive() = default;

std::shared_ptr<ChmArchive> ChmArchive::Open(const std::string& path) {
  int selftest = 0;
  MSPACK_SYS_SELFTEST(selftest);
  if (selftest != MSPACK_ERR_OK) throw ChmError("libmspack self-test failed");

  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw ChmError("file not found: " + path);
  if (!S_ISREG(st.st_mode)) throw ChmError("not a file: " + path);

  auto impl = std::make_unique<Impl>();
  impl->path = path;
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
  if (!impl->chmd) throw ChmError("cannot create a CHM decompressor");
  // libmspack keeps this pointer and reopens the file by it on every
  // extraction, so it must be the archive's own copy.
  impl->header = impl->chmd->open(impl->chmd, impl->path.c_str());
  if (!impl->header)
    throw ChmError(path + ": " + MspackErrorText(impl->chmd->last_error(impl->chmd)));
  for (mschmd_file* f = impl->header->files; f; f = f->next) {
    if (!f->filename) continue;
    impl->byName.emplace(FoldChmName(f->filename), f);  // first of equal names wins
  }
  impl->language = impl->header->language;
  std::shared_ptr<ChmArchive> archive(new ChmArchive(std::move(impl)));
  if (const std::uint32_t own = ReadBookInfo(*archive).lcid) archive->impl_->language = own;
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
  if (f->length < 0 || f->length > kMaxFileLength)
    throw ChmError(impl_->path + ": " + f->filename + ": damaged data");
  std::string data;
  if (f->length == 0) return data;
  data.reserve(static_cast<std::size_t>(f->length));
  std::lock_guard lock(impl_->mutex);
  impl_->sys.out = &data;
  const int err = impl_->chmd->extract(impl_->chmd, f, ":memory:");
  impl_->sys.out = nullptr;
  if (err != MSPACK_ERR_OK || static_cast<std::int64_t>(data.size()) != f->length)
    throw ChmError(impl_->path + ": " + f->filename + ": " +
                   MspackErrorText(err != MSPACK_ERR_OK ? err : MSPACK_ERR_DATAFORMAT));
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

std::shared_ptr<ChmArchive> ChmCache::Get(const std::string& path) {
  const std::string key = Key(path);
  struct stat st {};
  const bool exists = ::stat(key.c_str(), &st) == 0;
  std::lock_guard lock(mutex_);
  if (!exists) {
    entries_.erase(key);
    throw ChmError("file not found: " + path);
  }
  const std::int64_t mtime =
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  auto it = entries_.find(key);
  if (it != entries_.end() && it->second.size == st.st_size && it->second.mtime == mtime)
    return it->second.archive;
  entries_.erase(key);
  auto archive = ChmArchive::Open(key);
  entries_[key] = Entry{archive, static_cast<std::int64_t>(st.st_size), mtime};
  return archive;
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
  const std::string ext = Lower(name.substr(dot + 1));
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

bool DeclaresCharset(std::string_view html) {
  if (html.size() >= 3 && html.substr(0, 3) == "\xEF\xBB\xBF") return true;
  if (html.size() >= 2 && (html.substr(0, 2) == "\xFF\xFE" || html.substr(0, 2) == "\xFE\xFF"))
    return true;
  // Browsers look for the declaration in the first 1024 bytes; be a little
  // more generous, and only inside <meta> tags.
  const std::string head = Lower(html.substr(0, 4096));
  for (std::size_t pos = head.find("<meta"); pos != std::string::npos;
       pos = head.find("<meta", pos + 5)) {
    const std::size_t end = head.find('>', pos);
    const std::string_view tag = std::string_view(head).substr(
        pos, end == std::string::npos ? std::string::npos : end - pos);
    if (tag.find("charset") != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace tv
