// check: what in a catalogue would trouble a user, one problem a line.
//
// The outline is walked with the tree loader's level rules (WalkOutline)
// but without stopping at a bad level: the bad line is taken as a child of
// the line before it, so each jump is reported once and the lines after it
// are still checked against their own neighbours.
#include <algorithm>
#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "Catalogue.h"
#include "Collation.h"
#include "Commands.h"
#include "Find.h"
#include "Outline.h"
#include "TextList.h"
#include "ViewerCatalogue.h"

namespace tv::tvd {
namespace {


struct Problem {
  std::string_view stream;
  std::size_t line = 0;  // 1-based; 0 for the stream as a whole
  std::string message;   // terminal text
};

// Built by appending: GCC 12 -O3 warns falsely (-Wrestrict) on "lit" + string&&.
std::string Quoted(std::string_view cp1251) {
  std::string quoted(1, '"');
  quoted += ToTerminal(cp1251);
  quoted += '"';
  return quoted;
}

class Checker final {
 public:
  explicit Checker(const Catalogue& catalogue)
      : catalogue_(catalogue), collator_(Collator::Strength::Secondary) {}

  std::vector<Problem> Run() {
    std::optional<std::string> index, tree;
    for (const std::string_view name : {"Version", "Index", "Tree"}) {
      if (!catalogue_.HasStream(name)) {
        problems_.push_back({name, 0, "missing stream"});
      } else if (name == "Index") {
        index = catalogue_.ReadStream(name);
      } else if (name == "Tree") {
        tree = catalogue_.ReadStream(name);
      }
    }
    TextList indexLines(collator_);
    if (index) indexLines.Load(*index);
    CheckIndexLines(indexLines);
    if (tree) CheckTree(*tree, index.value_or(std::string()));
    if (tree) CheckIndexNamesUsed(indexLines);
    // Stream by stream, each in line order.
    auto rank = [](const Problem& p) { return p.stream == "Version" ? 0 : p.stream == "Index" ? 1 : 2; };
    std::stable_sort(problems_.begin(), problems_.end(), [&](const Problem& a, const Problem& b) {
      return rank(a) != rank(b) ? rank(a) < rank(b) : a.line < b.line;
    });
    return std::move(problems_);
  }

 private:
  void Add(std::string_view stream, std::size_t line, std::string message) {
    problems_.push_back({stream, line, std::move(message)});
  }

  void CheckIndexLines(const TextList& lines) {
    for (std::size_t i = 0; i < lines.Size(); ++i) {
      if (lines[i].find('=') == std::string::npos)
        Add("Index", i + 1, "no \"=\" in " + Quoted(lines[i]) + ", so it never matches a node");
    }
  }

  void CheckTree(const std::string& treeBytes, const std::string& indexBytes) {
    TextList viewerIndex(collator_);
    LoadViewerList("Index", indexBytes, viewerIndex);
    // Per depth, the text of the last sibling so far under the current
    // ancestor; deeper entries are dropped whenever a shallower node comes.
    std::vector<std::optional<std::string>> lastSibling;
    std::string value;
    WalkOutline(treeBytes, LevelErrors::CarryOn, [&](const OutlineLine& line) {
      const std::string_view text = line.text;
      const std::size_t number = line.number;
      const std::size_t depth = line.depth;
      if (line.badLevel)
        Add("Tree", number,
            "Invalid level (" + std::to_string(line.indent.size()) + ") for item " + Quoted(text));

      if (line.indent.find(' ') != std::string_view::npos)
        Add("Tree", number, "indented with spaces, which the merge does not count as levels");
      if (text.size() > kMaxFindText)
        Add("Tree", number,
            "text longer than " + std::to_string(kMaxFindText) + " characters (" +
                std::to_string(text.size()) +
                "), which the find always scores 0");

      lastSibling.resize(depth + 1);
      if (const auto& previous = lastSibling[depth]) {
        const int c = collator_.Compare(*previous, text);
        if (c > 0) {
          Add("Tree", number, Quoted(text) + " is out of order after its sibling " + Quoted(*previous));
        } else if (c == 0) {
          Add("Tree", number, Quoted(text) + " repeats its sibling " + Quoted(*previous));
        }
      }
      lastSibling[depth] = std::string(text);

      if (!viewerIndex.FindValue(text, &value)) {
        Add("Tree", number, "no index entry for " + Quoted(text));
      } else if (value.empty()) {
        Add("Tree", number, "the index entry for " + Quoted(text) + " has an empty value");
      }
      nodeKeys_.insert(collator_.SortKey(text));
    });
  }

  void CheckIndexNamesUsed(const TextList& lines) {
    for (std::size_t i = 0; i < lines.Size(); ++i) {
      const std::string_view line = lines[i];
      const std::size_t eq = line.find('=');
      if (eq == std::string_view::npos) continue;
      const std::string_view name = line.substr(0, eq);
      if (!nodeKeys_.contains(collator_.SortKey(name)))
        Add("Index", i + 1, "no node carries the name " + Quoted(name));
    }
  }

  const Catalogue& catalogue_;
  const Collator collator_;
  std::vector<Problem> problems_;
  std::unordered_set<std::string> nodeKeys_;
};

}  // namespace

Syntax CheckSyntax() { return {1, 1, {}, {}}; }

int RunCheck(const Args& args, Io& io) {
  const auto catalogue = Catalogue::Open(args.positional[0]);
  const std::vector<Problem> problems = Checker(*catalogue).Run();
  std::string text;
  for (const Problem& p : problems) {
    text += p.stream;
    if (p.line != 0) text += ':' + std::to_string(p.line);
    text += ": " + p.message + '\n';
  }
  io.out << text;
  return problems.empty() ? kExitOk : kExitFailure;
}

}  // namespace tv::tvd
