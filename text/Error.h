#pragma once
// The one error type of our libraries and tools. Its message is English,
// UTF-8 and ready for the terminal (tvd prints it as it is); its kind tells
// callers and tests failures apart and lets the windows put our own
// messages in their own words. Messages naming a file have one shape:
//   Cannot open "NAME": REASON      (also "Cannot read", "Cannot write" ...)
// A few texts users know word for word keep theirs in every window: the
// outline's "Invalid level (N) for item "TEXT"", the list's "String list
// does not allow duplicates", the find's "Invalid index" and the window
// placement's "Failed to set data for 'NAME'" and its kin.
// Header only, no dependencies.
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tv {

enum class ErrorKind {
  // Files
  MissingFile,    // not there, or cannot be opened or read (systemError says why)
  NotCompound,    // not a catalogue: no compound file (bad signature, truncated header)
  DamagedFile,    // a compound file whose header or directory cannot be read
  Locked,         // another opener holds the file
  MissingStream,  // the catalogue lacks a named stream (detail)
  DamagedStream,  // a stream (detail) cannot be read completely
  TooLarge,       // a stream of 2 GiB or more, an outline or list past its 32-bit limits
  WriteFailed,    // creating or writing a file failed (systemError says why when it can)
  SameFile,       // a pack that is the main catalogue itself
  NotChm,         // not a CHM book
  DamagedBook,    // a CHM book whose data cannot be read
  CopyFailed,     // a book could not be copied beside the catalogue
  Exists,         // another file already has the name to be written
  // Texts known word for word
  InvalidLevel,   // "Invalid level (%d) for item \"%s\""
  Duplicate,      // "String list does not allow duplicates"
  InvalidIndex,   // "Invalid index" (find over an empty outline)
  Settings,       // "Invalid data type for '%s'", "Failed to get data for '%s'", "Failed to set data for '%s'"
  // Other
  Collation,      // ICU cannot give the collator or the code-page conversion
  Usage,          // a command line the tool does not take
};

class Error : public std::runtime_error {
 public:
  // subject: the file (or book) the message names; detail: the stream or
  // item within it; systemError: the errno behind the failure, or 0.
  Error(ErrorKind kind, const std::string& message, std::string subject = {}, std::string detail = {},
        int systemError = 0)
      : std::runtime_error(message),
        kind_(kind),
        subject_(std::move(subject)),
        detail_(std::move(detail)),
        systemError_(systemError) {}

  ErrorKind kind() const noexcept { return kind_; }
  const std::string& subject() const noexcept { return subject_; }
  const std::string& detail() const noexcept { return detail_; }
  int systemError() const noexcept { return systemError_; }

 private:
  ErrorKind kind_;
  std::string subject_;
  std::string detail_;
  int systemError_ = 0;
};

// "NAME" in double quotes, as messages show names.
inline std::string Quoted(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 2);
  out += '"';
  out += name;
  out += '"';
  return out;
}

// "Cannot VERB "NAME": REASON", the shape of every message naming a file.
inline std::string CannotMessage(std::string_view verb, std::string_view name, std::string_view reason) {
  std::string out = "Cannot ";
  out += verb;
  out += ' ';
  out += Quoted(name);
  out += ": ";
  out += reason;
  return out;
}

namespace detail {
// GNU strerror_r returns the text (perhaps not in buffer); POSIX's fills
// buffer and returns 0.
inline const char* ChosenErrorText(const char* text, const char*) { return text; }
inline const char* ChosenErrorText(int rc, const char* buffer) { return rc == 0 ? buffer : "unknown error"; }
}  // namespace detail

// An errno as the REASON of such a message, in a few words. Safe from any
// thread: strerror may hand every caller the same buffer, strerror_r not.
inline std::string SystemErrorText(int err) {
  switch (err) {
    case ENOENT: return "no such file";
    case ENOTDIR: return "no such folder";
    case EACCES:
    case EPERM: return "permission denied";
    case EISDIR: return "is a folder";
    case ENOSPC: return "no space left on the device";
    case EDQUOT: return "disk quota exceeded";
    case EROFS: return "read-only file system";
    case EFBIG: return "file too large";
    default: {
      char buffer[256] = "";
      return detail::ChosenErrorText(strerror_r(err, buffer, sizeof buffer), buffer);
    }
  }
}

}  // namespace tv
