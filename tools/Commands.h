#pragma once
// The tvd commands. Each takes its parsed arguments and the streams and
// returns the exit code; failures arrive as exceptions (an Error of the
// store, the books or the command line, Error.h) and main reports them:
// UsageError with the command's synopsis and exit code 2, any other with
// exit code 1.
#include <string_view>

#include "Cli.h"

namespace tv::tvd {

struct Command {
  std::string_view name;
  std::string_view synopsis;  // after "tvd NAME "
  std::string_view help;      // what it does, shown by --help
  Syntax (*syntax)();
  int (*run)(const Args& args, Io& io);
};

Syntax InfoSyntax();
int RunInfo(const Args& args, Io& io);
Syntax DumpSyntax();
int RunDump(const Args& args, Io& io);
Syntax ListSyntax();
int RunList(const Args& args, Io& io);

Syntax TreeSyntax();
int RunTree(const Args& args, Io& io);
Syntax LookupSyntax();
int RunLookup(const Args& args, Io& io);
Syntax FindSyntax();
int RunFind(const Args& args, Io& io);
Syntax SimilaritySyntax();
int RunSimilarity(const Args& args, Io& io);

Syntax CreateSyntax();
int RunCreate(const Args& args, Io& io);
Syntax MergeSyntax();
int RunMerge(const Args& args, Io& io);

Syntax ImportSyntax();
int RunImport(const Args& args, Io& io);

Syntax CheckSyntax();
int RunCheck(const Args& args, Io& io);

Syntax IndexSyntax();
int RunIndex(const Args& args, Io& io);
Syntax SearchSyntax();
int RunSearch(const Args& args, Io& io);

}  // namespace tv::tvd
