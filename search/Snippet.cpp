#include "Snippet.h"

#include <algorithm>
#include <memory>
#include <unordered_map>

#include "Tokenizer.h"

namespace tv {
namespace {

struct Word {
  std::size_t start = 0;
  std::size_t end = 0;
  int match = -1;  // the query word it matched (an id), -1 for none
  std::string text;
};

// A word's first letter, which its stem keeps.
std::string_view Lead(std::string_view word) {
  if (word.empty()) return word;
  const auto b = static_cast<unsigned char>(word[0]);
  const std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : 4;
  return word.substr(0, std::min(n, word.size()));
}

// Words as the tokenizer gives them, each judged once the next has come;
// the scan stops at the first window holding every query word. Stemming
// is most of a scan's work, so only words whose first letter some query
// stem has are stemmed.
class Scan final {
 public:
  Scan(const SnippetWords& query, std::size_t span, WordTokenizer& tokenizer)
      : query_(query), span_(span), tokenizer_(tokenizer) {
    for (const std::string& stem : query.stems)
      if (std::find(leads_.begin(), leads_.end(), Lead(stem)) == leads_.end()) leads_.emplace_back(Lead(stem));
    words.reserve(256);
  }

  static int OnToken(void* context, int colocated, const char* token, int length, int start, int end) {
    return static_cast<Scan*>(context)->Take(colocated != 0, std::string_view(token, static_cast<std::size_t>(length)),
                                             static_cast<std::size_t>(start), static_cast<std::size_t>(end));
  }

  // After the tokenizer stopped or ran out.
  void Finish() {
    if (!words.empty() && !judgedLast_) Judge(words.size() - 1);
  }
  // Words after the stop, for the rest of the window; no longer judged
  // for the window's place.
  void Follow() { following_ = true; }

  std::vector<Word> words;
  std::size_t bestStart = 0;
  bool complete = false;  // a window with every word was found

 private:
  int Take(bool colocated, std::string_view token, std::size_t start, std::size_t end) {
    if (colocated) return 0;  // no stems asked for
    if (!words.empty() && !judgedLast_) {
      Judge(words.size() - 1);
      if (complete && !following_) return 1;
    }
    if (following_ && words.size() >= bestStart + span_) return 1;
    Word w;
    w.start = start;
    w.end = end;
    w.text.assign(token);
    words.push_back(std::move(w));
    judgedLast_ = false;
    return 0;
  }

  void Classify(Word& w) {
    if (std::find(leads_.begin(), leads_.end(), Lead(w.text)) != leads_.end()) {
      const std::string_view own = tokenizer_.Stem(w.text);
      std::string stem(own.empty() ? std::string_view(w.text) : own);
      if (query_.stems.count(stem)) {
        w.match = IdOf("s" + stem);
        return;
      }
    }
    if (query_.exact.count(w.text)) {
      w.match = IdOf("e" + w.text);
    } else {
      for (const std::string& p : query_.prefixes)
        if (w.text.compare(0, p.size(), p) == 0) {
          w.match = IdOf("p" + p);
          break;
        }
    }
  }

  int IdOf(const std::string& key) { return ids_.emplace(key, static_cast<int>(ids_.size())).first->second; }

  void Judge(std::size_t k) {
    judgedLast_ = true;
    Classify(words[k]);
    if (following_) return;
    const int m = words[k].match;
    if (m >= 0 && inWindow_[m]++ == 0) ++distinct_;
    while (k - first_ + 1 > span_) {
      const int old = words[first_].match;
      if (old >= 0 && --inWindow_[old] == 0) --distinct_;
      ++first_;
    }
    if (distinct_ > bestCount_) {
      bestCount_ = distinct_;
      // The window begins a little before its first match, where it can.
      std::size_t firstMatch = first_;
      while (firstMatch < k && words[firstMatch].match < 0) ++firstMatch;
      const std::size_t lead = std::min<std::size_t>(firstMatch, span_ / 4);
      bestStart = firstMatch - lead;
      if (distinct_ >= std::max<std::size_t>(1, query_.count)) complete = true;
    }
  }

  const SnippetWords& query_;
  std::size_t span_;
  WordTokenizer& tokenizer_;
  std::vector<std::string> leads_;
  std::unordered_map<std::string, int> ids_;
  std::unordered_map<int, int> inWindow_;
  std::size_t distinct_ = 0;
  std::size_t bestCount_ = 0;
  std::size_t first_ = 0;
  bool judgedLast_ = true;
  bool following_ = false;
};

}  // namespace

std::string MakeSnippet(std::string_view text, const SnippetWords& query, const SnippetOptions& options,
                        WordTokenizer& tokenizer) {
  const std::string_view scanned = text.substr(0, std::min(text.size(), kScanBytes));
  const std::size_t span = std::max<std::size_t>(1, options.words);
  Scan scan(query, span, tokenizer);
  // The words alone: Classify stems the few that may match.
  const bool stopped = tokenizer.Tokenize(scanned, TokenMode::Prefix, Scan::OnToken, &scan) != 0;
  scan.Finish();
  std::vector<Word>& words = scan.words;
  if (words.empty()) return std::string(scanned.substr(0, std::min<std::size_t>(scanned.size(), 200)));
  bool reachedEnd = !stopped;
  if (stopped) {
    // The rest of the window, after the word that completed it.
    const std::size_t from = words.back().end;
    scan.Follow();
    const std::string_view rest = scanned.substr(from, std::min(scanned.size() - from, span * 64));
    reachedEnd = tokenizer.Tokenize(rest, TokenMode::Prefix,
                                    [](void* context, int colocated, const char* token, int length, int start,
                                       int end) {
                                      auto* s = static_cast<std::pair<Scan*, std::size_t>*>(context);
                                      return Scan::OnToken(s->first, colocated, token, length,
                                                           start + static_cast<int>(s->second),
                                                           end + static_cast<int>(s->second));
                                    },
                                    std::make_unique<std::pair<Scan*, std::size_t>>(&scan, from).get()) == 0 &&
                 from + rest.size() == scanned.size();
    scan.Finish();
  }
  std::size_t start = scan.bestStart;
  if (start + span > words.size() && reachedEnd) start = words.size() > span ? words.size() - span : 0;
  const std::size_t last = std::min(words.size(), start + span) - 1;
  const bool toEnd = reachedEnd && last + 1 == words.size() && scanned.size() == text.size();
  const std::size_t from = start == 0 ? 0 : words[start].start;
  const std::size_t to = toEnd ? text.size() : words[last].end;
  std::string out;
  if (from > 0) out += options.ellipsis;
  std::size_t at = from;
  for (std::size_t k = start; k <= last; ++k) {
    const Word& w = words[k];
    if (w.match < 0) continue;
    out.append(text.substr(at, w.start - at));
    out += options.open;
    out.append(text.substr(w.start, w.end - w.start));
    out += options.close;
    at = w.end;
  }
  out.append(text.substr(at, to - at));
  if (!toEnd) out += options.ellipsis;
  return out;
}

}  // namespace tv
