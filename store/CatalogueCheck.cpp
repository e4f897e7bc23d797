#include "CatalogueCheck.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "Catalogue.h"
#include "CodePage.h"
#include "Collation.h"
#include "Find.h"
#include "Lines.h"
#include "Outline.h"
#include "TextList.h"
#include "ViewerCatalogue.h"

namespace tv {
namespace {

// Built by appending: GCC 12 -O3 warns falsely (-Wrestrict) on "lit" + string&&.
std::string Quoted(std::string_view cp1251) {
  std::string quoted(1, '"');
  quoted += Cp1251ToUtf8(cp1251);
  quoted += '"';
  return quoted;
}

// The index is read as lines straight from its text, never held as a list:
// a pack's check must not cost more memory than the pack.
class Checker final {
 public:
  Checker() : collator_(Collator::Strength::Secondary) {}

  std::vector<CheckProblem> Run(const std::optional<std::string>& version,
                                const std::optional<std::string>& index,
                                const std::optional<std::string>& tree) {
    if (!version) problems_.push_back({"Version", 0, "missing stream"});
    if (!index) problems_.push_back({"Index", 0, "missing stream"});
    if (!tree) problems_.push_back({"Tree", 0, "missing stream"});
    const std::string_view indexBytes = index ? std::string_view(*index) : std::string_view();
    if (tree) CollectNodeKeys(*tree);
    CheckIndexLines(indexBytes);
    if (tree) CheckTree(*tree);
    // Stream by stream, each in line order.
    auto rank = [](const CheckProblem& p) {
      return p.stream == "Version" ? 0 : p.stream == "Index" ? 1 : 2;
    };
    std::stable_sort(problems_.begin(), problems_.end(),
                     [&](const CheckProblem& a, const CheckProblem& b) {
                       return rank(a) != rank(b) ? rank(a) < rank(b) : a.line < b.line;
                     });
    return std::move(problems_);
  }

 private:
  // What the index says of one node text.
  struct Name {
    std::size_t firstLine = 0;  // 0: no line names it
    std::string firstValue;
    // A line of it with an empty value: the viewer's sorted list puts that
    // one first, so a click shows nothing.
    bool emptyValue = false;
  };

  void Add(std::string_view stream, std::size_t line, std::string message) {
    problems_.push_back({stream, line, std::move(message)});
  }

  void CollectNodeKeys(const std::string& treeBytes) {
    WalkOutline(treeBytes, LevelErrors::CarryOn,
                [&](const OutlineLine& line) { names_.try_emplace(collator_.SortKey(line.text)); });
  }

  // Lines without "=", and a node's text on lines of different pages: the
  // viewer shows the first line's for every click. Lines naming no node
  // are keywords, which may name several pages.
  void CheckIndexLines(std::string_view bytes) {
    std::size_t number = 0;
    ForEachLine(bytes, [&](std::string_view line) {
      ++number;
      const std::size_t eq = line.find('=');
      if (eq == std::string_view::npos) {
        Add("Index", number, "no \"=\" in " + Quoted(line) + ", so it never matches a node");
        return;
      }
      const auto it = names_.find(collator_.SortKey(line.substr(0, eq)));
      if (it == names_.end()) return;
      Name& name = it->second;
      const std::string_view value = line.substr(eq + 1);
      if (value.empty()) name.emptyValue = true;
      if (name.firstLine == 0) {
        name.firstLine = number;
        name.firstValue = std::string(value);
      } else if (name.firstValue != value) {
        Add("Index", number,
            Quoted(line.substr(0, eq)) + " names another page than line " +
                std::to_string(name.firstLine) + ", whose page a click on the node shows");
      }
    });
  }

  void CheckTree(const std::string& treeBytes) {
    // Per depth, the text of the last sibling so far under the current
    // ancestor; deeper entries are dropped whenever a shallower node comes.
    std::vector<std::optional<std::string>> lastSibling;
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
                std::to_string(text.size()) + "), which the find always scores 0");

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

      const Name& name = names_.at(collator_.SortKey(text));
      if (name.firstLine == 0) {
        Add("Tree", number, "no index entry for " + Quoted(text));
      } else if (name.emptyValue) {
        Add("Tree", number, "the index entry for " + Quoted(text) + " has an empty value");
      }
    });
  }

  const Collator collator_;
  std::vector<CheckProblem> problems_;
  std::unordered_map<std::string, Name> names_;  // by the sort key of a node text
};

}  // namespace

std::vector<CheckProblem> CheckStreams(const std::optional<std::string>& version,
                                       const std::optional<std::string>& index,
                                       const std::optional<std::string>& tree) {
  return Checker().Run(version, index, tree);
}

std::vector<CheckProblem> CheckCatalogue(const Catalogue& catalogue) {
  std::optional<std::string> streams[3];
  const std::string_view names[3] = {"Version", "Index", "Tree"};
  for (int i = 0; i < 3; ++i)
    if (catalogue.HasStream(names[i])) streams[i] = catalogue.ReadStream(names[i]);
  return CheckStreams(streams[0], streams[1], streams[2]);
}

std::vector<std::string> PackClashes(const Catalogue& main, const Catalogue& pack) {
  const Collator collator(Collator::Strength::Secondary);
  TextList mainIndex(collator), packIndex(collator);
  LoadViewerIndex(main, mainIndex);
  LoadViewerIndex(pack, packIndex);
  std::vector<std::string> clashes;
  std::unordered_set<std::string> seen;
  std::string mainValue, packValue;
  // A node of either whose text the other gives another page: the pack's
  // nodes first, then the main's (against the pack's keywords too).
  auto look = [&](const OutlineLine& line) {
    if (mainIndex.FindValue(line.text, &mainValue) && packIndex.FindValue(line.text, &packValue) &&
        mainValue != packValue && seen.insert(collator.SortKey(line.text)).second)
      clashes.emplace_back(line.text);
  };
  WalkOutline(pack.ReadStream("Tree"), LevelErrors::CarryOn, look);
  WalkOutline(main.ReadStream("Tree"), LevelErrors::CarryOn, look);
  return clashes;
}

std::string ProblemLine(const CheckProblem& p) {
  std::string text(p.stream);
  if (p.line != 0) text += ':' + std::to_string(p.line);
  text += ": " + p.message;
  return text;
}

}  // namespace tv
