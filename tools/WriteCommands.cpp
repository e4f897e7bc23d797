// create, merge: the commands that write catalogues.
#include <array>
#include <ostream>
#include <vector>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "Catalogue.h"
#include "CatalogueCheck.h"
#include "Collation.h"
#include "Commands.h"
#include "Error.h"
#include "PackMerge.h"
#include "Paths.h"
#include "TextList.h"

namespace tv::tvd {
namespace {

// Writes catalogues: one command builds a file from three text inputs, the other adds a pack to an
// existing catalogue. Both do their checking before they write: the first looks at its options and
// the output path, the second at the pack itself. A fixed table ties each input option to its
// stream and sets the order in which inputs are read and streams are written.
struct Input {
  std::string_view option;
  std::string_view stream;
};

// Written in this order, the order the viewer's own writes use.
constexpr std::array<Input, 3> kInputs = {{
    {"--version", "Version"},
    {"--index", "Index"},
    {"--tree", "Tree"},
}};

}  // namespace

Syntax CreateSyntax() { return {1, 1, {"--force", "--utf8"}, {"--version", "--index", "--tree"}}; }

int RunCreate(const Args& args, Io& io) {
  int fromStdin = 0;
  // Standard input can be read to its end only once, so the inputs named "-" are counted before
  // anything is read.
  for (const Input& input : kInputs) {
    if (!args.HasOption(input.option))
      throw UsageError("option " + std::string(input.option) + " is required");
    if (args.Option(input.option) == "-") ++fromStdin;
  }
  if (fromStdin > 1) throw UsageError("only one input may be standard input (\"-\")");

  const std::string& out = args.positional[0];
  RefuseTaken(out, args.Flag("--force"));

  const Collator collator(Collator::Strength::Secondary);
  // One list per entry of kInputs, with lists[i] belonging to kInputs[i]; a new entry needs
  // another list here.
  std::array<TextList, 3> lists = {TextList(collator), TextList(collator), TextList(collator)};
  for (std::size_t i = 0; i < kInputs.size(); ++i) {
    std::string bytes = ReadAllBytes(args.Option(kInputs[i].option), io.in);
    if (args.Flag("--utf8")) bytes = FromTerminal(bytes);
    lists[i].Load(bytes);
  }

  // Created only when all inputs are loaded, so an input that cannot be read ends the command
  // before any writing starts.
  CatalogueWriter writer(out);
  for (std::size_t i = 0; i < kInputs.size(); ++i) writer.WriteStream(kInputs[i].stream, lists[i]);
  writer.Commit();
  return kExitOk;
}

Syntax MergeSyntax() { return {2, 2, {}, {}}; }

int RunMerge(const Args& args, Io& io) {
  const std::string& mainPath = args.positional[0];
  const std::string& packPath = args.positional[1];
  std::vector<std::string> clashes;
  {
    // Read, then closed again before the merge opens both for itself.
    const auto pack = Catalogue::Open(packPath);
    // Throws before MAIN is opened, so a pack with problems leaves it untouched.
    if (const std::vector<CheckProblem> problems = CheckCatalogue(*pack); !problems.empty()) {
      throw Error(ErrorKind::DamagedFile,
                  CannotMessage("merge", packPath,
                                "it fails tvd check (" + std::to_string(problems.size()) +
                                    " problems, the first " + ProblemLine(problems.front()) + ")"),
                  packPath);
    }
    const auto main = Catalogue::Open(mainPath);
    // Must be found before the merge, while the two catalogues are still apart. The texts are kept
    // outside the block for the warning below.
    clashes = PackClashes(*main, *pack);
  }
  MergePack(mainPath, packPath, Collator(Collator::Strength::Secondary));
  // Clashes do not stop the merge: they are reported once it has succeeded, and the exit code
  // stays kExitOk.
  if (!clashes.empty()) {
    constexpr std::size_t kShown = 3;
    std::string examples;
    // Five clashes a to e give "a", "b", "c", ... as the examples, next to the full count of 5.
    for (std::size_t i = 0; i < clashes.size() && i < kShown; ++i)
      examples += (i == 0 ? "\"" : ", \"") + ToTerminal(clashes[i]) + '"';
    if (clashes.size() > kShown) examples += ", ...";
    io.err << "tvd: warning: " << clashes.size() << " texts of \"" << packPath
           << "\" name other pages than \"" << mainPath << "\" gives them (" << examples
           << "); a click shows one of the two; import the pack with --against \"" << mainPath
           << "\" to rename them\n";
  }
  return kExitOk;
}

}  // namespace tv::tvd
