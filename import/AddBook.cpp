#include "AddBook.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <algorithm>
#include <memory>

#include "BookImport.h"
#include "Catalogue.h"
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

// Writes through inner, but fails while cancel is set, so a cancelled merge
// leaves the main catalogue as it was.
class CancellableSink final : public ByteSink {
 public:
  CancellableSink(std::unique_ptr<ByteSink> inner, const std::atomic<bool>* cancel)
      : inner_(std::move(inner)), cancel_(cancel) {}
  void Write(std::string_view bytes) override {
    Check();
    inner_->Write(bytes);
  }
  void Finish() override {
    Check();
    inner_->Finish();
  }

 private:
  void Check() const {
    if (cancel_ && cancel_->load()) throw ImportCancelled();
  }
  std::unique_ptr<ByteSink> inner_;
  const std::atomic<bool>* cancel_;
};

// Copies the book beside the main catalogue unless it, or an identical
// copy, is there already; the guard removes a copy made here.
void PlaceBook(const std::string& bookPath, const fs::path& folder, CopyGuard& copied,
               fs::path& target) {
  ChmArchive::Open(bookPath);  // a damaged book stops here
  target = folder / fs::path(bookPath).filename();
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
}

}  // namespace

std::unique_ptr<ByteSink> MakeCancellableSink(std::unique_ptr<ByteSink> inner,
                                              const std::atomic<bool>* cancel) {
  return std::make_unique<CancellableSink>(std::move(inner), cancel);
}

void AddBookToCatalogue(const std::string& mainPath, const std::string& bookPath,
                        const TextList& taken, const Collator& listCollator,
                        PackMergeOptions options) {
  const fs::path folder = fs::absolute(mainPath).parent_path();
  CopyGuard copied;
  fs::path target;
  PlaceBook(bookPath, folder, copied, target);

  ImportOptions import;
  import.books = {target.string()};
  import.baseDir = folder.string();
  import.taken = &taken;
  import.strict = true;
  const TempFolder temp;
  const std::string pack = (temp.path / "pack.tvd").string();
  ImportResult result = ImportBooks(import, listCollator);
  WritePackTakingLines(result, pack, listCollator);
  MergePack(mainPath, pack, listCollator, std::move(options));
  copied.keep = true;
}

AddBooksResult AddBooksToCatalogue(const std::string& mainPath, const std::vector<std::string>& bookPaths,
                                   const TextList& taken, const Collator& listCollator,
                                   AddBooksOptions options) {
  const fs::path folder = fs::absolute(mainPath).parent_path();
  const std::size_t steps = bookPaths.size() + 1;
  auto cancelled = [&] { return options.cancel && options.cancel->load(); };
  AddBooksResult result;
  std::vector<CopyGuard> copies(bookPaths.size());
  ImportOptions import;
  import.baseDir = folder.string();
  import.taken = &taken;
  import.cancel = options.cancel;
  std::vector<std::string> given;  // the path the user gave, per book imported
  for (std::size_t i = 0; i < bookPaths.size(); ++i) {
    if (cancelled()) throw ImportCancelled();
    fs::path target;
    try {
      PlaceBook(bookPaths[i], folder, copies[i], target);
    } catch (const ChmError& e) {
      result.failures.push_back(Failure(bookPaths[i], e));
      continue;
    } catch (const BookCopyError& e) {
      BookFailure failure = Failure(bookPaths[i], e);
      failure.reason = e.what();  // names the copy, not the book given
      result.failures.push_back(std::move(failure));
      continue;
    }
    if (std::find(import.books.begin(), import.books.end(), target.string()) != import.books.end()) {
      result.failures.push_back({bookPaths[i], "given twice", CannotMessage("add", bookPaths[i], "given twice"),
                                 ErrorKind::Usage, 0});
      continue;
    }
    import.books.push_back(target.string());
    given.push_back(bookPaths[i]);
  }
  std::size_t done = 0;
  import.progress = [&](std::size_t booksDone) {
    done = booksDone;
    if (options.progress) options.progress(done, steps);
  };
  ImportResult imported = ImportBooks(import, listCollator);
  // A book the import could not read is not left beside the catalogue.
  for (const BookFailure& f : imported.failures) {
    const auto it = std::find(import.books.begin(), import.books.end(), f.path);
    const std::string shown = it == import.books.end() ? f.path : given[std::size_t(it - import.books.begin())];
    BookFailure failure = f;
    failure.path = shown;
    result.failures.push_back(std::move(failure));
  }
  if (imported.books.empty()) return result;
  if (cancelled()) throw ImportCancelled();
  const TempFolder temp;
  const std::string pack = (temp.path / "pack.tvd").string();
  WritePackTakingLines(imported, pack, listCollator);
  std::unique_ptr<ByteSink> sink =
      options.merge.sink ? std::move(options.merge.sink) : MakeFileSink(mainPath);
  options.merge.sink = MakeCancellableSink(std::move(sink), options.cancel);
  MergePack(mainPath, pack, listCollator, std::move(options.merge));
  for (std::size_t i = 0; i < copies.size(); ++i) {
    const bool failed = std::any_of(imported.failures.begin(), imported.failures.end(),
                                    [&](const BookFailure& f) { return f.path == copies[i].path.string(); });
    if (!failed) copies[i].keep = true;
  }
  result.added = imported.books.size();
  if (options.progress) options.progress(steps, steps);
  return result;
}

}  // namespace tv
