// create, merge: the commands that write catalogues.
#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "Catalogue.h"
#include "Collation.h"
#include "Commands.h"
#include "PackMerge.h"
#include "Paths.h"
#include "TextList.h"

namespace tv::tvd {
namespace {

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
  for (const Input& input : kInputs) {
    if (!args.HasOption(input.option))
      throw UsageError("option " + std::string(input.option) + " is required");
    if (args.Option(input.option) == "-") ++fromStdin;
  }
  if (fromStdin > 1) throw UsageError("only one input may be standard input (\"-\")");

  const std::string& out = args.positional[0];
  RefuseTaken(out, args.Flag("--force"));

  const Collator collator(Collator::Strength::Secondary);
  std::array<TextList, 3> lists = {TextList(collator), TextList(collator), TextList(collator)};
  for (std::size_t i = 0; i < kInputs.size(); ++i) {
    std::string bytes = ReadAllBytes(args.Option(kInputs[i].option), io.in);
    if (args.Flag("--utf8")) bytes = FromTerminal(bytes);
    lists[i].Load(bytes);
  }

  CatalogueWriter writer(out);
  for (std::size_t i = 0; i < kInputs.size(); ++i) writer.WriteStream(kInputs[i].stream, lists[i]);
  writer.Commit();
  return kExitOk;
}

Syntax MergeSyntax() { return {2, 2, {}, {}}; }

int RunMerge(const Args& args, Io&) {
  MergePack(args.positional[0], args.positional[1], Collator(Collator::Strength::Secondary));
  return kExitOk;
}

}  // namespace tv::tvd
