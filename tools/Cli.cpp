/*
 * Sorts a command's words into positional arguments, flags and options, and carries text and bytes
 * between terminal, files and catalogue. ParseArgs reads the words left to right against the
 * command's Syntax and counts positionals last, throwing UsageError at the first problem. The text
 * conversions run in opposite directions, and only the one towards the terminal escapes control
 * characters.
 */
#include "Cli.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "Collation.h"
#include "Visible.h"

namespace tv::tvd {

std::string Args::Option(std::string_view name) const {
  const auto it = options.find(name);
  return it == options.end() ? std::string() : it->second;
}

Args ParseArgs(const std::vector<std::string>& words, const Syntax& syntax) {
  Args args;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    // The empty test must come before w[0]; an empty word counts as positional.
    if (optionsEnded || w == "-" || w.empty() || w[0] != '-') {
      args.positional.push_back(w);
      continue;
    }
    if (w == "--") {
      optionsEnded = true;
    } else if (w == "--help" || w == "-h") {
      args.help = true;
    } else if (syntax.flags.contains(w)) {
      args.flags.insert(w);
    } else if (syntax.options.contains(w)) {
      if (i + 1 >= words.size()) throw UsageError("option " + w + " needs a value");
      if (args.options.contains(w)) throw UsageError("option " + w + " given twice");
      // Taking the value here skips it in the loop, so in "--limit --help" the second word is a
      // value, not a request for help.
      args.options.emplace(w, words[++i]);
    } else {
      throw UsageError("unknown option " + w);
    }
  }
  // Unknown options have already thrown by now, even beside --help.
  if (args.help) return args;
  if (args.positional.size() < syntax.minPositional) throw UsageError("missing arguments");
  if (args.positional.size() > syntax.maxPositional) throw UsageError("too many arguments");
  return args;
}

std::string FromTerminal(std::string_view utf8) { return Utf8ToCp1251(utf8); }

std::string ToTerminal(std::string_view cp1251) { return VisibleText(Cp1251ToUtf8(cp1251)); }

std::string ReadAllBytes(const std::string& path, std::istream& in) {
  if (path == "-") {
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    // errno is saved at once, before building the message can overwrite it.
    const int err = errno;
    throw Error(ErrorKind::MissingFile, CannotMessage("read", path, SystemErrorText(err)), path, {}, err);
  }
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) throw Error(ErrorKind::MissingFile, CannotMessage("read", path, "read error"), path);
  return bytes;
}

}  // namespace tv::tvd
