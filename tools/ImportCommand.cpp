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
#include "Visible.h"

namespace tv::tvd {

// Turns one or more CHM books into a single catalogue pack at the first positional argument. The
// command refuses a taken output path, gathers the names another catalogue already uses when
// --against is given, then imports the books, writes the pack and prints the warnings and
// summaries. A run with any failed book exits with the failure code, even when a pack was written.
Syntax ImportSyntax() { return {2, SIZE_MAX, {"--force", "--strict"}, {"--against", "--version"}}; }

int RunImport(const Args& args, Io& io) {
  const std::string& out = args.positional[0];
  RefuseTaken(out, args.Flag("--force"));
  const Collator collator(Collator::Strength::Secondary);
  // Declared at this level because options.taken may point at it; the list has to outlive
  // ImportBooks.
  TextList taken(collator);
  ImportOptions options;
  options.books.assign(args.positional.begin() + 1, args.positional.end());
  // A bare name such as "pack" has an empty parent path and gives "."; "out/pack" gives "out".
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
    io.err << "tvd: " << VisibleText(failure.message) << '\n';
  if (result.books.empty()) {
    io.err << "tvd: no book could be read; nothing written\n";
    return kExitFailure;
  }
  // Summaries follow the write, so a write that throws leaves no summary line on standard output.
  WritePackTakingLines(result, out, collator);
  for (const BookReport& book : result.books) {
    for (const std::string& warning : book.warnings)
      io.err << "tvd: warning: " << VisibleText(warning) << '\n';
    io.out << VisibleText(SummaryLine(book)) << '\n';
  }
  return result.failures.empty() ? kExitOk : kExitFailure;
}

}  // namespace tv::tvd
