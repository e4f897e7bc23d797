#pragma once
// The plumbing every tvd command shares: its streams, its parsed arguments,
// the bad-usage error, and the conversions between the terminal's UTF-8 and
// the catalogue's Windows-1251.
#include <iosfwd>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Error.h"

namespace tv {

class Collator;

namespace tvd {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // failure, or problems found
inline constexpr int kExitUsage = 2;

// Bad usage: unknown option, wrong number of arguments. main prints the
// message and the command's synopsis and exits with kExitUsage. Every
// other Error (Error.h) is a failure: main prints its message and exits
// with kExitFailure.
class UsageError final : public Error {
 public:
  explicit UsageError(const std::string& message) : Error(ErrorKind::Usage, message) {}
};

// The three standard streams, passed to every command so that nothing
// reaches for globals.
struct Io {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
};

// What a command accepts besides its positional arguments.
struct Syntax {
  std::size_t minPositional = 0;
  std::size_t maxPositional = 0;
  std::set<std::string, std::less<>> flags;    // --name
  std::set<std::string, std::less<>> options;  // --name VALUE
};

struct Args {
  std::vector<std::string> positional;
  std::set<std::string, std::less<>> flags;
  std::map<std::string, std::string, std::less<>> options;
  bool help = false;

  bool Flag(std::string_view name) const { return flags.contains(name); }
  // Empty when the option was not given.
  std::string Option(std::string_view name) const;
  bool HasOption(std::string_view name) const { return options.contains(name); }
};

// Parses argv after the command name. "--" ends the options, so a TEXT may
// begin with a dash; "-" alone is an ordinary argument (standard input).
// --help or -h anywhere before "--" sets help and skips the count checks.
// Throws UsageError.
Args ParseArgs(const std::vector<std::string>& words, const Syntax& syntax);

// Terminal text (UTF-8) to catalogue text (Windows-1251), and catalogue text
// to the terminal with its control characters shown (VisibleText).
std::string FromTerminal(std::string_view utf8);
std::string ToTerminal(std::string_view cp1251);

// The whole content of a file, or of in for "-". Throws Error
// (MissingFile) when the file cannot be read.
std::string ReadAllBytes(const std::string& path, std::istream& in);

}  // namespace tvd
}  // namespace tv
