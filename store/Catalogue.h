#pragma once
// Catalogue files: compound files (CFB, versions 3 and 4) holding the
// streams "Version", "Index" and "Tree" as Windows-1251 text.
//
// Reading: Catalogue::Open takes an exclusive lock on the file (flock on
// an open descriptor, so a second opener in this or another process fails)
// and holds it until Close or destruction. Open reads the file through that
// descriptor as streams are asked for (nothing else must outlive the
// Catalogue); OpenBytes reads the same format from bytes in memory it owns,
// so tests can feed any bytes, a corrupted byte included. Stream names
// compare case-insensitively. Every failure is a StoreError naming the file
// and, where it applies, the stream.
//
// Writing: CatalogueWriter builds a new compound file holding exactly the
// streams written, in that order, and Commit() replaces the target
// atomically (temporary file in the same folder, flush, fsync, rename).
// Until Commit succeeds the old file is untouched; a writer destroyed
// without Commit leaves nothing behind.
//
// A Catalogue or CatalogueWriter is used from one thread at a time.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tv {

class TextList;

struct StreamInfo {
  std::string name;
  std::uint64_t size = 0;
};

// Stream names compare without regard to ASCII case, as in the file.
bool SameStreamName(std::string_view a, std::string_view b);

class Catalogue final {
 public:
  // Locks the file at path and reads its directory. Throws StoreError
  // (MissingFile, NotCompound, DamagedFile, Locked). The header is checked
  // before the compound-file library reads anything.
  static std::unique_ptr<Catalogue> Open(const std::string& path);
  // A catalogue over bytes in memory; displayName is used in messages.
  static std::unique_ptr<Catalogue> OpenBytes(std::string bytes, const std::string& displayName);

  ~Catalogue();
  Catalogue(const Catalogue&) = delete;
  Catalogue& operator=(const Catalogue&) = delete;

  const std::string& path() const noexcept;
  std::vector<StreamInfo> Streams() const;  // root streams, directory order
  bool HasStream(std::string_view name) const;
  // Throws MissingStream, DamagedStream, TooLarge.
  std::string ReadStream(std::string_view name) const;
  // ReadStream then list.Load.
  void ReadInto(std::string_view name, TextList& list) const;
  // Releases the file and its lock; later calls do nothing.
  void Close();
  bool IsOpen() const noexcept;

 private:
  struct Impl;
  explicit Catalogue(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Where a written catalogue goes. The default sink writes a temporary file
// beside the target and renames it over the target on Finish. Tests and
// fault injection can supply their own.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void Write(std::string_view bytes) = 0;  // throws StoreError(WriteFailed)
  virtual void Finish() = 0;                       // flush, sync, publish
};

// The default sink: creates "path.partial-XXXXXX" beside path at once
// (throws StoreError(WriteFailed) if it cannot) and holds a lock on it until
// it is renamed; removes it if destroyed before Finish. Before that it
// removes the files so named that no writer holds: those of writers that
// died. Finish syncs it, gives it the old file's permissions, renames it
// over path (through a symbolic link, not over it) and syncs the folder; it
// throws StoreError(Locked) while another opener holds the old file, and
// WriteFailed on any other failure, leaving the old file as it was.
std::unique_ptr<ByteSink> MakeFileSink(const std::string& path);

class CatalogueWriter final {
 public:
  enum class Version { V3 = 3, V4 = 4 };  // 512- or 4096-byte sectors

  // Throws StoreError(WriteFailed) if the folder cannot take the file.
  explicit CatalogueWriter(const std::string& path, Version version = Version::V3);
  CatalogueWriter(std::unique_ptr<ByteSink> sink, const std::string& displayName,
                  Version version = Version::V3);
  ~CatalogueWriter();  // without Commit: discards everything
  CatalogueWriter(const CatalogueWriter&) = delete;
  CatalogueWriter& operator=(const CatalogueWriter&) = delete;

  // One stream at a time, in the order given. Throws WriteFailed (bad or
  // repeated name, a failing write) or TooLarge (2 GiB or more).
  void WriteStream(std::string_view name, std::string_view bytes);
  void WriteStream(std::string_view name, const TextList& list);  // list.SaveText()
  // Finishes the compound file and hands it to the sink. After a failure
  // (or a Commit) every further call throws WriteFailed.
  void Commit();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tv
