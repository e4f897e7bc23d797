#pragma once
// What a start of the viewer opens, decided from its command line before any
// window exists, so it is tested without one.
//
//   torvane                    Main.tvd in the working folder, as always
//   torvane --own              the user's own catalogue (made empty at first)
//   torvane BOOK.chm...        the books, for reading, through a catalogue
//                              made for them in the cache (BookCache.h)
//   torvane CATALOGUE.tvd      that catalogue in place of Main.tvd, its
//                              folder the working folder
//
// A file is told by its first bytes, not its name. A process shows one
// catalogue or one set of books: further catalogues, or books given after a
// catalogue, go to processes of their own (Spawns). A file that cannot be
// opened is a Problem, and the rest still open.
#include <cstdint>
#include <string>
#include <vector>

namespace tv {

enum class FileKind {
  Book,        // a CHM file ("ITSF")
  Catalogue,   // a compound file (what catalogues are)
  Missing,     // no such file
  NotFile,     // a folder or a device
  Unreadable,  // there, but reading it is refused
  Damaged,     // a book or catalogue that cannot be read through
  Unknown,     // something else
};

FileKind ClassifyFile(const std::string& path);

struct CommandLine {
  bool own = false;      // --own
  bool help = false;     // --help, -h
  bool version = false;  // --version
  std::vector<std::string> files;
  std::string error;     // an option we do not know; empty when fine
};

// args without the program name; "--" ends the options.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// The help text torvane --help prints (and its manual page is made from).
std::string UsageText();

struct StartProblem {
  std::string path;  // as given
  FileKind kind = FileKind::Unknown;
};

// "Не удаётся открыть «PATH»: REASON." (UTF-8), for the message box.
std::string ProblemMessage(const StartProblem& problem);

struct StartPlan {
  enum class Mode {
    Default,    // Main.tvd in the working folder
    Own,        // the user's own catalogue
    Catalogue,  // a catalogue named on the command line
    Books,      // books for reading
    Nothing,    // files were named and none can be opened
  };
  Mode mode = Mode::Default;
  std::string catalogue;           // Own and Catalogue: its absolute path
  std::vector<std::string> books;  // Books: absolute paths, in the order given
  bool own = false;                // --own was given
  // Argument lists (program name left out) for the other processes to start.
  std::vector<std::vector<std::string>> spawns;
  std::vector<StartProblem> problems;
};

// ownCatalogue: where the user's own catalogue lives (OwnCataloguePath()).
StartPlan PlanStart(const CommandLine& line, const std::string& ownCatalogue);

// $XDG_DATA_HOME (else ~/.local/share)/Quillfen/Torvane/Main.tvd.
std::string OwnCataloguePath();

// Makes an empty catalogue (empty Version, Index and Tree) at path, and its
// folders, unless a file is there already. Throws StoreError.
void EnsureCatalogue(const std::string& path);

}  // namespace tv
