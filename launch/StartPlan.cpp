/*
 * Works out what a start of the program shows. ParseCommandLine splits the arguments into flags
 * and files; PlanStart has ClassifyFile judge each file by its content, picks one mode, and turns
 * what does not fit that mode into argument lists in plan.spawns. Files that cannot be used become
 * problems, which ProblemMessage puts into words. OwnCataloguePath and EnsureCatalogue name and
 * create the user's own catalogue, while PlanStart only takes its path and creates nothing.
 */
#include "StartPlan.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "Catalogue.h"
#include "StoreError.h"

namespace tv {
namespace fs = std::filesystem;

namespace {

// A descriptor closed on every path out.
class FileHandle final {
 public:
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor twice.
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  int get() const noexcept { return fd_; }

 private:
  int fd_ = -1;
};

constexpr std::array<unsigned char, 8> kCompoundSignature = {0xD0, 0xCF, 0x11, 0xE0,
                                                             0xA1, 0xB1, 0x1A, 0xE1};

// A compound file is a catalogue only if it opens and holds the three
// streams; the lock is held for no longer than the look.
FileKind CheckCatalogue(const std::string& path) {
  // Only a StoreError becomes an answer here; other exceptions pass through ClassifyFile to its
  // caller.
  try {
    const auto catalogue = Catalogue::Open(path);
    for (const char* stream : {"Version", "Index", "Tree"})
      if (!catalogue->HasStream(stream)) return FileKind::Damaged;
    return FileKind::Catalogue;
  } catch (const StoreError& e) {
    // Another copy holding it is not damage: the window says so itself.
    return e.kind() == StoreError::Kind::Locked ? FileKind::Catalogue : FileKind::Damaged;
  }
}

// Works on the text of the path and does not resolve links: "../a.chm" in /home/u/docs becomes
// /home/u/a.chm. If the working folder cannot be found, the path stays as given.
std::string Absolute(const std::string& path) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  return ec ? path : absolute.lexically_normal().string();
}

std::string Reason(FileKind kind) {
  switch (kind) {
    case FileKind::Missing: return "файл не найден";
    case FileKind::NotFile: return "это не файл";
    case FileKind::Unreadable: return "нет прав на чтение файла";
    case FileKind::Damaged: return "файл повреждён";
    case FileKind::Unknown: return "это не книга CHM и не база Torvane (*.tvd)";
    case FileKind::Book:
    case FileKind::Catalogue: break;
  }
  return "файл не удаётся прочитать";
}

}  // namespace

// The file's name plays no part, so a book called notes.txt is still a book. Links are followed,
// and a link to nothing counts as missing.
FileKind ClassifyFile(const std::string& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  // Tested before ec, which may be set for a missing file too.
  if (status.type() == fs::file_type::not_found) return FileKind::Missing;
  if (ec) return FileKind::Unreadable;  // a folder on the way refuses us
  // Folders, pipes and devices stop here, before the open: opening a pipe for reading could block
  // until something writes to it.
  if (status.type() != fs::file_type::regular) return FileKind::NotFile;

  const FileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  // The file can vanish between the status check and the open, so a missing file is recognised
  // here as well.
  if (file.get() < 0) return errno == ENOENT ? FileKind::Missing : FileKind::Unreadable;
  std::array<unsigned char, kCompoundSignature.size()> head{};
  ssize_t got = 0;
  do {
    got = ::read(file.get(), head.data(), head.size());
  } while (got < 0 && errno == EINTR);
  if (got < 0) return FileKind::Unreadable;
  const auto size = static_cast<std::size_t>(got);
  // Four bytes settle a book, while a compound file needs all eight to match. An empty file reads
  // 0 bytes and ends as Unknown. A book damaged further on still counts as Book here.
  if (size >= 4 && std::memcmp(head.data(), "ITSF", 4) == 0) return FileKind::Book;
  if (size == head.size() && head == kCompoundSignature) return CheckCatalogue(path);
  return FileKind::Unknown;
}

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine line;
  bool options = true;
  for (const std::string& arg : args) {
    if (options && arg == "--") {
      options = false;
    } else if (options && arg == "--own") {
      line.own = true;
    } else if (options && (arg == "--help" || arg == "-h")) {
      line.help = true;
    } else if (options && arg == "--version") {
      // A lone "-" is taken as a file name, hence the size check. Parsing goes on after an unknown
      // option, but only the first one is reported.
      line.version = true;
    } else if (options && arg.size() > 1 && arg[0] == '-') {
      if (line.error.empty()) line.error = "unknown option " + arg;
    } else {
      line.files.push_back(arg);
    }
  }
  return line;
}

// The paths under "Files" repeat what the code builds, such as the one from OwnCataloguePath, so a
// change there needs one here.
std::string UsageText() {
  return "Usage: torvane [--own] [FILE...]\n"
         "Shows a catalogue of computer hardware articles, or CHM books.\n"
         "\n"
         "With no FILE, shows the catalogue Main.tvd in the working folder.\n"
         "\n"
         "FILE may be:\n"
         "  BOOK.chm        a CHM book, opened for reading: its contents in the tree,\n"
         "                  its keywords in the index and its pages in the search;\n"
         "                  several books open together in one window, and nothing\n"
         "                  is written beside them\n"
         "  CATALOGUE.tvd   a catalogue, shown in place of Main.tvd with its folder as\n"
         "                  the working folder\n"
         "\n"
         "Options:\n"
         "  --own           show your own catalogue, "
         "$XDG_DATA_HOME/Quillfen/Torvane/Main.tvd\n"
         "                  (made empty on the first start); books named with it open\n"
         "                  for reading and can be added to it\n"
         "  -h, --help      print this help and exit\n"
         "  --version       print the version and exit\n"
         "\n"
         "Files:\n"
         "  $XDG_DATA_HOME/Quillfen/Torvane/Main.tvd   your own catalogue\n"
         "  $XDG_CACHE_HOME/Quillfen/Torvane/books/    catalogues made for books read\n"
         "  $XDG_CACHE_HOME/Quillfen/Torvane/search/   the full-text search indexes\n";
}

std::string ProblemMessage(const StartProblem& problem) {
  return "Не удаётся открыть «" + problem.path + "»: " + Reason(problem.kind) + ".";
}

// The first usable file decides the mode. For "a.tvd x.chm b.tvd y.chm" this start shows a.tvd,
// and plan.spawns gets one list with b.tvd and one with "--", x.chm and y.chm: catalogues go one
// to a list, books together.
StartPlan PlanStart(const CommandLine& line, const std::string& ownCatalogue) {
  StartPlan plan;
  plan.own = line.own;
  std::vector<std::string> catalogues;
  bool catalogueFirst = false;
  for (const std::string& file : line.files) {
    const FileKind kind = ClassifyFile(file);
    if (kind == FileKind::Book) {
      plan.books.push_back(Absolute(file));
    } else if (kind == FileKind::Catalogue) {
      // Files with problems do not count, so a missing book named before a catalogue leaves the
      // catalogue first.
      if (catalogues.empty() && plan.books.empty()) catalogueFirst = true;
      catalogues.push_back(Absolute(file));
    } else {
      // Keeps the path as typed, which is what the message then shows.
      plan.problems.push_back({file, kind});
    }
  }

  auto spawnCatalogues = [&](std::size_t from) {
    for (std::size_t i = from; i < catalogues.size(); ++i) plan.spawns.push_back({catalogues[i]});
  };
  if (catalogueFirst) {
    plan.mode = StartPlan::Mode::Catalogue;
    plan.catalogue = catalogues.front();
    spawnCatalogues(1);
    if (!plan.books.empty()) {
      std::vector<std::string> args;
      // Must come before "--", after which ParseCommandLine would read it as a file name.
      if (line.own) args.push_back("--own");
      args.push_back("--");
      args.insert(args.end(), plan.books.begin(), plan.books.end());
      plan.spawns.push_back(std::move(args));
      // The books now belong to the spawned list; left here, they would be in the plan twice.
      plan.books.clear();
    }
  } else if (!plan.books.empty()) {
    // With --own, plan.own stays true in this mode, but plan.catalogue is left empty.
    plan.mode = StartPlan::Mode::Books;
    spawnCatalogues(0);
  } else if (line.own) {
    plan.mode = StartPlan::Mode::Own;
    plan.catalogue = ownCatalogue;
  } else {
    // Default needs an empty file list. When files were named and none could be used, the mode is
    // Nothing, so a mistyped name does not bring up the default catalogue.
    plan.mode = line.files.empty() ? StartPlan::Mode::Default : StartPlan::Mode::Nothing;
  }
  return plan;
}

std::string OwnCataloguePath() {
  fs::path data;
  // A relative XDG_DATA_HOME is ignored, as the XDG rules ask. With HOME=/home/u and no
  // XDG_DATA_HOME the result is /home/u/.local/share/Quillfen/Torvane/Main.tvd.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
    data = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    data = fs::path(home) / ".local" / "share";
  } else {
    data = fs::temp_directory_path();
  }
  return (data / "Quillfen" / "Torvane" / "Main.tvd").string();
}

void EnsureCatalogue(const std::string& path) {
  std::error_code ec;
  // Whatever already stands at the path is left untouched, so this can run on every start.
  if (fs::exists(path, ec)) return;
  fs::create_directories(fs::path(path).parent_path(), ec);
  if (ec) throw StoreError(StoreError::Kind::WriteFailed,
                           "Cannot create \"" + fs::path(path).parent_path().string() + "\": " + ec.message());
  CatalogueWriter writer(path);
  // CheckCatalogue wants these same three streams, even if empty; without one of them the new file
  // would be classed as Damaged.
  for (const char* stream : {"Version", "Index", "Tree"}) writer.WriteStream(stream, std::string_view());
  writer.Commit();
}

}  // namespace tv
