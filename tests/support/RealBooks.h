#pragma once
// The real books the tests read, named in this one place, for the plain
// C++ tests and the Qt tests alike.
//
// A book from a Debian package is part of the build machine (torvane.sh
// installs the package): a test that needs it fails when it is missing,
// naming the package. A book from the shared folder of sample books lives
// outside the repository and is absent on some machines: a test may skip
// then, saying so.
#include <filesystem>
#include <string>

#ifndef TORVANE_LCL_CHM
#define TORVANE_LCL_CHM "/usr/share/doc/lazarus/2.2.6/lcl.chm"
#endif

namespace tvtest {

struct PackagedBook {
  const char* path;
  const char* package;
};

// 3,193 contents entries, 46,078 keywords, 170 MB of pages behind one LZX
// stream.
inline constexpr PackagedBook kLcl{TORVANE_LCL_CHM, "lazarus-doc-2.2"};

// Empty when the book is there; otherwise the failure to report.
inline std::string Missing(const PackagedBook& book) {
  if (std::filesystem::is_regular_file(book.path)) return {};
  return std::string(book.path) + " is missing: install the Debian package " + book.package +
         " (torvane.sh lists it)";
}

// The shared folder of sample books, and a book in it ("" when the folder
// or the book is not on this machine).
inline constexpr const char* kSharedBooks = "/work/shared/books";
inline std::string SharedBook(const std::string& name) {
  const std::filesystem::path path = std::filesystem::path(kSharedBooks) / name;
  return std::filesystem::is_regular_file(path) ? path.string() : std::string();
}

}  // namespace tvtest
