// search_bench: builds the full-text index over generated books and over
// lcl.chm, and times queries, printing the figures.
//
//   search_bench            10^4 and 10^5 pages, then lcl.chm
//   search_bench 10000      one size only (no lcl.chm)
//   search_bench lcl        lcl.chm only
//   search_bench copies N   a catalogue of N copies of lcl.chm (hard links):
//                           the drawn query set on our index and on Xapian
//                           used directly over the same pages
//
// Generated pages hold about 2 KB of text: Russian and English words in
// several forms, drawn with a Zipf law, with rare model names among them,
// in books of 10^4 pages. Everything is written under a temporary folder
// that is removed at the end.
#include <sys/resource.h>
#include <xapian.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stop_token>
#include <thread>
#include <string>
#include <unordered_map>
#include <vector>

#include "Books.h"
#include "ChmArchive.h"
#include "Collation.h"
#include "Ascii.h"
#include "FileName.h"
#include "PageEncoding.h"
#include "PageText.h"
#include "SearchIndex.h"
#include "TextList.h"
#include "Tokenizer.h"
#include "Parallel.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Measured on steady_clock, so a change of the system time during a run can't bend a figure.
// Callers multiply by 1000 where they want ms.
double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// CPU seconds of the whole process so far, every thread's.
double CpuSeconds() {
  // Zeroed first, so the sum would come out as 0, not garbage, if getrusage failed and filled
  // nothing in.
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  // A timeval splits the time into whole seconds and microseconds: 2 s and 500000 us become 2.5.
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

// The vocabulary: made-up Russian and English words (roots of two to four
// syllables with the languages' endings, so the stemmers have work) and
// model names, ranked by a Zipf law of exponent 1, as natural text is; the
// first ranks are the function words.
struct Vocabulary {
  // A word's position is its rank, 0 being the most frequent. cumulative runs parallel to it:
  // entry i is the sum of the weights of ranks 0 to i, so the two must stay the same length.
  std::vector<std::string> words;
  std::vector<double> cumulative;

  Vocabulary() {
    // The seed is fixed, so runs of one build of the program draw the same words and their figures
    // can be compared. Every draw below moves this one generator on: adding, dropping or
    // reordering a draw changes all the words after it.
    std::mt19937 rng(7);
    const char* ruCons[] = {"б", "в", "г", "д", "ж", "з", "к", "л", "м", "н", "п", "р", "с", "т", "ф", "х", "ч", "ш"};
    const char* ruVow[] = {"а", "е", "и", "о", "у", "ы", "я", "ё"};
    const char* ruEnds[] = {"", "а", "ы", "ов", "ам", "ами", "ах", "е", "и", "ой", "ом", "у", "ость", "ение", "ный", "ная"};
    const char* enCons[] = {"b", "c", "d", "f", "g", "k", "l", "m", "n", "p", "r", "s", "t", "v", "w", "z"};
    const char* enVow[] = {"a", "e", "i", "o", "u"};
    const char* enEnds[] = {"", "s", "ed", "ing", "er", "ers", "ion", "ly"};
    auto pick = [&](const auto& array) { return std::string(array[rng() % std::size(array)]); };
    const char* common[] = {"и", "в", "на", "с", "не", "для", "по", "это", "the", "of", "and", "to", "a", "in", "is"};
    // These 15 words take ranks 0 to 14. The number 15 in PrefixQueries and in the common-word
    // call of WordQueries rests on that, so a longer or shorter list needs those changed too.
    words.assign(std::begin(common), std::end(common));
    for (int i = 0; i < 90000; ++i) {
      std::string w;
      // Of the nine values, 0 to 3 give a Russian word, 4 to 7 an English one and 8 a model name,
      // so about one word in nine is a model name.
      const int kind = static_cast<int>(rng() % 9);
      const int syllables = 2 + static_cast<int>(rng() % 3);
      if (kind < 4) {
        for (int k = 0; k < syllables; ++k) w += pick(ruCons) + pick(ruVow);
        w += pick(ruEnds);
      } else if (kind < 8) {
        for (int k = 0; k < syllables; ++k) w += pick(enCons) + pick(enVow);
        w += pick(enEnds);
      } else {
        // The bound is drawn anew at each test, yet the result is two or three letters: k = 0 and
        // 1 always pass, k = 2 passes about half the time, and k = 3 never does.
        for (int k = 0; k < 2 + static_cast<int>(rng() % 2); ++k) w += pick(enCons);
        w += std::to_string(rng() % 10000);
      }
      // Duplicates are kept, so one word can hold several ranks. WordQueries settles this by
      // taking the first of them.
      words.push_back(w);
    }
    double sum = 0;
    for (std::size_t i = 0; i < words.size(); ++i) {
      // Rank i weighs 1 / (i + 1), so the running sums start 1, 1.5, 1.83.
      sum += 1.0 / static_cast<double>(i + 1);
      cumulative.push_back(sum);
    }
  }

  // Picks a word by its weight: a number drawn evenly up to the total falls into one rank's
  // stretch of the running sums, and a binary search finds which. With sums 1, 1.5, 1.83 a draw of
  // 1.2 gives index 1, and rank 0 is hit twice as often as rank 1. Even a draw equal to the total
  // finds the last word, so the index stays in range.
  const std::string& Draw(std::mt19937& rng) const {
    std::uniform_real_distribution<double> u(0, cumulative.back());
    return words[static_cast<std::size_t>(std::lower_bound(cumulative.begin(), cumulative.end(), u(rng)) -
                                          cumulative.begin())];
  }
};

// Built on first use and then only read. The language makes a local static's initialisation happen
// once even if several threads arrive together, so pages may be generated in parallel.
const Vocabulary& Words() {
  static const Vocabulary v;
  return v;
}

// Takes the generator by reference and moves it on, so successive calls with one generator give
// different text, while a generator seeded the same way gives the same text again.
std::string Sentence(std::mt19937& rng, int words) {
  std::string s;
  for (int i = 0; i < words; ++i) {
    if (i) s += ' ';
    s += Words().Draw(rng);
  }
  return s;
}

// A book of generated pages; each page is made from its own seed when read.
class GeneratedBook final : public tv::BookReader {
 public:
  // Holds no text, only a range: the pages numbered first to first + count - 1. The numbers run on
  // across the books of a catalogue, so no two books there share a page name or seed.
  GeneratedBook(std::size_t first, std::size_t count) : first_(first), count_(count) {}
  std::vector<std::string> Pages() const override {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < count_; ++i) names.push_back("/p" + std::to_string(first_ + i) + ".htm");
    return names;
  }
  // The number in the name is the seed: "/p123.htm" loses its first two characters and stoul stops
  // at the dot, giving 123. The same name therefore gives the same page each time, which
  // WordQueries relies on to draw words the index really holds. No member is touched, so calls
  // don't disturb each other. A name without a number there makes stoul throw.
  std::optional<std::string> Read(const std::string& page, unsigned) const override {
    std::mt19937 rng(static_cast<std::uint32_t>(std::stoul(page.substr(2))));
    std::string html = "<html><head><meta charset=\"utf-8\"><title>" + Sentence(rng, 4) +
                       "</title><style>p { margin: 0 }</style></head><body>";
    // Counts bytes of paragraph text without the tags. The loop stops after the sentence that
    // reaches 2000, so a page runs over by at most one sentence. A Cyrillic letter counts as two.
    std::size_t text = 0;
    while (text < 2000) {
      // Sentences have 12 to 23 words. The full stop sticks to the last word, which is why
      // WordQueries cuts at dots as well as at spaces.
      const std::string p = Sentence(rng, 12 + static_cast<int>(rng() % 12)) + ".";
      text += p.size();
      html += "<p>" + p + "</p>\n";
    }
    return html + "</body></html>";
  }
  std::string Title() const override { return "Generated " + std::to_string(first_); }
  std::uint32_t Language() const override { return 0x419; }

 private:
  std::size_t first_, count_;
};

class GeneratedLibrary final : public tv::BookOpener {
 public:
  // Undoes the packing of GeneratedCatalogue: the name "g20000" gives first page 20000, and size
  // is taken as the number of pages. Only entries made in that form can be opened here. The caller
  // owns the reader.
  std::unique_ptr<tv::BookReader> Open(const tv::BookFile& book, unsigned) const override {
    const std::size_t first = std::stoul(book.name.substr(1));
    return std::make_unique<GeneratedBook>(first, static_cast<std::size_t>(book.size));
  }
};

// Cuts the pages into books of 10000, the last one taking what is left: 25000 pages give g0 and
// g10000 with 10000 each and g20000 with 5000. Zero pages give an empty catalogue.
tv::CatalogueBooks GeneratedCatalogue(std::size_t pages) {
  tv::CatalogueBooks c;
  constexpr std::size_t kPerBook = 10000;
  for (std::size_t first = 0; first < pages; first += kPerBook) {
    tv::BookFile b;
    b.name = "g" + std::to_string(first);
    b.path = "/generated/" + b.name + ".chm";
    // Not a byte size: it carries the page count to GeneratedLibrary::Open.
    b.size = static_cast<std::int64_t>(std::min(kPerBook, pages - first));
    // The same for every book and every call, so a catalogue made again looks unchanged.
    // RunGenerated sets it to 2 to make one book look modified.
    b.mtime = 1;
    c.books.push_back(b);
  }
  return c;
}

// Adds up the lengths of the regular files at every depth; folders themselves count for nothing.
// The iterator throws if the folder doesn't exist, so call it once the index has been written.
std::int64_t FolderBytes(const std::string& folder) {
  std::int64_t total = 0;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file()) total += static_cast<std::int64_t>(e.file_size());
  return total;
}

// One line for a full build: its speed, and the index's size beside the text's.
void PrintBuild(double seconds, const tv::IndexTotals& totals, std::int64_t indexBytes) {
  // MB means 10^6 bytes here. The last figure is index bytes over text bytes, so 0.50 would be an
  // index half as large as its text.
  std::printf("build: %.1f s (%.0f pages/s), %lld pages, text %.1f MB, index %.1f MB (%.2f of the text)\n", seconds,
              static_cast<double>(totals.pages) / seconds, static_cast<long long>(totals.pages),
              static_cast<double>(totals.textBytes) / 1e6, static_cast<double>(indexBytes) / 1e6,
              static_cast<double>(indexBytes) / static_cast<double>(totals.textBytes));
}

struct Percentiles {
  double p50 = 0, p95 = 0, max = 0;
};

// Takes its own copy because it has to sort it. An empty list gives zeros instead of reading past
// the end.
Percentiles Measure(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  Percentiles p;
  if (ms.empty()) return p;
  // With an even count this is the upper of the two middle values: for 20 timings it is the
  // eleventh smallest.
  p.p50 = ms[ms.size() / 2];
  // For 300 timings this is index 285. For 20 it is index 19, the last one, so p95 and max are
  // then the same value.
  p.p95 = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
  p.max = ms.back();
  return p;
}

// Times each query (ms), and counts queries that found something.
Percentiles TimeQueries(const tv::SearchIndex& index, const std::vector<std::string>& queries, bool ranked,
                        bool prefix, std::size_t* found) {
  std::vector<double> ms;
  *found = 0;
  for (const std::string& q : queries) {
    tv::SearchRequest r;
    r.text = q;
    r.ranked = ranked;
    r.lastWordPrefix = prefix;
    // The clock starts once the request is filled in and is read before the hits are freed or
    // anything is printed, so the figure is that of Search alone.
    const auto start = Clock::now();
    const auto hits = index.Search(r);
    ms.push_back(Seconds(start) * 1000);
    if (std::getenv("TORVANE_BENCH_VERBOSE")) std::printf("  %.2f ms  %s\n", ms.back(), q.c_str());
    if (!hits.empty()) ++*found;
  }
  return Measure(ms);
}

// Queries of one to three words that one generated page holds, each of
// rank first or more (the rarer words people look for when first is 100;
// the most common words after the function words when first is 15 and the
// ranks are cut at first + 100).
std::vector<std::string> WordQueries(std::size_t count, std::size_t pages, std::size_t first, bool commonOnly) {
  // Seeded afresh in each call, so the same arguments give the same queries again.
  std::mt19937 rng(99);
  std::unordered_map<std::string, std::size_t> rank;
  const auto& words = Words().words;
  // emplace leaves an existing entry alone, so a word drawn into the vocabulary twice keeps its
  // lowest, most frequent rank.
  for (std::size_t i = 0; i < words.size(); ++i) rank.emplace(words[i], i);
  std::vector<std::string> out;
  // One book standing for all the pages. Page text depends on the number only, so it reads the
  // same as in the books of 10000 that were indexed.
  GeneratedBook book(0, pages);
  while (out.size() < count) {
    const auto html = book.Read("/p" + std::to_string(rng() % pages) + ".htm", 0);
    const tv::PageText text = tv::ExtractPageText(*html, "UTF-8");
    std::vector<std::string> candidates;
    std::string word;
    // The added space closes the last word, which would otherwise be lost. Cutting byte by byte is
    // fine for UTF-8: no byte of a Cyrillic letter equals a space or a dot.
    for (const char c : text.body + " ") {
      if (c == ' ' || c == '.') {
        // The empty word left between a dot and a space isn't in the map, so it drops out here
        // with no check of its own.
        const auto it = rank.find(word);
        // With first 15 and commonOnly, ranks 15 to 114 pass; with first 100 and without it, every
        // rank from 100 up.
        if (it != rank.end() && it->second >= first && (!commonOnly || it->second < first + 100))
          candidates.push_back(word);
        word.clear();
      } else {
        word += c;
      }
    }
    // Another page is drawn instead; going on would divide by zero in the % below.
    if (candidates.empty()) continue;
    // The lengths go round 1, 2, 3 as the list grows, so 300 queries hold 100 of each.
    const std::size_t n = 1 + out.size() % 3;
    std::string q;
    // Words are drawn with repetition, so a query may name one twice. The list has an entry for
    // each occurrence, which favours words the page repeats.
    for (std::size_t k = 0; k < n; ++k) q += (k ? " " : "") + candidates[rng() % candidates.size()];
    out.push_back(q);
  }
  return out;
}

std::vector<std::string> PrefixQueries(std::size_t count) {
  std::mt19937 rng(5);
  std::vector<std::string> out;
  const auto& words = Words().words;
  while (out.size() < count) {
    // Ranks 15 to 5014: past the function words, but still common enough to be typed often.
    const std::string& w = words[15 + rng() % 5000];
    // Three typed characters (Cyrillic letters are two bytes each).
    std::size_t bytes = 0;
    // A lead byte of 0xC0 or more starts a two-byte letter, and the vocabulary holds nothing
    // longer. Three Cyrillic letters thus give 6 bytes and three English ones 3, and the cut never
    // splits a letter.
    for (int c = 0; c < 3 && bytes < w.size(); ++c) bytes += (static_cast<unsigned char>(w[bytes]) >= 0xC0) ? 2 : 1;
    // A word of just three characters is passed over, so each query is a true beginning of a
    // longer word.
    if (bytes < w.size()) out.push_back(w.substr(0, bytes));
  }
  return out;
}

// The steps build on each other: a full build, two reopenings, an update with nothing to do, an
// update of one book, then the queries, which so run on an index that has already been updated in
// place. pages must be at least 1, since the first book is modified below and the query pages are
// drawn modulo pages.
void RunGenerated(std::size_t pages, const std::string& cacheRoot) {
  std::printf("\n== generated books: %zu pages, %u threads\n", pages, tv::BatchThreads());
  const tv::CatalogueBooks catalogue = GeneratedCatalogue(pages);
  const tv::IndexLocation location = tv::LocateIndex("/generated/" + std::to_string(pages) + ".tvd", cacheRoot);
  // Held by pointer so that it can be destroyed in mid-function, before the index is opened again
  // from disk.
  auto built = std::make_unique<tv::SearchIndex>(location, tv::SearchIndex::Open::Rebuild);
  auto start = Clock::now();
  const tv::UpdateSummary s = built->Update(catalogue, GeneratedLibrary(), {});
  const double build = Seconds(start);
  built.reset();
  start = Clock::now();
  // Stays open to the end of the function, so the updates below run beside a second open index on
  // the same folder.
  const tv::SearchIndex quick(location, tv::SearchIndex::Open::Quick);
  const double quickOpen = Seconds(start);
  start = Clock::now();
  tv::SearchIndex index(location, tv::SearchIndex::Open::Verify);
  const double verifyOpen = Seconds(start);
  start = Clock::now();
  // The catalogue is the very one just indexed. The count of books read printed for it shows
  // whether the update recognised that.
  const tv::UpdateSummary again = index.Update(catalogue, GeneratedLibrary(), {});
  const double update = Seconds(start);
  // Taken before the one-book update, so the line printed after that update shows how much
  // replacing a book made the index grow.
  const std::int64_t bytes = FolderBytes(location.books);
  PrintBuild(build, s.totals, bytes);

  std::printf("open: %.1f ms (integrity check: %.0f ms); update with nothing changed: %.1f ms (%zu books read)\n",
              quickOpen * 1000, verifyOpen * 1000, update * 1000, again.booksIndexed);
  tv::CatalogueBooks changed = catalogue;
  // Only the time stamp differs. The pages come out word for word the same, so the amount of text
  // stays put and any change in index size comes from the replacement itself.
  changed.books.front().mtime = 2;
  start = Clock::now();
  const tv::UpdateSummary one = index.Update(changed, GeneratedLibrary(), {});
  const double oneBook = Seconds(start);
  std::printf("update with one book changed: %.1f s (%zu pages), index then %.1f MB (%.2f of the text)\n", oneBook,
              one.pagesIndexed, static_cast<double>(FolderBytes(location.books)) / 1e6,
              static_cast<double>(FolderBytes(location.books)) / static_cast<double>(one.totals.textBytes));
  std::size_t found = 0;
  // Content words (what people look for), then the most common words after
  // the function words (the worst case).
  const auto words = WordQueries(300, pages, 100, false);
  TimeQueries(index, words, true, false, &found);  // warm the page cache
  auto p = TimeQueries(index, words, true, false, &found);
  std::printf("content words, ranked with snippets: p50 %.2f ms, p95 %.2f ms, max %.2f ms (%zu of %zu found)\n",
              p.p50, p.p95, p.max, found, words.size());
  const auto common = WordQueries(300, pages, 15, true);
  p = TimeQueries(index, common, true, false, &found);
  std::printf("common words, ranked with snippets: p50 %.2f ms, p95 %.2f ms, max %.2f ms (%zu of %zu found)\n",
              p.p50, p.p95, p.max, found, common.size());
  // The same prefixes serve the quick and the ranked run, so the two lines differ only by the
  // ranking.
  const auto prefixes = PrefixQueries(300);
  p = TimeQueries(index, prefixes, false, true, &found);
  std::printf("3 typed characters, first results: p50 %.2f ms, p95 %.2f ms, max %.2f ms (%zu found)\n", p.p50,
              p.p95, p.max, found);
  p = TimeQueries(index, prefixes, true, true, &found);
  std::printf("3 typed characters, ranked: p50 %.2f ms, p95 %.2f ms, max %.2f ms\n", p.p50, p.p95, p.max);
}

// The plain way: every page read, its text extracted, the words looked for
// (lower-cased substrings, all of them required).
std::size_t PlainScan(const tv::ChmArchive& archive, const std::vector<std::string>& words) {
  // Counts pages, not occurrences. An empty list of words would count every HTML page that can be
  // read.
  std::size_t hits = 0;
  for (const std::string& name : archive.Names()) {
    if (!tv::IsHtmlPage(name)) continue;
    const auto html = archive.Read(name);
    if (!html) continue;
    tv::PageText text = tv::ExtractPageText(*html, tv::DetectHtmlEncoding(*html, archive.language()));
    // Only the page is lower-cased, so the words must be given in lower case already. A substring
    // is enough: "docking" is also found inside "undocking".
    const std::string all = tv::LowerAscii(text.title + " " + text.body);
    bool every = true;
    // Once one word is missing, the && skips the search for the rest.
    for (const std::string& w : words) every = every && all.find(w) != std::string::npos;
    if (every) ++hits;
  }
  return hits;
}

void RunLcl(const std::string& cacheRoot) {
  const std::string lcl = "/usr/share/doc/lazarus/2.2.6/lcl.chm";
  if (!fs::exists(lcl)) {
    std::printf("\n== lcl.chm: not installed (lazarus-doc-2.2)\n");
    return;
  }
  std::printf("\n== lcl.chm (%u threads)\n", tv::BatchThreads());
  const tv::Collator collator(tv::Collator::Strength::Secondary, "");
  tv::TextList list(collator);
  // One index line: a name, an equals sign, the book's path, then "::" and a page in it. RunCopies
  // writes its lines the same way.
  list.Add("LCL=" + lcl + "::/index.html");
  const tv::CatalogueBooks books = tv::BooksOfIndex(list, "/");
  const tv::IndexLocation location = tv::LocateIndex("/lcl/Main.tvd", cacheRoot);
  tv::SearchIndex index(location, tv::SearchIndex::Open::Rebuild);
  // Read after the index is opened, so opening isn't counted. Set beside the build's wall time it
  // tells how many cores were kept busy: 12 s of CPU in 3 s would be four.
  const double cpu = CpuSeconds();
  auto start = Clock::now();
  const auto s = index.Update(books, tv::ChmBookOpener(), {});
  const double build = Seconds(start);
  const std::int64_t bytes = FolderBytes(location.books);
  PrintBuild(build, s.totals, bytes);
  std::printf("build CPU: %.1f s\n", CpuSeconds() - cpu);

  // A stop asked at several points of a rebuild: how long until the update
  // returns. Each rebuild goes into a folder of its own.
  std::printf("stop while indexing (ms from the stop to the update's return):");
  double worstStop = 0;
  // The delays are spread so that the stop lands in different stages of the build. Times ten they
  // give whole, distinct folder suffixes: 0.2 becomes -stop2 and 4.5 becomes -stop45.
  for (const double after : {0.2, 0.8, 1.5, 2.2, 2.6, 3.0, 3.5, 4.5}) {
    const tv::IndexLocation aside =
        tv::LocateIndex("/lcl/Stop.tvd", cacheRoot + "-stop" + std::to_string(static_cast<int>(after * 10)));
    tv::SearchIndex building(aside, tv::SearchIndex::Open::Rebuild);
    std::stop_source stop;
    tv::UpdateOptions options;
    options.stop = stop.get_token();
    bool stopped = false;
    Clock::time_point returned;
    // The update needs a thread of its own, as this one sleeps and then asks for the stop. stopped
    // and returned are plain variables: the worker alone writes them and they are read only after
    // join, which puts the writes before the reads.
    std::thread worker([&] {
      stopped = building.Update(books, tv::ChmBookOpener(), options).stopped;
      returned = Clock::now();
    });
    std::this_thread::sleep_for(std::chrono::duration<double>(after));
    const auto asked = Clock::now();
    stop.request_stop();
    worker.join();
    const double ms = std::chrono::duration<double, std::milli>(returned - asked).count();
    // An update that finished before the stop was asked has returned earlier than asked, so its ms
    // would be negative. Such a run prints "done" and stays out of the worst figure.
    if (stopped) {
      worstStop = std::max(worstStop, ms);
      std::printf(" at %.1f s: %.0f;", after, ms);
    } else {
      std::printf(" at %.1f s: done;", after);
    }
    fs::remove_all(cacheRoot + "-stop" + std::to_string(static_cast<int>(after * 10)));
  }
  std::printf(" worst %.0f ms\n", worstStop);

  const auto archive = tv::ChmArchive::Open(lcl);
  // Given in lower case because PlainScan compares them with lower-cased text.
  const std::vector<std::vector<std::string>> queries = {
      {"tbutton"}, {"onclick", "handler"}, {"canvas", "pixels"}, {"docking"}, {"tstringgrid", "cells"}};
  std::printf(
      "| query | index: ms (best 20, snippets) | index: pages (word forms) | plain scan: ms | plain scan: pages "
      "(substrings) |\n|---|---|---|---|---|\n");
  for (const auto& words : queries) {
    std::string q;
    for (const auto& w : words) q += (q.empty() ? "" : " ") + w;
    tv::SearchRequest all;
    all.text = q;
    // High enough to count all matches. This search isn't timed; the timed one below keeps the
    // default limit.
    all.limit = 1000000;
    const std::size_t count = index.Search(all).size();
    tv::SearchRequest r;  // what a user sees: the best 20, with snippets
    r.text = q;
    start = Clock::now();
    index.Search(r);
    const double ours = Seconds(start) * 1000;
    start = Clock::now();
    const std::size_t plain = PlainScan(*archive, words);
    const double scan = Seconds(start) * 1000;
    std::printf("| %s | %.1f | %zu | %.0f | %zu |\n", q.c_str(), ours, count, scan, plain);
  }
  std::size_t found = 0;
  // All but "form" were searched just above, so these are mostly warm figures. With six timings
  // p95 is the slowest.
  auto p = TimeQueries(index, {"tbutton", "onclick handler", "canvas", "docking", "tstringgrid cells", "form"}, true,
                       false, &found);
  std::printf("ranked, 20 with snippets: p50 %.2f ms, p95 %.2f ms\n", p.p50, p.p95);
}

// The words of a text as the index cuts them (no stems).
std::vector<std::string> WordsOf(const std::string& text) {
  // Cuts the folded text at its spaces: "a bc" gives "a" from 0 to 1, then "bc" from 2 to the end.
  // Empty text gives an empty list.
  std::vector<std::string> out;
  std::string folded = tv::FoldedWords(text);
  std::size_t at = 0;
  while (at < folded.size()) {
    std::size_t space = folded.find(' ', at);
    if (space == std::string::npos) space = folded.size();
    out.push_back(folded.substr(at, space - at));
    at = space + 1;
  }
  return out;
}

// The fixed query set, drawn with a seed from the pages' own words by the
// number of pages holding them: 20 of the 100 most frequent, 20 of middling
// frequency (ranks 1000 to 5000), 10 pairs of words of one page.
std::vector<std::string> DrawQueries(const std::vector<tv::PageText>& pages) {
  std::unordered_map<std::string, std::size_t> df;
  for (const auto& p : pages) {
    auto words = WordsOf(p.title + " " + p.body);
    // unique drops only neighbours, so the words are sorted first. Each page then adds at most 1
    // to a word's count, which makes df a number of pages, not of occurrences.
    std::sort(words.begin(), words.end());
    words.erase(std::unique(words.begin(), words.end()), words.end());
    // Words of one byte and words that start with a digit are left out. The cast is needed because
    // isdigit is undefined for negative char values, which UTF-8 bytes can be.
    for (const auto& w : words)
      if (w.size() >= 2 && !std::isdigit(static_cast<unsigned char>(w[0]))) ++df[w];
  }
  std::vector<std::pair<std::size_t, std::string>> ranked;
  for (const auto& [w, n] : df) ranked.emplace_back(n, w);
  // Most frequent first, ties by spelling. Without the tie rule the order would follow the hash
  // map's, and the fixed seed would no longer pick the same queries everywhere.
  std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  std::mt19937 rng(2026);
  std::vector<std::string> out;
  // Ranks 0 to 99, or fewer in a small vocabulary. Words are drawn with repetition, so one can
  // come up twice. At least one word must have been counted.
  for (int i = 0; i < 20; ++i) out.push_back(ranked[rng() % std::min<std::size_t>(100, ranked.size())].second);
  for (int i = 0; i < 20; ++i) {
    // Both ends are held within the list so that hi - lo is at least 1. With 8000 words the ranks
    // are 1000 to 4999; with 300 words lo is 299 and hi 300, so the last word is taken each time.
    const std::size_t lo = std::min<std::size_t>(1000, ranked.size() - 1);
    const std::size_t hi = std::min<std::size_t>(5000, ranked.size());
    out.push_back(ranked[lo + rng() % (hi - lo)].second);
  }
  // The order of the result matters: 0 to 19 are the frequent words, 20 to 39 the middling ones,
  // 40 to 49 the pairs. RunCopies takes its prefixes from 20 to 39.
  while (out.size() < 50) {
    const auto words = WordsOf(pages[rng() % pages.size()].body);
    if (words.size() < 2) continue;
    const std::string& a = words[rng() % words.size()];
    const std::string& b = words[rng() % words.size()];
    // A pair must be two different words of at least two bytes; otherwise a new page is drawn.
    if (a == b || a.size() < 2 || b.size() < 2) continue;
    out.push_back(a + " " + b);
  }
  return out;
}

// Phrases drawn with a seed from the pages' own text: 10 of two words in a
// row and 5 of three, quoted.
std::vector<std::string> DrawPhrases(const std::vector<tv::PageText>& pages) {
  // Seeded on each call, so RunCopies gets the same phrases in every round.
  std::mt19937 rng(2027);
  std::vector<std::string> out;
  while (out.size() < 15) {
    const auto words = WordsOf(pages[rng() % pages.size()].body);
    const std::size_t n = out.size() < 10 ? 2 : 3;
    if (words.size() < n) continue;
    // The last start allowed is the one where n words still fit: of 5 words, a phrase of 3 can
    // start at 0, 1 or 2.
    const std::size_t at = rng() % (words.size() - n + 1);
    std::string q = "\"";
    for (std::size_t k = 0; k < n; ++k) q += (k ? " " : "") + words[at + k];
    out.push_back(q + "\"");
  }
  return out;
}

// The same pages in a plain Xapian database, as a program using Xapian
// directly would make it: TermGenerator with the English stemmer, the text
// as document data, QueryParser (all words required), MSet::snippet.
class PlainXapian final {
 public:
  // Writes one database and then opens it once per copy, so the combined one answers as if it held
  // every page that many times while the disk holds it once.
  PlainXapian(const std::vector<tv::PageText>& pages, std::size_t copies, const std::string& folder) {
    for (std::size_t c = 0; c < copies; ++c) {
      const std::string path = folder + "/plain" + std::to_string(c);
      if (c == 0) {
        // Overwrites, since a folder kept between runs may still hold the database of the last
        // one.
        Xapian::WritableDatabase db(path, Xapian::DB_CREATE_OR_OVERWRITE);
        Xapian::TermGenerator gen;
        gen.set_stemmer(stem_);
        for (const auto& p : pages) {
          Xapian::Document doc;
          gen.set_document(doc);
          // The 3 makes each title word count three times in the weighting.
          gen.index_text(p.title, 3);
          // Leaves a gap in the word positions, so no phrase can match across the end of the title
          // and the start of the body.
          gen.increase_termpos();
          gen.index_text(p.body);
          doc.set_data(p.body);
          db.add_document(doc);
        }
        // Must come before the database is opened for reading below, which sees only what is
        // committed.
        db.commit();
        first_ = path;
      }
      // Copies of the first: the same database opened again, as the
      // copies of the book are the same pages.
      all_.add_database(Xapian::Database(first_));
    }
    // Must be the same stemmer as the one used for indexing, or the stems in a query wouldn't
    // match those stored.
    parser_.set_stemmer(stem_);
    parser_.set_stemming_strategy(Xapian::QueryParser::STEM_SOME);
    parser_.set_default_op(Xapian::Query::OP_AND);
    parser_.set_database(all_);
  }

  std::size_t Search(const std::string& text) {
    Xapian::Enquire enquire(all_);
    const Xapian::Query q = parser_.parse_query(text);
    enquire.set_query(q);
    const Xapian::MSet m = enquire.get_mset(0, 20);
    std::size_t n = 0;
    for (auto it = m.begin(); it != m.end(); ++it) {
      // Made for each hit though the text isn't shown: the index it is compared with returns
      // snippets too, so both sides must pay for them.
      const std::string snippet = m.snippet(it.get_document().get_data(), 120, stem_);
      n += snippet.empty() ? 0 : 1;
    }
    return m.size();
  }

 private:
  Xapian::Stem stem_{"english"};
  std::string first_;
  Xapian::Database all_;
  Xapian::QueryParser parser_;
};

void RunCopies(std::size_t copies, const fs::path& root) {
  const std::string lcl = "/usr/share/doc/lazarus/2.2.6/lcl.chm";
  if (!fs::exists(lcl)) {
    std::printf("\n== lcl.chm: not installed (lazarus-doc-2.2)\n");
    return;
  }
  std::printf("\n== %zu copies of lcl.chm (%u threads)\n", copies, tv::BatchThreads());
  const fs::path books = root / "books";
  fs::create_directories(books);
  const tv::Collator collator(tv::Collator::Strength::Secondary, "");
  tv::TextList list(collator);
  for (std::size_t c = 0; c < copies; ++c) {
    const fs::path copy = books / ("lcl" + std::to_string(c) + ".chm");
    std::error_code ec;
    // Skipped when the file is there from an earlier run in a kept folder. A hard link takes no
    // extra space but works only within one file system; elsewhere ec is set and the next line
    // makes a real copy. ec is new in each turn, so one failure doesn't carry over.
    if (!fs::exists(copy)) fs::create_hard_link(lcl, copy, ec);
    if (ec) fs::copy_file(lcl, copy);
    list.Add("LCL" + std::to_string(c) + "=" + copy.string() + "::/index.html");
  }
  const tv::CatalogueBooks catalogue = tv::BooksOfIndex(list, "/");
  const tv::IndexLocation location = tv::LocateIndex((root / "Main.tvd").string(), (root / "cache").string());
  // A kept folder keeps its index: only the queries are timed again.
  tv::SearchIndex index(location, std::getenv("TORVANE_BENCH_ROOT") ? tv::SearchIndex::Open::Quick
                                                                    : tv::SearchIndex::Open::Rebuild);
  auto start = Clock::now();
  // Run for a reused index as well; the time printed is then that of an update, not of a full
  // build.
  const auto s = index.Update(catalogue, tv::ChmBookOpener(), {});
  PrintBuild(Seconds(start), s.totals, FolderBytes(location.books));

  const auto archive = tv::ChmArchive::Open(lcl);
  // The pages of a single copy, held in memory: the queries and phrases are drawn from them, and
  // PlainXapian indexes them.
  std::vector<tv::PageText> pages;
  for (const std::string& name : archive->Names()) {
    if (!tv::IsHtmlPage(name)) continue;
    if (const auto html = archive->Read(name))
      pages.push_back(tv::ExtractPageText(*html, tv::DetectHtmlEncoding(*html, archive->language())));
  }
  const std::vector<std::string> queries = DrawQueries(pages);
  std::size_t found = 0;
  TimeQueries(index, queries, true, false, &found);  // warm the page cache
  std::vector<std::string> prefixes;
  // Only the middling words give prefixes. The length test leaves out words of three bytes or
  // fewer, so there can be fewer than 20.
  for (std::size_t i = 20; i < 40; ++i)
    if (queries[i].size() > 3) prefixes.push_back(queries[i].substr(0, 3));
  // At least one round: atoi gives 0 for text that isn't a number, and max lifts that to 1.
  const int rounds = std::getenv("TORVANE_BENCH_ROUNDS") ? std::max(1, std::atoi(std::getenv("TORVANE_BENCH_ROUNDS"))) : 1;
  for (int round = 0; round < rounds; ++round) {
    auto p = TimeQueries(index, queries, true, false, &found);
    std::printf("ours: 50 drawn queries, ranked, 20 with snippets: p50 %.2f ms, p95 %.2f ms, max %.2f ms (%zu found)\n",
                p.p50, p.p95, p.max, found);
    const std::vector<std::string> phrases = DrawPhrases(pages);
    p = TimeQueries(index, phrases, true, false, &found);
    std::printf("ours: 15 drawn phrases, ranked, 20 with snippets: p50 %.2f ms, p95 %.2f ms, max %.2f ms (%zu found)\n",
                p.p50, p.p95, p.max, found);
    p = TimeQueries(index, prefixes, false, true, &found);
    std::printf("ours: 3 typed characters, first results: p50 %.2f ms, p95 %.2f ms, max %.2f ms\n", p.p50, p.p95,
                p.max);
    // What the panel asks next, the prefix's words ranked.
    p = TimeQueries(index, prefixes, true, true, &found);
    std::printf("ours: 3 typed characters, ranked: p50 %.2f ms, p95 %.2f ms, max %.2f ms\n", p.p50, p.p95, p.max);
  }

  start = Clock::now();
  // The constructor does all the work, so the time covers writing one copy and opening it as many
  // times as there are copies.
  PlainXapian plain(pages, copies, root.string());
  std::printf("xapian directly: build of one copy %.1f s\n", Seconds(start));
  // The first round only warms the caches and its timings are dropped, to match the untimed pass
  // made over the other index.
  for (int round = 0; round < 2; ++round) {
    std::vector<double> ms;
    for (const std::string& q : queries) {
      const auto t = Clock::now();
      plain.Search(q);
      ms.push_back(Seconds(t) * 1000);
    }
    if (round == 1) {
      const auto x = Measure(ms);
      std::printf("xapian directly: the same queries, 20 with snippets: p50 %.2f ms, p95 %.2f ms, max %.2f ms\n",
                  x.p50, x.p95, x.max);
    }
  }

  // A page that is one word 100,000 times: the work per hit is bounded.
  std::printf("queries: ");
  // The drawn queries are printed so that the figures of two runs can be checked to rest on the
  // same set.
  for (const auto& q : queries) std::printf("%s | ", q.c_str());
  std::printf("\n");
}

// One book of 200 pages, one of them a single word 100,000 times.
class RepeatedWordLibrary final : public tv::BookOpener {
 public:
  // Ignores its arguments: whatever book is asked for, the same 200 pages come back.
  std::unique_ptr<tv::BookReader> Open(const tv::BookFile&, unsigned) const override {
    return std::make_unique<Book>();
  }

 private:
  class Book final : public tv::BookReader {
   public:
    std::vector<std::string> Pages() const override {
      std::vector<std::string> out;
      for (int i = 0; i < 200; ++i) out.push_back("/" + std::to_string(i) + ".htm");
      return out;
    }
    std::optional<std::string> Read(const std::string& page, unsigned) const override {
      std::string body;
      if (page == "/0.htm") {
        for (int i = 0; i < 100000; ++i) body += "word ";
        // The one other word stands last, so page 0 holds "word others" but nowhere "others word".
        // On the other pages "others" is followed by "on". RunRepeated needs this for a phrase
        // whose words are all present and which still matches nothing.
        body += "others";
      } else {
        body = "a word among others on page " + page;
      }
      return "<html><body><p>" + body + "</p></body></html>";
    }
    std::string Title() const override { return "R"; }
    std::uint32_t Language() const override { return 0x409; }
  };
};

void RunRepeated(const std::string& cacheRoot) {
  tv::CatalogueBooks catalogue;
  catalogue.books.push_back(tv::BookFile{"r.chm", "/repeated/r.chm", 1, 1});
  tv::SearchIndex index(tv::LocateIndex("/repeated/Main.tvd", cacheRoot), tv::SearchIndex::Open::Rebuild);
  index.Update(catalogue, RepeatedWordLibrary(), {});
  std::vector<double> ms;
  // The same search 20 times over, so p50 shows the settled time and max takes in the first, cold
  // one.
  for (int i = 0; i < 20; ++i) {
    tv::SearchRequest r;
    r.text = "word";
    const auto t = Clock::now();
    index.Search(r);
    ms.push_back(Seconds(t) * 1000);
  }
  const auto p = Measure(ms);
  std::printf("\n== a page of one word 100,000 times, among 200: ranked with snippets p50 %.2f ms, max %.2f ms\n",
              p.p50, p.max);
  // Both words on the page but never in this order: the whole page is read.
  for (const char* phrase : {"\"word word\"", "\"others word\""}) {
    // The list is shared with the runs above, so it is emptied for each phrase to have figures of
    // its own.
    ms.clear();
    std::size_t hits = 0;
    for (int i = 0; i < 20; ++i) {
      tv::SearchRequest r;
      r.text = phrase;
      const auto t = Clock::now();
      // Each run sets the count again, and the last is printed. As the pages are written, "word
      // word" stands on page 0 alone and "others word" on none.
      hits = index.Search(r).size();
      ms.push_back(Seconds(t) * 1000);
    }
    const auto q = Measure(ms);
    std::printf("   phrase %s: p50 %.2f ms, max %.2f ms (%zu hits)\n", phrase, q.p50, q.max, hits);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // TORVANE_BENCH_ROOT: a folder kept between runs (copies mode reuses its index).
  const char* kept = std::getenv("TORVANE_BENCH_ROOT");
  // The process id keeps two runs at the same time out of each other's folder.
  const fs::path root = kept ? fs::path(kept) : fs::temp_directory_path() / ("torvane-search-bench-" + std::to_string(getpid()));
  fs::create_directories(root);
  const std::string which = argc > 1 ? argv[1] : "";
  // Any other argument is taken as a page count, and stoul throws if it isn't a number. No
  // argument at all runs both sizes and then the two modes below, each in its own subfolder.
  if (which != "lcl" && which != "copies" && which != "repeated") {
    std::vector<std::size_t> sizes = {10000, 100000};
    if (!which.empty()) sizes = {static_cast<std::size_t>(std::stoul(which))};
    if (which != "copies")
      for (const std::size_t n : sizes) RunGenerated(n, (root / std::to_string(n)).string());
  }
  if (which.empty() || which == "lcl") RunLcl((root / "lcl").string());
  if (which.empty() || which == "repeated") RunRepeated((root / "repeated").string());
  // One copy if no number is given.
  if (which == "copies") RunCopies(argc > 2 ? std::stoul(argv[2]) : 1, root);
  std::error_code ec;
  if (kept || std::getenv("TORVANE_BENCH_KEEP")) {
    std::printf("\nkept: %s\n", root.c_str());
  } else {
    // Called with an error code, so a file that can't be removed doesn't end the run with an
    // exception after the figures are out.
    fs::remove_all(root, ec);
  }
  return 0;
}
