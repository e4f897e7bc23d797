#include "AddBook.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "BookImport.h"
#include "ChmArchive.h"
#include "TextList.h"

namespace fs = std::filesystem;

namespace tv {
namespace {

bool SameContent(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  if (fs::file_size(a, ec) != fs::file_size(b, ec) || ec) return false;
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  if (!fa || !fb) return false;
  return std::equal(std::istreambuf_iterator<char>(fa), std::istreambuf_iterator<char>(),
                    std::istreambuf_iterator<char>(fb), std::istreambuf_iterator<char>());
}

[[noreturn]] void CopyFailed(const fs::path& target, int err) {
  const std::string name = target.filename().string();
  throw BookCopyError(ErrorKind::CopyFailed,
                      CannotMessage("copy", name, "to the working folder: " + SystemErrorText(err)), name, {},
                      err);
}

// Writes source into target through a temporary file in target's folder,
// published with link(), which never replaces a file that appeared
// meanwhile.
void CopyAtomically(const fs::path& source, const fs::path& target) {
  std::string temp = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) CopyFailed(target, errno);
  struct Cleanup {
    std::string path;
    ~Cleanup() { ::unlink(path.c_str()); }
  } cleanup{temp};
  std::ifstream in(source, std::ios::binary);
  if (!in) {
    ::close(fd);
    CopyFailed(target, errno);
  }
  char buffer[1 << 16];
  bool ok = true;
  while (ok && in) {
    in.read(buffer, sizeof buffer);
    for (std::streamsize done = 0, n = in.gcount(); ok && done < n;) {
      const ssize_t w = ::write(fd, buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      ok = w > 0;
      done += w > 0 ? w : 0;
    }
  }
  const int savedErrno = errno;
  ok = ok && !in.bad() && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok) CopyFailed(target, savedErrno != 0 ? savedErrno : EIO);
  if (::link(temp.c_str(), target.c_str()) != 0) CopyFailed(target, errno);
}

// Removes the book copied for an add that then failed.
struct CopyGuard {
  fs::path path;
  bool keep = false;
  ~CopyGuard() {
    std::error_code ec;
    if (!path.empty() && !keep) fs::remove(path, ec);
  }
};

struct TempFolder {
  fs::path path;
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "torvane-import-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
      const int err = errno;
      throw BookCopyError(ErrorKind::WriteFailed,
                          CannotMessage("create the temporary folder", pattern, SystemErrorText(err)), pattern,
                          std::string(), err);
    }
    path = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

}  // namespace

void AddBookToCatalogue(const std::string& mainPath, const std::string& bookPath,
                        const TextList& taken, const Collator& listCollator,
                        PackMergeOptions options) {
  ChmArchive::Open(bookPath);  // a damaged book stops here
  const fs::path folder = fs::absolute(mainPath).parent_path();
  const fs::path target = folder / fs::path(bookPath).filename();
  CopyGuard copied;
  std::error_code ec;
  if (!fs::exists(target, ec)) {
    CopyAtomically(bookPath, target);
    copied.path = target;
  } else if (!fs::equivalent(bookPath, target, ec) && !SameContent(bookPath, target)) {
    const std::string name = target.filename().string();
    throw BookCopyError(ErrorKind::Exists,
                        CannotMessage("copy", name, "the working folder already holds another file of that name"),
                        name);
  }

  ImportOptions import;
  import.books = {target.string()};
  import.baseDir = folder.string();
  import.taken = &taken;
  const ImportResult result = ImportBooks(import, listCollator);
  const TempFolder temp;
  const std::string pack = (temp.path / "pack.tvd").string();
  WritePack(result, pack, listCollator);
  MergePack(mainPath, pack, listCollator, std::move(options));
  copied.keep = true;
}

}  // namespace tv
