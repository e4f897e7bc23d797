#include "Catalogue.h"

#include <gsf/gsf.h>
#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-input-stdio.h>
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-memory.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "Ascii.h"
#include "ByteOrder.h"
#include "LibraryLog.h"
#include "StoreError.h"
#include "TextList.h"

namespace tv {
namespace {

// Streams are addressed with 32-bit signed sizes by the readers of these
// files, so anything from 2 GiB up is refused rather than truncated.
constexpr std::uint64_t kMaxStreamSize = 0x80000000ull;
constexpr std::size_t kChunk = 1u << 20;
constexpr std::size_t kCfbHeaderSize = 512;
constexpr std::size_t kMaxNameUnits = 31;  // UTF-16 units, terminator excluded

// The compound-file header, checked before libgsf sees the file: libgsf
// trusts some fields (a 64-byte sector makes it read past its buffers).
constexpr unsigned char kCfbSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFEu;
constexpr std::uint32_t kFreeSector = 0xFFFFFFFFu;

enum class Header { NotCompound, Damaged, Sound };

// Not ours unless the signature is there; with it, a header whose fields
// cannot describe a file of this size is a damaged catalogue.
Header CheckHeader(const unsigned char* h, std::uint64_t fileSize) {
  if (std::memcmp(h, kCfbSignature, sizeof kCfbSignature) != 0) return Header::NotCompound;
  const std::uint32_t major = Le16(h + 26), byteOrder = Le16(h + 28);
  const std::uint32_t sectorShift = Le16(h + 30), miniShift = Le16(h + 32);
  if (byteOrder != 0xFFFE || (major != 3 && major != 4)) return Header::Damaged;
  if ((sectorShift != 9 && sectorShift != 12) || miniShift != 6) return Header::Damaged;
  const std::uint64_t sector = std::uint64_t{1} << sectorShift;
  // The sectors after the header (which takes one whole sector), the last
  // one possibly short.
  const std::uint64_t sectors = fileSize > sector ? (fileSize - sector + sector - 1) / sector : 0;
  const std::uint32_t dirSectors = Le32(h + 40), fatSectors = Le32(h + 44);
  const std::uint32_t firstDir = Le32(h + 48), firstMiniFat = Le32(h + 60);
  const std::uint32_t miniFatSectors = Le32(h + 64), firstDifat = Le32(h + 68);
  const std::uint32_t difatSectors = Le32(h + 72);
  if (fatSectors == 0 || fatSectors > sectors || dirSectors > sectors || miniFatSectors > sectors ||
      difatSectors > sectors)
    return Header::Damaged;
  if (firstDir >= sectors) return Header::Damaged;
  auto chainStart = [&](std::uint32_t at, std::uint32_t count) {
    return count == 0 ? (at == kEndOfChain || at == kFreeSector || at < sectors) : at < sectors;
  };
  if (!chainStart(firstMiniFat, miniFatSectors) || !chainStart(firstDifat, difatSectors))
    return Header::Damaged;
  // Every FAT sector the header itself lists lies in the file.
  for (std::uint32_t i = 0; i < std::min<std::uint32_t>(fatSectors, 109); ++i)
    if (Le32(h + 76 + 4 * i) >= sectors) return Header::Damaged;
  return Header::Sound;
}

void InitGsf() {
  static std::once_flag once;
  std::call_once(once, [] {
    // libgsf reports damaged input on the GLib log too; the StoreError the
    // caller gets says the same in words a user can act on. Programs route
    // the log themselves first; a store used without that (tests) is kept
    // just as quiet.
    RouteGLibLog(LogProgramName());
    gsf_init();
  });
}

[[noreturn]] void ThrowWrite(const std::string& name, std::string_view why, int err = 0) {
  throw StoreError(StoreError::Kind::WriteFailed, CannotMessage("write", name, why), name, {}, err);
}

[[noreturn]] void ThrowWriteErrno(const std::string& name, int err) {
  ThrowWrite(name, SystemErrorText(err), err);
}

[[noreturn]] void ThrowLocked(const std::string& verb, const std::string& name) {
  throw StoreError(StoreError::Kind::Locked, CannotMessage(verb, name, "locked by another program"), name);
}

// Opening or reading the file itself failed.
[[noreturn]] void ThrowFileErrno(std::string_view verb, const std::string& path, int err) {
  throw StoreError(StoreError::Kind::MissingFile, CannotMessage(verb, path, SystemErrorText(err)), path, {},
                   err);
}

struct GObjectUnref {
  void operator()(void* p) const noexcept {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

struct Entry {
  std::string name;
  int index = -1;
  std::uint64_t size = 0;
  bool damaged = false;  // the directory named it, but its data cannot be reached
};

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& o) noexcept : fd_(o.Release()) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      Reset();
      fd_ = o.Release();
    }
    return *this;
  }
  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  int Release() noexcept {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  int Reset() noexcept {
    int rc = 0;
    if (fd_ >= 0) rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_ = -1;
};

bool WriteAll(int fd, std::string_view bytes, int* err) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), std::min(bytes.size(), std::size_t{1} << 30));
    if (n < 0) {
      if (errno == EINTR) continue;
      *err = errno;
      return false;
    }
    if (n == 0) {
      *err = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string FolderOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The temporary file beside the target: the target's name, this, and six
// characters mkstemp picks. Only files named so are ever removed as stale.
constexpr std::string_view kTempInfix = ".partial-";
constexpr std::size_t kTempRandom = 6;

std::string BaseNameOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsOurTempName(std::string_view name, std::string_view prefix) {
  if (name.size() != prefix.size() + kTempRandom || !name.starts_with(prefix)) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

struct DirClose {
  void operator()(DIR* d) const noexcept { ::closedir(d); }
};

// A writer holds a lock on its temporary file from creation to rename, so
// one whose lock can be taken was left by a writer that died (SIGKILL, a
// file size limit, a power cut). Such files of this target are removed;
// anything else is left alone, and failures here are no reason to stop.
void RemoveStaleTemps(const std::string& target) {
  const std::unique_ptr<DIR, DirClose> dir(::opendir(FolderOf(target).c_str()));
  if (!dir) return;
  const int dirFd = ::dirfd(dir.get());
  const std::string prefix = BaseNameOf(target) + std::string(kTempInfix);
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name(entry->d_name);
    if (!IsOurTempName(name, prefix)) continue;
    const Fd fd(::openat(dirFd, entry->d_name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat held{}, named{};
    if (!fd || ::fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode)) continue;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;  // a live writer's
    // Still the file that name leads to (not replaced since it was opened).
    if (::fstatat(dirFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        named.st_dev != held.st_dev || named.st_ino != held.st_ino)
      continue;
    (void)::unlinkat(dirFd, entry->d_name, 0);
  }
}

// The temporary-file-and-rename sink. The temporary file is created at
// once, so a folder that cannot take the file fails before any work.
class FileSinkImpl final : public ByteSink {
 public:
  explicit FileSinkImpl(const std::string& path) : shown_(path), target_(path) {
    // A link is replaced through, not over: the file the user sees changes.
    struct stat st{};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      if (char* real = ::realpath(path.c_str(), nullptr)) {
        target_ = real;
        std::free(real);
      }
    }
    RemoveStaleTemps(target_);
    // Locked at once and kept locked until renamed. A sweep by another
    // writer may take the lock first and remove the file between the two
    // steps; then a new one is made.
    for (;;) {
      std::string tmpl = target_ + std::string(kTempInfix) + std::string(kTempRandom, 'X');
      int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
      if (fd < 0) {
        const int err = errno;
        ThrowWriteErrno(shown_, err == ENOENT ? ENOTDIR : err);
      }
      Fd file(fd);
      struct stat own{};
      int rc = 0;
      do rc = ::flock(file.get(), LOCK_EX);
      while (rc != 0 && errno == EINTR);
      if (rc == 0 && ::fstat(file.get(), &own) == 0 && own.st_nlink == 0) continue;
      fd_ = std::move(file);
      temp_ = tmpl;
      break;
    }
  }

  ~FileSinkImpl() override { Discard(); }

  void Write(std::string_view bytes) override {
    if (temp_.empty() || !fd_) ThrowWrite(shown_, "the file is already finished");
    int err = 0;
    if (!WriteAll(fd_.get(), bytes, &err)) Fail(err);
  }

  void Finish() override {
    if (temp_.empty() || !fd_) ThrowWrite(shown_, "the file is already finished");
    // The new file takes the old one's permissions, or the usual ones for a
    // new file (mkstemp makes it private).
    struct stat st{};
    mode_t mode;
    if (::stat(target_.c_str(), &st) == 0) {
      mode = st.st_mode & 07777;
    } else {
      mode_t mask = ::umask(0);
      ::umask(mask);
      mode = 0666 & ~mask;
    }
    if (::fchmod(fd_.get(), mode) != 0) Fail(errno);
    if (::fsync(fd_.get()) != 0) Fail(errno);

    // Another program holding the old file keeps it: do not pull it away.
    Fd old(::open(target_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (old && ::flock(old.get(), LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      Discard();
      if (err == EWOULDBLOCK)
        ThrowLocked("write", shown_);
      ThrowWriteErrno(shown_, err);
    }
    if (::rename(temp_.c_str(), target_.c_str()) != 0) Fail(errno);
    temp_.clear();
    // The lock kept stale-file sweeps off the temporary file until now; the
    // data is synced, so closing cannot lose it.
    fd_.Reset();
    // Not every file system syncs folders; the rename itself has happened.
    Fd dir(::open(FolderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) (void)::fsync(dir.get());
  }

 private:
  [[noreturn]] void Fail(int err) {
    Discard();
    ThrowWriteErrno(shown_, err);
  }

  void Discard() noexcept {
    fd_.Reset();
    if (!temp_.empty()) {
      ::unlink(temp_.c_str());
      temp_.clear();
    }
  }

  std::string shown_;   // the name as given, for messages
  std::string target_;  // the file replaced
  std::string temp_;
  Fd fd_;
};

}  // namespace

// Compound-file names compare without regard to case; ASCII is enough for
// the names this program uses and never folds bytes of other scripts wrongly.
bool SameStreamName(std::string_view a, std::string_view b) { return EqualNoCase(a, b); }

// ---------------------------------------------------------------- reading

struct Catalogue::Impl {
  std::string path;
  std::string bytes;  // OpenBytes' file, read by the gsf input in place; empty for Open's
  Fd lock;
  GPtr<GsfInput> source;
  GPtr<GsfInfile> root;
  std::vector<Entry> streams;

  ~Impl() {
    // The children were released as they were read; drop the tree before
    // the bytes it reads from.
    root.reset();
    source.reset();
  }

  const Entry* Find(std::string_view name) const {
    for (const Entry& e : streams)
      if (SameStreamName(e.name, name)) return &e;
    return nullptr;
  }

  [[noreturn]] void ThrowNotCompound() const {
    throw StoreError(StoreError::Kind::NotCompound,
                     CannotMessage("open", path, "not a catalogue file (not a compound file)"), path);
  }
  [[noreturn]] void ThrowDamaged() const {
    throw StoreError(StoreError::Kind::DamagedFile,
                     CannotMessage("open", path, "damaged (a compound file that cannot be read)"), path);
  }
  void CheckHeaderOf(const unsigned char* header, std::uint64_t size) const {
    switch (CheckHeader(header, size)) {
      case Header::NotCompound: ThrowNotCompound();
      case Header::Damaged: ThrowDamaged();
      case Header::Sound: break;
    }
  }

  // Reads from bytes in memory.
  void Parse() {
    if (bytes.size() < kCfbHeaderSize) ThrowNotCompound();
    CheckHeaderOf(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    source.reset(gsf_input_memory_new(reinterpret_cast<const guint8*>(bytes.data()),
                                      static_cast<gsf_off_t>(bytes.size()), FALSE));
    if (!source) throw std::bad_alloc();
    ParseSource();
  }

  // Reads from the locked file itself, on demand: a catalogue held open for
  // a whole run then costs no copy of the file in memory.
  void ParseFile(int fd, std::uint64_t size) {
    if (size < kCfbHeaderSize) ThrowNotCompound();
    unsigned char header[kCfbHeaderSize];
    ssize_t got = 0;
    do got = ::pread(fd, header, sizeof header, 0);
    while (got < 0 && errno == EINTR);
    if (got < 0)
      ThrowFileErrno("read", path, errno);
    if (static_cast<std::size_t>(got) < sizeof header) ThrowNotCompound();
    CheckHeaderOf(header, size);
    // A duplicate shares the open file description, so the lock stays ours;
    // gsf closes the duplicate, the lock's descriptor stays with us.
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
      ThrowFileErrno("read", path, errno);
    FILE* file = ::fdopen(copy, "rb");
    if (!file) {
      ::close(copy);
      ThrowFileErrno("read", path, errno);
    }
    source.reset(gsf_input_stdio_new_FILE(path.c_str(), file, FALSE));
    if (!source) {
      std::fclose(file);
      throw std::bad_alloc();
    }
    ParseSource();
  }

  void ParseSource() {
    GError* err = nullptr;
    root.reset(gsf_infile_msole_new(source.get(), &err));
    if (err) g_error_free(err);
    // The header was sound, so this is a compound file that is damaged.
    if (!root) ThrowDamaged();

    const int n = gsf_infile_num_children(root.get());
    for (int i = 0; i < n; ++i) {
      const char* name = gsf_infile_name_by_index(root.get(), i);
      if (!name) continue;
      Entry e;
      e.name = name;
      e.index = i;
      GPtr<GsfInput> child(gsf_infile_child_by_index(root.get(), i));
      if (!child) {
        e.damaged = true;
      } else {
        // Storages inside the catalogue are not ours to read.
        if (GSF_IS_INFILE(child.get()) && gsf_infile_num_children(GSF_INFILE(child.get())) >= 0)
          continue;
        gsf_off_t size = gsf_input_size(child.get());
        if (size < 0) e.damaged = true;
        else e.size = static_cast<std::uint64_t>(size);
      }
      streams.push_back(std::move(e));
    }
  }
};

Catalogue::Catalogue(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Catalogue::~Catalogue() = default;

std::unique_ptr<Catalogue> Catalogue::Open(const std::string& path) {
  InitGsf();
  auto impl = std::make_unique<Impl>();
  impl->path = path;

  // Non-blocking so that a FIFO in the catalogue's place cannot hang the open.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) ThrowFileErrno("open", path, errno);
  impl->lock = Fd(fd);
  struct stat st{};
  if (::fstat(fd, &st) != 0) ThrowFileErrno("open", path, errno);
  if (S_ISDIR(st.st_mode)) ThrowFileErrno("open", path, EISDIR);
  if (!S_ISREG(st.st_mode))
    throw StoreError(StoreError::Kind::MissingFile, CannotMessage("open", path, "not a regular file"), path);
  // flock belongs to this open file description, so a second Open in this
  // process is refused just like one from another process.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK)
      ThrowLocked("open", path);
    ThrowFileErrno("open", path, errno);
  }

  impl->ParseFile(fd, static_cast<std::uint64_t>(st.st_size));
  return std::unique_ptr<Catalogue>(new Catalogue(std::move(impl)));
}

std::unique_ptr<Catalogue> Catalogue::OpenBytes(std::string bytes, const std::string& displayName) {
  InitGsf();
  auto impl = std::make_unique<Impl>();
  impl->path = displayName;
  impl->bytes = std::move(bytes);
  impl->Parse();
  return std::unique_ptr<Catalogue>(new Catalogue(std::move(impl)));
}

const std::string& Catalogue::path() const noexcept { return impl_->path; }

std::vector<StreamInfo> Catalogue::Streams() const {
  std::vector<StreamInfo> out;
  if (!impl_->root) return out;
  out.reserve(impl_->streams.size());
  for (const Entry& e : impl_->streams) out.push_back({e.name, e.size});
  return out;
}

bool Catalogue::HasStream(std::string_view name) const {
  return impl_->root && impl_->Find(name) != nullptr;
}

std::string Catalogue::ReadStream(std::string_view name) const {
  const Impl& im = *impl_;
  if (!im.root)
    throw StoreError(StoreError::Kind::MissingFile, CannotMessage("read", im.path, "the catalogue is closed"),
                     im.path);
  const Entry* e = im.Find(name);
  if (!e)
    throw StoreError(StoreError::Kind::MissingStream,
                     CannotMessage("read", im.path, "no stream " + Quoted(name)), im.path, std::string(name));
  auto damaged = [&] {
    return StoreError(StoreError::Kind::DamagedStream,
                      CannotMessage("read", im.path, "stream " + Quoted(name) + " is damaged"), im.path,
                      std::string(name));
  };
  if (e->damaged) throw damaged();
  if (e->size >= kMaxStreamSize)
    throw StoreError(StoreError::Kind::TooLarge,
                     CannotMessage("read", im.path, "stream " + Quoted(name) + " is 2 GiB or larger"), im.path,
                     std::string(name));

  GPtr<GsfInput> child(gsf_infile_child_by_index(im.root.get(), e->index));
  if (!child) throw damaged();
  const gsf_off_t size = gsf_input_size(child.get());
  if (size < 0 || static_cast<std::uint64_t>(size) != e->size) throw damaged();

  std::string out(static_cast<std::size_t>(size), '\0');
  std::size_t done = 0;
  while (done < out.size()) {
    std::size_t n = std::min(kChunk, out.size() - done);
    // Reading zero bytes yields NULL too, which is why empty streams never get here.
    if (!gsf_input_read(child.get(), n, reinterpret_cast<guint8*>(out.data() + done)))
      throw damaged();
    done += n;
  }
  return out;
}

void Catalogue::ReadInto(std::string_view name, TextList& list) const { list.Load(ReadStream(name)); }

void Catalogue::Close() {
  if (!impl_->root && !impl_->lock) return;
  impl_->root.reset();
  impl_->source.reset();
  impl_->streams.clear();
  std::string().swap(impl_->bytes);
  impl_->lock.Reset();  // closing the descriptor drops the lock
}

bool Catalogue::IsOpen() const noexcept { return impl_->root != nullptr; }

// ---------------------------------------------------------------- writing

std::unique_ptr<ByteSink> MakeFileSink(const std::string& path) {
  return std::make_unique<FileSinkImpl>(path);
}

struct CatalogueWriter::Impl {
  std::string name;  // for messages
  std::unique_ptr<ByteSink> sink;
  GPtr<GsfOutput> memory;
  GPtr<GsfOutfile> root;
  std::vector<std::string> written;
  bool committed = false;
  bool failed = false;

  [[noreturn]] void Fail(std::string_view why) {
    failed = true;
    ThrowWrite(name, why);
  }

  void Start(Version version) {
    InitGsf();
    memory.reset(gsf_output_memory_new());
    if (!memory) throw std::bad_alloc();
    const guint big = version == Version::V4 ? 4096 : 512;
    root.reset(gsf_outfile_msole_new_full(memory.get(), big, 64));
    if (!root) Fail("cannot start a compound file");
  }

  void CheckUsable() {
    if (committed) ThrowWrite(name, "the catalogue is already written");
    if (failed) ThrowWrite(name, "an earlier write failed");
  }
};

CatalogueWriter::CatalogueWriter(const std::string& path, Version version)
    : CatalogueWriter(MakeFileSink(path), path, version) {}

CatalogueWriter::CatalogueWriter(std::unique_ptr<ByteSink> sink, const std::string& displayName,
                                 Version version)
    : impl_(std::make_unique<Impl>()) {
  impl_->name = displayName;
  impl_->sink = std::move(sink);
  if (!impl_->sink) ThrowWrite(displayName, "no destination");
  impl_->Start(version);
}

CatalogueWriter::~CatalogueWriter() {
  // Uncommitted: the compound file is dropped unfinished and the sink's
  // destructor removes whatever it had begun.
  impl_->root.reset();
  impl_->memory.reset();
  impl_->sink.reset();
}

void CatalogueWriter::WriteStream(std::string_view name, std::string_view bytes) {
  Impl& im = *impl_;
  im.CheckUsable();
  // Names are kept in UTF-16 units of at most 31; the separators are
  // reserved by the format.
  if (name.empty() || name.size() > kMaxNameUnits ||
      name.find_first_of("/\\:!") != std::string_view::npos)
    ThrowWrite(im.name, "invalid stream name " + Quoted(name));
  for (const std::string& w : im.written)
    if (SameStreamName(w, name)) ThrowWrite(im.name, "stream " + Quoted(name) + " written twice");
  if (bytes.size() >= kMaxStreamSize)
    throw StoreError(StoreError::Kind::TooLarge,
                     CannotMessage("write", im.name, "stream " + Quoted(name) + " is 2 GiB or larger"), im.name,
                     std::string(name));

  const std::string cname(name);
  GPtr<GsfOutput> child(gsf_outfile_new_child(im.root.get(), cname.c_str(), FALSE));
  if (!child) im.Fail("cannot create stream " + Quoted(name));
  const auto* data = reinterpret_cast<const guint8*>(bytes.data());
  for (std::size_t done = 0; done < bytes.size();) {
    std::size_t n = std::min(kChunk, bytes.size() - done);
    if (!gsf_output_write(child.get(), n, data + done))
      im.Fail("cannot write stream " + Quoted(name));
    done += n;
  }
  if (!gsf_output_close(child.get())) im.Fail("cannot finish stream " + Quoted(name));
  im.written.emplace_back(name);
}

void CatalogueWriter::WriteStream(std::string_view name, const TextList& list) {
  WriteStream(name, list.SaveText());
}

void CatalogueWriter::Commit() {
  Impl& im = *impl_;
  im.CheckUsable();
  if (!gsf_output_close(GSF_OUTPUT(im.root.get()))) im.Fail("cannot finish the compound file");
  if (!gsf_output_is_closed(im.memory.get()) && !gsf_output_close(im.memory.get()))
    im.Fail("cannot finish the compound file");
  const gsf_off_t size = gsf_output_size(im.memory.get());
  const guint8* data = gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(im.memory.get()));
  if (size < 0 || (size > 0 && !data)) im.Fail("cannot finish the compound file");
  std::string_view bytes(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
  try {
    im.sink->Write(bytes);
    im.sink->Finish();
  } catch (...) {
    im.failed = true;
    throw;
  }
  im.committed = true;
  im.root.reset();
  im.memory.reset();
}

}  // namespace tv
