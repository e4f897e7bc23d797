#pragma once
// Runs the built tvd as a child process and gives its exit code and output,
// with the catalogue files of a test in a temporary folder.
#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "TempFolder.h"

namespace tvdtest {

struct Result {
  int code = -1;  // exit status; -1 when the child did not exit normally
  std::string out;
  std::string err;
};

// A fresh folder, removed with everything in it on destruction.
using TempDir = tvtest::TempFolder;

// tvd with args; input goes to its standard input. The child runs in the
// root collation locale so that orders do not depend on the machine, and
// under a file size limit (ulimit -f) of fileSizeLimit bytes unless 0.
Result RunTvd(const std::vector<std::string>& args, const std::string& input = {},
              unsigned long fileSizeLimit = 0);

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);

// A catalogue holding exactly these streams, in this order, written through
// the store's writer (not through tvd).
void WriteCatalogue(const std::string& path,
                    std::initializer_list<std::pair<std::string, std::string>> streams);

// A catalogue with the three streams, each given as UTF-8 text and stored
// as Windows-1251.
void WriteTextCatalogue(const std::string& path, const std::string& version, const std::string& index,
                        const std::string& tree);

// UTF-8 to Windows-1251, for fixture bytes.
std::string Cp(const std::string& utf8);

}  // namespace tvdtest
