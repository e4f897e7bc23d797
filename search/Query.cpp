/*
 * Parses typed search text into a plan of required groups and exclusions. Split handles only the
 * spelling of terms: quotes, "-" and "*". ParseQuery then settles what each OR means, drops terms
 * without word characters and copies the rest into the plan. TranslateQuery writes that plan out,
 * while FirstQueryWord works straight from Split.
 */
#include "Query.h"

#include <vector>

#include "Tokenizer.h"

namespace tv {
namespace {

struct Term {
  std::string text;
  bool phrase = false;   // came in quotes
  bool closed = true;    // a phrase whose closing quote was typed
  bool prefix = false;
  bool exclude = false;
  bool orWord = false;   // a bare OR, an operator if it stands between terms
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::vector<Term> Split(std::string_view s) {
  std::vector<Term> terms;
  std::size_t i = 0;
  while (i < s.size()) {
    if (IsSpace(s[i])) {
      ++i;
      continue;
    }
    Term t;
    if (s[i] == '-') {
      t.exclude = true;
      ++i;
      // So "- word" asks for the word and excludes nothing.
      if (i >= s.size() || IsSpace(s[i])) continue;  // a lone "-"
    }
    if (s[i] == '"') {
      const std::size_t close = s.find('"', i + 1);
      t.phrase = true;
      t.closed = close != std::string_view::npos;
      const std::size_t end = t.closed ? close : s.size();
      t.text = std::string(s.substr(i + 1, end - i - 1));
      i = t.closed ? close + 1 : s.size();
      if (i < s.size() && s[i] == '*') {
        t.prefix = true;
        ++i;
      }
    } else {
      std::size_t end = i;
      while (end < s.size() && !IsSpace(s[end]) && s[end] != '"') ++end;
      t.text = std::string(s.substr(i, end - i));
      i = end;
      // Tested before the stars come off, so "OR*" is a prefix search and not an operator.
      if (t.text == "OR" && !t.exclude) t.orWord = true;
      while (!t.text.empty() && t.text.back() == '*') {
        t.text.pop_back();
        t.prefix = true;
      }
    }
    terms.push_back(std::move(t));
  }
  return terms;
}

std::string Quote(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string Render(const QueryTerm& t) { return Quote(t.text) + (t.prefix ? " *" : ""); }

QueryTerm Plain(const Term& t) { return QueryTerm{t.text, t.phrase, t.prefix}; }

}  // namespace

QueryPlan ParseQuery(std::string_view text, const QueryOptions& options) {
  std::vector<Term> terms = Split(text);
  // "intel am" makes "am" a prefix, "intel am " with its final space does not; an unclosed phrase
  // is still being typed, so it counts as well.
  if (options.lastWordPrefix && !terms.empty() && !text.empty() && !IsSpace(text.back())) {
    Term& last = terms.back();
    if (!last.phrase || !last.closed) last.prefix = true;
  }
  // A bare OR with a term on each side is the operator; anywhere else it is
  // the word "or".
  std::vector<std::vector<const Term*>> groups;  // alternatives, all groups required
  // Like groups, holds pointers into terms, which must not grow until the plan is copied out.
  std::vector<const Term*> excluded;
  bool joinNext = false;
  for (std::size_t k = 0; k < terms.size(); ++k) {
    const Term& t = terms[k];
    if (t.orWord) {
      // The left side is the last group kept, not the adjacent term: "a -b OR c" joins c to a.
      // Checking the next term here ensures that it passes the filters below and uses up joinNext
      // itself.
      const bool between = !groups.empty() && !joinNext && k + 1 < terms.size() &&
                           !terms[k + 1].exclude && !terms[k + 1].orWord &&
                           HasWordCharacters(terms[k + 1].text);
      if (between) {
        joinNext = true;
        continue;
      }
    }
    if (!HasWordCharacters(t.text)) continue;
    if (t.exclude) {
      excluded.push_back(&t);
      continue;
    }
    if (joinNext) {
      groups.back().push_back(&t);
      joinNext = false;
    } else {
      groups.push_back({&t});
    }
  }
  QueryPlan plan;
  // Returned before the exclusions are copied, so "-a" alone gives a wholly empty plan.
  if (groups.empty()) return plan;
  for (const auto& group : groups) {
    std::vector<QueryTerm>& alternatives = plan.groups.emplace_back();
    for (const Term* t : group) alternatives.push_back(Plain(*t));
  }
  for (const Term* t : excluded) plan.excluded.push_back(Plain(*t));
  return plan;
}

std::string TranslateQuery(std::string_view text, const QueryOptions& options) {
  const QueryPlan plan = ParseQuery(text, options);
  if (plan.empty()) return {};
  std::string out;
  for (const auto& group : plan.groups) {
    if (!out.empty()) out += " AND ";
    if (group.size() == 1) {
      out += Render(group.front());
      continue;
    }
    out += '(';
    for (std::size_t k = 0; k < group.size(); ++k) {
      if (k) out += " OR ";
      out += Render(group[k]);
    }
    out += ')';
  }
  if (!plan.excluded.empty()) {
    // Parentheses make the exclusions apply to the whole: intel amd OR via -old becomes ("intel"
    // AND ("amd" OR "via")) NOT "old".
    out = '(' + out + ')';
    for (const QueryTerm& t : plan.excluded) out += " NOT " + Render(t);
  }
  return out;
}

std::string FirstQueryWord(std::string_view text) {
  for (const Term& t : Split(text)) {
    // A bare OR is passed over wherever it stands: "OR amd" gives "amd".
    if (t.exclude || t.orWord || !HasWordCharacters(t.text)) continue;
    // Quoted text may start with spaces: " open file" starts at 1, ends at 5 and gives "open". The
    // check above ensures a word character, so start is never npos.
    const std::size_t start = t.text.find_first_not_of(" \t\n\r\f\v");
    const std::size_t end = t.text.find_first_of(" \t\n\r\f\v", start);
    return t.text.substr(start, end == std::string::npos ? std::string::npos : end - start);
  }
  return {};
}

}  // namespace tv
