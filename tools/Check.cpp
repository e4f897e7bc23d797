// check: what in a catalogue would trouble a user, one problem a line
// (store/CatalogueCheck.h).
#include <ostream>
#include <string>

#include "Catalogue.h"
#include "CatalogueCheck.h"
#include "Commands.h"
#include "Visible.h"

namespace tv::tvd {

Syntax CheckSyntax() { return {1, 1, {}, {}}; }

int RunCheck(const Args& args, Io& io) {
  const auto catalogue = Catalogue::Open(args.positional[0]);
  const std::vector<CheckProblem> problems = CheckCatalogue(*catalogue);
  std::string text;
  // Texts from the file: control characters shown, never sent raw.
  for (const CheckProblem& p : problems) text += VisibleText(ProblemLine(p)) + '\n';
  io.out << text;
  return problems.empty() ? kExitOk : kExitFailure;
}

}  // namespace tv::tvd
