// import: CHM books into a catalogue pack.
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>

#include "BookImport.h"
#include "Catalogue.h"
#include "Collation.h"
#include "Commands.h"
#include "Paths.h"
#include "TextList.h"

namespace tv::tvd {
namespace {

// Book names and page names come from files anyone may have written: a
// control byte must not reach the terminal raw (it could move the cursor
// or retitle the window), so it is shown as \xNN.
std::string Printable(std::string_view utf8) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(utf8.size());
  for (const char ch : utf8) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace

Syntax ImportSyntax() { return {2, SIZE_MAX, {"--force", "--strict"}, {"--against", "--version"}}; }

int RunImport(const Args& args, Io& io) {
  const std::string& out = args.positional[0];
  RefuseTaken(out, args.Flag("--force"));
  const Collator collator(Collator::Strength::Secondary);
  TextList taken(collator);
  ImportOptions options;
  options.books.assign(args.positional.begin() + 1, args.positional.end());
  const std::filesystem::path outFolder = std::filesystem::path(out).parent_path();
  options.baseDir = outFolder.empty() ? "." : outFolder.string();
  options.version = FromTerminal(args.Option("--version"));
  options.strict = args.Flag("--strict");
  if (args.HasOption("--against")) {
    Catalogue::Open(args.Option("--against"))->ReadInto("Index", taken);
    options.taken = &taken;
  }
  ImportResult result = ImportBooks(options, collator);
  for (const BookFailure& failure : result.failures)
    io.err << "tvd: " << Printable(failure.message) << '\n';
  if (result.books.empty()) {
    io.err << "tvd: no book could be read; nothing written\n";
    return kExitFailure;
  }
  WritePack(std::move(result), out, collator);  // takes only the lines
  for (const BookReport& book : result.books) {
    for (const std::string& warning : book.warnings)
      io.err << "tvd: warning: " << Printable(warning) << '\n';
    io.out << Printable(SummaryLine(book)) << '\n';
  }
  return result.failures.empty() ? kExitOk : kExitFailure;
}

}  // namespace tv::tvd
