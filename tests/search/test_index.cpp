// The index: word forms, ranking, the query language against the engine,
// updates, damage, a kill while indexing, a cache that cannot be written.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <map>
#include <mutex>
#include <stop_token>

#include "ItsAddress.h"
#include "MemoryBooks.h"
#include "SearchIndex.h"

namespace {

// Table rows print as their names in test listings.
template <class Row>
  requires requires(const Row& r) { r.name; }
// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// row types. The constraint leaves types without a name member to the default printer, which may
// dump their raw bytes.
void PrintTo(const Row& row, std::ostream* os) {
  *os << row.name;
}

using searchtest::MemoryBook;
using searchtest::MemoryLibrary;
using searchtest::Page;
using searchtest::Pages;
using searchtest::TempDir;

// What a test needs besides the index itself. cache must be declared before location, whose
// initialiser uses its path, since members are initialised in order of declaration.
struct Fixture {
  TempDir cache;
  MemoryLibrary library;
  tv::IndexLocation location = tv::LocateIndex("/catalogues/Main.tvd", cache.Path());

  // Builds the catalogue anew from the library at each call, so a Put or Remove made before it is
  // seen. Nodes added by hand to an earlier catalogue are not part of it; tests that need them
  // call the index directly.
  tv::UpdateSummary Update(tv::SearchIndex& index, tv::UpdateOptions options = {}) {
    // Zero means that the test made no choice. Tests that depend on one book being finished before
    // the next pass 1.
    if (!options.threads) options.threads = 3;
    return index.Update(library.Catalogue(), library, options);
  }
};

// With prefix set, the last word matches as the beginning of a word, as if still being typed:
// "alp" then finds "alpha".
std::vector<tv::SearchHit> Find(const tv::SearchIndex& index, const std::string& text, bool prefix = false) {
  tv::SearchRequest request;
  request.text = text;
  request.lastWordPrefix = prefix;
  return index.Search(request);
}

struct FormCase {
  const char* name;
  const char* body;
  const char* query;
  bool found;
};

class WordForms : public testing::TestWithParam<FormCase> {};

// One page holds the text under test, the other a filler that none of the queries ask for.
// Comparing "something was found" with the expected flag lets one check serve both the matching
// and the non-matching rows.
TEST_P(WordForms, Match) {
  const FormCase& c = GetParam();
  Fixture f;
  f.library.Put("a.chm", MemoryBook{"A", 0x419, {{"/p.htm", Page("page", c.body)}, {"/other.htm", Page("x", "filler")}}});
  tv::SearchIndex index(f.location);
  f.Update(index);
  EXPECT_EQ(!Find(index, c.query).empty(), c.found) << c.body << " / " << c.query;
}

INSTANTIATE_TEST_SUITE_P(
    Index, WordForms,
    testing::Values(FormCase{"RussianPluralFindsLocative", "Кэш есть во всех процессорах", "процессоры", true},
                    FormCase{"EnglishPluralFindsSingular", "one graphics card", "cards", true},
                    FormCase{"EnglishSingularFindsPlural", "two graphics cards", "card", true},
                    FormCase{"PlainEFindsYo", "Ёмкость кэша", "емкость", true},
                    FormCase{"YoFindsPlainE", "емкость кэша", "Ёмкость", true},
                    FormCase{"CaseIgnored", "DDR2 SDRAM", "ddr2 sdram", true},
                    FormCase{"DiacriticsIgnored", "Café crème", "cafe", true},
                    FormCase{"PrefixOfSurfaceForm", "во всех процессорах", "процессора*", true},
                    FormCase{"PhraseThroughStems", "second level caches", "\"level cache\"", true},
                    FormCase{"PhraseNeedsOrder", "level two cache", "\"level cache\"", false},
                    FormCase{"OtherWordNotFound", "процессор", "память", false},
                    FormCase{"ExcludedWord", "intel and amd", "intel -amd", false},
                    FormCase{"AlternativeFound", "intel only", "amd OR intel", true},
                    FormCase{"CjkWordInsideARun", "郵便番号を入力してください", "郵便番号", true},
                    FormCase{"CjkPhraseInsideARun", "郵便番号を入力してください", "\"番号を入力\"", true},
                    FormCase{"CjkCharactersApartAreNoWord", "郵便の番号", "郵便番号", false},
                    FormCase{"PrefixAfterAPhrase", "level two cache", "\"level two\" cac*", true},
                    // A phrase is checked in the page's text: its words on the
                    // page, apart or in another order, are not the phrase.
                    FormCase{"PhraseWordsApart", "cache at one level, then level two of the cache", "\"level cache\"", false},
                    FormCase{"PhraseAfterItsWordsApart", "level two cache, then level caches", "\"level cache\"", true},
                    FormCase{"PhraseAfterItsFirstWordTwice", "level level cache", "\"level cache\"", true},
                    FormCase{"PhraseOfOneWordTwice", "cache level cache", "\"cache cache\"", false},
                    FormCase{"PhraseOrAWordOnThePage", "level two cache", "\"level cache\" OR two", true},
                    FormCase{"PhraseOrAWordElsewhere", "level two cache other", "\"level cache\" OR other", true},
                    FormCase{"PhraseOrAWordNowhere", "level two cache", "\"level cache\" OR nowhere", false},
                    FormCase{"ExcludedPhraseWordsApart", "level two cache", "two -\"level cache\"", true},
                    FormCase{"ExcludedPhrase", "level cache two", "two -\"level cache\"", false},
                    FormCase{"RussianPhrase", "кэши второго уровня", "\"второго уровня\"", true},
                    FormCase{"RussianPhraseNeedsOrder", "уровня второго", "\"второго уровня\"", false},
                    FormCase{"PhraseWithoutDiacritics", "Café crème brûlée", "\"cafe creme\"", true},
                    FormCase{"LatinAndCjkPhrase", "type abc 郵便番号", "\"abc 郵便\"", true},
                    FormCase{"LatinAndCjkPhraseApart", "type abc の郵便番号", "\"abc 郵便\"", false},
                    FormCase{"CjkWordInsideARunAfterLatin", "abc郵便番号です", "便番", true}),
    [](const auto& row) { return std::string(row.param.name); });

// The best page is given by its place in the list: "/1.htm" is the second entry.
struct RankCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> pages;  // title, body; page i is "/i.htm"
  const char* query;
  const char* best;
};

class Ranking : public testing::TestWithParam<RankCase> {};

// Checks the first hit and the score scale. The order of the remaining hits is left open, so a
// change of weights may move them freely.
TEST_P(Ranking, BestFirst) {
  const RankCase& c = GetParam();
  Fixture f;
  MemoryBook book{"R", 0x409, {}};
  for (std::size_t i = 0; i < c.pages.size(); ++i)
    book.pages["/" + std::to_string(i) + ".htm"] = Page(c.pages[i].first, c.pages[i].second);
  f.library.Put("r.chm", book);
  tv::SearchIndex index(f.location);
  f.Update(index);
  const auto hits = Find(index, c.query);
  // front() below needs at least one hit.
  ASSERT_FALSE(hits.empty());
  EXPECT_EQ(hits.front().page, c.best);
  // Scores are relative to the best hit of the same search, which gets 100. They cannot be
  // compared between two searches.
  EXPECT_EQ(hits.front().score, 100);
  for (const auto& h : hits) {
    EXPECT_GE(h.score, 1);
    EXPECT_LE(h.score, 100);
  }
}

// In each row page 0 has something in its favour that must not win. "TButton" stands four times in
// the body of page 0, yet page 1, whose title is the whole query, comes first. In the last row
// "memory" is on all four pages and twice on page 0, but "ddr2" is on one page alone and so
// decides.
INSTANTIATE_TEST_SUITE_P(
    Index, Ranking,
    testing::Values(
        RankCase{"TitleOutweighsBody",
                 {{"Other", "memory modules and more words here"}, {"Memory", "modules and more words here"}},
                 "memory",
                 "/1.htm"},
        RankCase{"MoreOccurrencesFirst",
                 {{"a", "cache line and other words of the same length"}, {"b", "cache cache cache words"}},
                 "cache",
                 "/1.htm"},
        RankCase{"ExactFormAboveOtherForms",
                 {{"a", "animating things animating"}, {"b", "animals here"}},
                 "animals",
                 "/1.htm"},
        RankCase{"TitleEqualToTheQueryFirst",
                 {{"tbuttoncelleditor", "TButton TButton TButton TButton"}, {"TButton", "the class page"}},
                 "TButton",
                 "/1.htm"},
        RankCase{"RareWordWeighsMore",
                 {{"a", "memory memory"}, {"b", "memory ddr2"}, {"c", "memory"}, {"d", "memory"}},
                 "memory OR ddr2",
                 "/1.htm"}),
    [](const auto& row) { return std::string(row.param.name); });

// Books are matched one by one; a word's weight must still be its rarity in
// the whole catalogue, or a word rare in a small corner outranks pages that
// hold it more often elsewhere.
TEST(Index, BooksWeighedAsOneCatalogue) {
  Fixture f;
  MemoryBook a{"A", 0x409, {}}, b{"B", 0x409, {}};
  for (int i = 0; i < 10; ++i) {
    const std::string n = std::to_string(i);
    a.pages["/" + n + ".htm"] = Page("t", i == 0 ? "memory alpha beta " + n : "other words here " + n);
    b.pages["/" + n + ".htm"] = Page("t", "memory memory beta " + n);
  }
  f.library.Put("a.chm", a);
  f.library.Put("b.chm", b);
  tv::SearchIndex index(f.location);
  f.Update(index);
  const auto hits = Find(index, "memory");
  ASSERT_EQ(hits.size(), 11u);
  EXPECT_EQ(hits.front().book, "b.chm");
  EXPECT_EQ(hits.back().book, "a.chm");
}

// Whatever is typed has to become a query the engine accepts. Stray operators, unclosed quotes,
// brackets and control characters may find nothing, but must not throw.
TEST(Index, NoUserTextMakesAnEngineError) {
  Fixture f;
  f.library.Put("a.chm", MemoryBook{"A", 0x409, {{"/p.htm", Page("t", "alpha beta")}}});
  tv::SearchIndex index(f.location);
  f.Update(index);
  const char* inputs[] = {"\"", "\"\"", "-", "*", "OR", "AND", "NOT", "NEAR", "NEAR(", "(", ")", "a)", "^",
                          "title:", ":", "\"a", "a\"b\"c", "-\"", "- -", "a -", "* a", "OR OR", "a OR",
                          "a OR -b", "\x01\x02", "'", "a'b", "{}", "a+b", "a*b*", "**a", "alp*"};
  for (const char* text : inputs) {
    // Both ways, because the last word is treated differently when it is a prefix, and here that
    // word may be an operator, a lone sign or absent.
    for (const bool prefix : {false, true}) {
      EXPECT_NO_THROW(Find(index, text, prefix)) << text;
    }
  }
  // Shows that the prefix flag has an effect: the same text finds the page with it and nothing
  // without it.
  EXPECT_EQ(Pages(Find(index, "alp", true)), std::vector<std::string>{"/p.htm"});
  EXPECT_TRUE(Find(index, "alp").empty());
}

TEST(Index, HitsCarryAddressTitlesNodeAndHighlightedSnippet) {
  Fixture f;
  f.library.Put("cpu.chm", MemoryBook{"Процессоры", 0x419, {{"/p4.htm", Page("Pentium 4", "Кэш во всех процессорах серии")}}});
  tv::CatalogueBooks catalogue = f.library.Catalogue();
  // The node is filed under the book's full path and a page name in another case. It must still
  // reach the hit for "/p4.htm", whose address uses the short book name.
  catalogue.nodes.Add("/memory/cpu.chm", "/P4.htm", "Пентиум");
  tv::SearchIndex index(f.location);
  // Called directly and not through the fixture, which would build a new catalogue without the
  // node just added.
  index.Update(catalogue, f.library, {});
  tv::SearchRequest request;
  request.text = "процессоры";
  const auto hits = index.Search(request, &catalogue.nodes);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].address, "ms-its:cpu.chm::/p4.htm");
  EXPECT_EQ(hits[0].title, "Pentium 4");
  EXPECT_EQ(hits[0].bookTitle, "Процессоры");
  EXPECT_EQ(hits[0].node, "Пентиум");
  // The brackets enclose the form that stands in the text, "процессорах", not the form that was
  // asked for.
  EXPECT_EQ(hits[0].snippet, "Кэш во всех [процессорах] серии");
}

// A snippet marks every word the index matched, whatever form of it: the
// scan stems only words that begin as a query stem does, so the stems that
// rewrite a word's ending must still be found.
struct MarkCase {
  const char* name;
  const char* body;
  const char* query;
  bool prefix;
  const char* snippet;
};

class SnippetMarks : public testing::TestWithParam<MarkCase> {};

TEST_P(SnippetMarks, EveryMatchedForm) {
  const MarkCase& c = GetParam();
  Fixture f;
  f.library.Put("a.chm", MemoryBook{"A", 0x409, {{"/p.htm", Page("t", c.body)}}});
  tv::SearchIndex index(f.location);
  f.Update(index);
  const auto hits = Find(index, c.query, c.prefix);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].snippet, c.snippet);
}

INSTANTIATE_TEST_SUITE_P(
    Index, SnippetMarks,
    testing::Values(MarkCase{"PluralFindsSingular", "one graphics card here", "cards", false, "one graphics [card] here"},
                    MarkCase{"EndingRewritten", "a happy user", "happiness", false, "a [happy] user"},
                    MarkCase{"EndingAdded", "we hope so", "hoping", false, "we [hope] so"},
                    MarkCase{"IrregularStem", "old plants dying", "die", false, "old plants [dying]"},
                    MarkCase{"RussianForms", "Емкости кэша мало", "ёмкость", false, "[Емкости] кэша мало"},
                    MarkCase{"WordWithDigits", "DDR2 SDRAM", "ddr2", false, "[DDR2] SDRAM"},
                    MarkCase{"PrefixAsTyped", "во всех процессорах", "проц", true, "во всех [процессорах]"},
                    MarkCase{"TwoWordsOneStemmed", "cards and a happy user", "card user", false,
                             "[cards] and a happy [user]"}),
    [](const auto& row) { return std::string(row.param.name); });

// A page without <title> is named by its node, else its first heading, and
// only then by its file name; a name (contents entry, keyword) pointing to
// one page alone brings it first even when its text lacks the word.
TEST(Index, NamesOfPagesWithoutTitlesAndOnlyPagesOfAName) {
  Fixture f;
  MemoryBook book{"N", 0x409, {}};
  // This page has a heading as well as a node, so it shows that the node's name goes first.
  book.pages["/node.htm"] = "<html><body><h1>Ignored heading</h1><p>zulu</p></body></html>";
  // The first heading here is an h2 with a tag inside. The title must be its plain text, "Heading
  // Name", and neither the h3 nor the paragraph before it.
  book.pages["/heading.htm"] = "<html><body><p>intro</p><h2>Heading <b>Name</b></h2><h3>Second</h3><p>zulu</p></body></html>";
  book.pages["/file-name.htm"] = "<html><body><p>zulu</p></body></html>";
  // Holds the word three times, which makes it the strongest page by text alone. It must still
  // come after "/keyword.htm", whose text and title lack the word but whose node is exactly the
  // query.
  book.pages["/busy.htm"] = Page("busy", "frobnicate frobnicate frobnicate zulu");
  book.pages["/keyword.htm"] = Page("other", "nothing of the kind");
  f.library.Put("n.chm", book);
  tv::CatalogueBooks catalogue = f.library.Catalogue();
  catalogue.nodes.Add("/memory/n.chm", "/node.htm", "Node Name");
  catalogue.nodes.Add("/memory/n.chm", "/keyword.htm", "Frobnicate");
  tv::SearchIndex index(f.location);
  index.Update(catalogue, f.library, {});
  tv::SearchRequest request;
  request.text = "zulu";
  std::map<std::string, std::string> titles;
  // Collected by page because the order of the hits does not matter here. A page missing from the
  // result reads as an empty title below and fails its check.
  for (const auto& hit : index.Search(request, &catalogue.nodes)) titles[hit.page] = hit.title;
  EXPECT_EQ(titles["/node.htm"], "Node Name");
  EXPECT_EQ(titles["/heading.htm"], "Heading Name");
  // The last resort is the file name without its slash and extension.
  EXPECT_EQ(titles["/file-name.htm"], "file-name");
  request.text = "frobnicate";
  tv::SearchCount count;
  const auto hits = index.Search(request, &catalogue.nodes, &count);
  ASSERT_FALSE(hits.empty());
  EXPECT_EQ(hits.front().page, "/keyword.htm");
  // The named page counts though its text lacks the word.
  EXPECT_EQ(count.matches, hits.size());
}

// A block on most pages of a book (a navigation bar) stays out of snippets
// and counts little: the page whose own text holds the word comes first.
TEST(Index, RepeatedBlocksOutOfSnippetsAndWeighedLittle) {
  // The same bar stands on all 30 pages, so each of them contains "overview". Page 17 alone has
  // the word in its own paragraph as well, and it lacks the "number" of the others.
  Fixture f;
  MemoryBook book{"A", 0x409, {}};
  for (int i = 0; i < 30; ++i) {
    const std::string own = i == 17 ? "the overview of this unit" : "text of page number " + std::to_string(i);
    book.pages["/" + std::to_string(i) + ".htm"] =
        "<html><head><title>p" + std::to_string(i) + "</title></head><body><div>[Overview][Constants][Types]</div><p>" +
        own + "</p></body></html>";
  }
  f.library.Put("a.chm", book);
  tv::SearchIndex index(f.location);
  f.Update(index);
  auto hits = Find(index, "number");
  // 29 pages match; the default limit returns 20 of them.
  ASSERT_EQ(hits.size(), 20u);
  for (const auto& hit : hits) EXPECT_EQ(hit.snippet.find("Constants"), std::string::npos) << hit.snippet;
  hits = Find(index, "overview");
  ASSERT_FALSE(hits.empty());
  EXPECT_EQ(hits.front().page, "/17.htm");
  // A wide margin is asked for: the word in the bar must count for less than half of the word in
  // the page's own text, not merely a little less.
  EXPECT_GT(hits.front().score, hits.back().score * 2);
}

// A repeated block is not part of a page's own text: a phrase runs over
// it as the stored text does, and none starts or ends inside it.
TEST(Index, PhraseAcrossARepeatedBlock) {
  Fixture f;
  MemoryBook book{"A", 0x409, {}};
  for (int i = 0; i < 30; ++i)
    book.pages["/" + std::to_string(i) + ".htm"] =
        "<html><head><title>p" + std::to_string(i) + "</title></head><body><p>start " + std::to_string(i) +
        " alpha</p><div>[Overview][Constants][Types]</div><p>omega end " +
        std::to_string(i) + "</p></body></html>";
  f.library.Put("a.chm", book);
  tv::SearchIndex index(f.location);
  f.Update(index);
  EXPECT_EQ(Find(index, "\"alpha omega\"").size(), 20u);
  EXPECT_TRUE(Find(index, "\"alpha overview\"").empty());
  EXPECT_TRUE(Find(index, "\"types omega\"").empty());
  EXPECT_EQ(Find(index, "\"start 7 alpha\"").size(), 1u);
}

// A phrase on a page that is one word 100,000 times: found at its start,
// and a phrase of words the page holds in no such order is not found
// (the check reads the page, or stops at the query's bound).
TEST(Index, PhraseOnAPageOfOneWordRepeated) {
  Fixture f;
  std::string many;
  for (int i = 0; i < 100000; ++i) many += "word ";
  f.library.Put("a.chm", MemoryBook{"A", 0x409,
                                    {{"/big.htm", Page("big", many + "others")},
                                     {"/small.htm", Page("small", "a word among others")}}});
  tv::SearchIndex index(f.location);
  f.Update(index);
  const auto hits = Find(index, "\"word word\"");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits.front().page, "/big.htm");
  EXPECT_NE(hits.front().snippet.find("[word] [word]"), std::string::npos) << hits.front().snippet;
  EXPECT_TRUE(Find(index, "\"others word\"").empty());
  EXPECT_EQ(Find(index, "\"word among others\"").size(), 1u);
}

// Pages holding a phrase's words apart come before those holding the
// phrase, in two books: every page with the phrase is found, and counted
// exactly when all were checked; estimated past the hits asked for.
TEST(Index, PhraseCheckedAcrossBooks) {
  Fixture f;
  MemoryBook a{"A", 0x409, {}}, b{"B", 0x409, {}};
  for (int i = 0; i < 30; ++i) a.pages["/apart" + std::to_string(i) + ".htm"] = Page("t", "level two cache cache cache");
  for (int i = 0; i < 25; ++i) a.pages["/a" + std::to_string(i) + ".htm"] = Page("t", "level cache and more words");
  for (int i = 0; i < 5; ++i) b.pages["/b" + std::to_string(i) + ".htm"] = Page("t", "the level cache");
  f.library.Put("a.chm", a);
  f.library.Put("b.chm", b);
  tv::SearchIndex index(f.location);
  f.Update(index);
  tv::SearchRequest request;
  request.text = "\"level cache\"";
  for (const bool ranked : {true, false}) {
    request.ranked = ranked;
    request.limit = 50;
    tv::SearchCount count;
    auto hits = index.Search(request, nullptr, &count);
    EXPECT_EQ(hits.size(), 30u);
    EXPECT_TRUE(count.exact);
    EXPECT_EQ(count.matches, 30u);
    for (const auto& hit : hits) EXPECT_EQ(hit.page.find("/apart"), std::string::npos) << hit.page;
    request.limit = 10;
    hits = index.Search(request, nullptr, &count);
    EXPECT_EQ(hits.size(), 10u);
    EXPECT_FALSE(count.exact);
    EXPECT_GE(count.matches, 10u);
  }
}

// Pages that cannot be read are counted and named per book, and read again
// at the next update.
TEST(Index, FailedPagesCountedNamedAndRetried) {
  Fixture f;
  MemoryBook book{"A", 0x409, {}};
  for (int i = 0; i < 30; ++i) book.pages["/" + std::to_string(i) + ".htm"] = Page("t", "alpha");
  f.library.Put("a.chm", book);
  bool broken = true;
  // Throwing from the read hook stands for a page that cannot be unpacked. The flag is captured by
  // reference, so clearing it later mends the page while the book itself stays unchanged.
  f.library.onRead = [&](const std::string&, std::size_t page) {
    if (broken && page == 7) throw std::runtime_error("cannot decompress");
  };
  tv::SearchIndex index(f.location);
  auto s = f.Update(index);
  EXPECT_EQ(s.pagesFailed, 1u);
  ASSERT_EQ(s.pageFailures.size(), 1u);
  EXPECT_EQ(s.pageFailures[0].book, "a.chm");
  EXPECT_EQ(s.pageFailures[0].count, 1u);
  // Names sort as text: "/0.htm", "/1.htm", then "/10.htm" to "/15.htm", which puts "/15.htm" at
  // place 7 counted from zero.
  EXPECT_EQ(s.pageFailures[0].pages, std::vector<std::string>{"/15.htm"});  // page 7 in name order
  EXPECT_EQ(s.totals.pages, 29);
  broken = false;
  // The book has not changed since the last update. It is read again because one of its pages had
  // failed.
  s = f.Update(index);
  EXPECT_EQ(s.booksIndexed, 1u);
  EXPECT_TRUE(s.pageFailures.empty());
  EXPECT_EQ(s.totals.pages, 30);
  // With no failures left, the book counts as unchanged and is skipped again.
  EXPECT_EQ(f.Update(index).booksIndexed, 0u);
}

TEST(Index, SuggestsTheIndexsOwnSpelling) {
  Fixture f;
  MemoryBook book{"A", 0x409, {}};
  for (int i = 0; i < 20; ++i) book.pages["/" + std::to_string(i) + ".htm"] = Page("t", "the processor and its cache");
  f.library.Put("a.chm", book);
  tv::SearchIndex index(f.location);
  f.Update(index);
  tv::SearchRequest request;
  request.text = "procesor cache";
  // Both words are required, so one misspelt word is enough to leave the result empty although
  // "cache" is on all the pages.
  EXPECT_TRUE(index.Search(request).empty());
  // The misspelt word is replaced and the correct one kept. For a word that the index holds on all
  // 20 pages, the second call below has nothing to suggest.
  EXPECT_EQ(index.Suggest(request, 0), "processor cache");
  request.text = "processor";
  EXPECT_EQ(index.Suggest(request, 20), "");
}

// A cache that fills up: one message naming the folder, no leftovers, and
// the index goes on in memory. The child's file size limit stands for a
// full disk.
TEST(Index, FullCacheGoesToMemoryNamingTheFolder) {
  Fixture f;
  MemoryBook book{"A", 0x409, {}};
  for (int i = 0; i < 2000; ++i)
    book.pages["/" + std::to_string(i) + ".htm"] = Page("t", "alpha number w" + std::to_string(i) + " and more words");
  f.library.Put("a.chm", book);
  // The size limit applies to a whole process, so it is set in a child and the tests that follow
  // are not affected. The library is filled before the fork, so the child has its own copy.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // By default a write past the limit kills the process with this signal. Ignored, the write
    // fails with an error, as it does on a full disk.
    signal(SIGXFSZ, SIG_IGN);
    // 64 KB for any single file, not for the folder as a whole; the index of 2000 pages is meant
    // to outgrow it.
    rlimit limit{64 * 1024, 64 * 1024};
    setrlimit(RLIMIT_FSIZE, &limit);
    tv::SearchIndex index(f.location);
    const auto s = f.Update(index);
    // The summary has to name the folder, the index has to report that it lives in memory, and a
    // search has to return a full default page of 20 hits.
    bool ok = s.cacheProblem.find(f.location.books) != std::string::npos && index.location().inMemory &&
              Find(index, "alpha").size() == 20;
    for (const auto& e : std::filesystem::directory_iterator(f.location.books))
      if (e.path().filename().string().find(".tmp-") != std::string::npos) ok = false;
    // Leaves without running destructors or exit handlers, so the child neither cleans up the
    // folders it shares with the parent nor prints the test program's buffered output a second
    // time.
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // A child that was killed or crashed has no exit code to trust, so a normal exit is checked
  // first.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The total counts every page matched, not only the ones returned: exact
// while the engine counts them all, else its estimate, said to be one.
struct TotalCase {
  // matches is the true number of pages, whether or not the engine counts it exactly; exact tells
  // which of the two checks applies.
  const char* name;
  const char* query;
  bool prefix;
  bool ranked;
  std::uint64_t matches;
  bool exact;
};

class Totals : public testing::TestWithParam<TotalCase> {};

// Searches with a limit far below most totals, so that a count taken from the returned hits would
// be wrong.
TEST_P(Totals, CountEveryMatch) {
  const TotalCase& c = GetParam();
  Fixture f;
  MemoryBook book{"A", 0x409, {}};
  // alpha on every page, bravo on two in three, golf on every other, hotel
  // on one in ten, charlie on one.
  for (int i = 0; i < 3000; ++i) {
    std::string body = "alpha " + std::to_string(i);
    // Of 3000 pages, bravo is on 2000, golf on 1500 and hotel on 300. Bravo with golf needs an odd
    // number not divisible by three: 1000 pages. Either of them gives 2000 + 1500 - 1000 = 2500. A
    // third of the hotel pages lack bravo, which leaves 200 with both.
    if (i % 3 != 0) body += " bravo";
    if (i % 2 != 0) body += " golf";
    if (i % 10 == 0) body += " hotel";
    if (i == 77) body += " charlie";
    book.pages["/" + std::to_string(i) + ".htm"] = Page("t", body);
  }
  f.library.Put("a.chm", book);
  f.library.Put("b.chm", MemoryBook{"B", 0x409, {{"/b.htm", Page("b", "delta")}}});
  tv::SearchIndex index(f.location);
  f.Update(index);
  tv::SearchRequest request;
  request.text = c.query;
  request.lastWordPrefix = c.prefix;
  request.ranked = c.ranked;
  request.limit = 50;
  tv::SearchCount count;
  const auto hits = index.Search(request, nullptr, &count);
  // The hits are limited even where the count is not: 3000 matches return 50, one match returns
  // one.
  EXPECT_EQ(hits.size(), std::min<std::uint64_t>(c.matches, 50));
  EXPECT_EQ(count.exact, c.exact) << count.matches;
  if (c.exact) {
    EXPECT_EQ(count.matches, c.matches);
  } else {
    // An estimate may be off by less than a factor of two either way: for 1000 pages, 501 to 1999
    // pass.
    EXPECT_GT(count.matches, c.matches / 2);
    EXPECT_LT(count.matches, c.matches * 2);
  }
}

// Size alone does not decide whether a count is exact: 3001 is exact in the last row, where each
// of the two books holds just one of the words, while 1000 pages with two words in one book are
// estimated.
INSTANTIATE_TEST_SUITE_P(
    Index, Totals,
    testing::Values(TotalCase{"OneWordOnEveryPage", "alpha", false, true, 3000, true},
                    TotalCase{"OneWordUnranked", "alpha", false, false, 3000, true},
                    TotalCase{"PrefixOfOneWord", "alp", true, true, 3000, true},
                    TotalCase{"FewerThanTheLimit", "charlie", false, true, 1, true},
                    TotalCase{"NoMatch", "echo", false, true, 0, true},
                    TotalCase{"BothWordsCountedUnderTheBound", "bravo hotel", false, true, 200, true},
                    // Past the matches counted one by one, the engine estimates.
                    TotalCase{"BothWordsEstimated", "bravo golf", false, true, 1000, false},
                    TotalCase{"BothWordsUnrankedEstimated", "bravo golf", false, false, 1000, false},
                    TotalCase{"EitherWordEstimated", "bravo OR golf", false, true, 2500, false},
                    TotalCase{"WordWithoutAnotherEstimated", "alpha -golf", false, true, 1500, false},
                    TotalCase{"EitherWordFromTwoBooks", "alpha OR delta", false, true, 3001, true}),
    [](const auto& row) { return std::string(row.param.name); });

// Two indexers rebuilding while a search runs: the search always sees a
// whole index, the previous one or the new.
TEST(Index, ConcurrentIndexersNeverMakeASearchShort) {
  Fixture f;
  MemoryBook book{"A", 0x409, {}};
  for (int i = 0; i < 600; ++i) book.pages["/" + std::to_string(i) + ".htm"] = Page("t", "alpha " + std::to_string(i));
  f.library.Put("a.chm", book);
  f.library.Put("b.chm", MemoryBook{"B", 0x409, {{"/b.htm", Page("b", "alpha bravo")}}});
  {
    // The block closes this index before the forks, so that the children and the searches start
    // from a finished one on disk.
    tv::SearchIndex index(f.location);
    f.Update(index);
  }
  std::vector<pid_t> children;
  for (int c = 0; c < 2; ++c) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int round = 0; round < 3; ++round) {
        // Rebuild makes the child write the books again in each round though nothing changed, so
        // books are replaced while the parent searches.
        tv::SearchIndex index(f.location, tv::SearchIndex::Open::Rebuild);
        f.Update(index);
      }
      _exit(0);
    }
    children.push_back(child);
  }
  int searches = 0;
  // Opens the index anew for each search, as a separate program would, and searches at least once
  // even if the children are already done.
  for (bool running = true; running; ++searches) {
    tv::SearchIndex index(f.location);
    tv::SearchRequest request;
    request.text = "alpha";
    // Above the 601 pages that exist, so a shorter result can only mean that pages were missing.
    request.limit = 1000;
    ASSERT_EQ(index.Search(request).size(), 601u) << "search " << searches;
    running = false;
    // With WNOHANG, waitpid returns 0 while the child runs, its id once when it has ended, and an
    // error after that. An ended child thus reads as not running on later passes too. The
    // assignment does not short-circuit, so both children are polled.
    for (const pid_t child : children) running |= waitpid(child, nullptr, WNOHANG) == 0;
  }
  for (const pid_t child : children) waitpid(child, nullptr, 0);
}

// Page names with the characters an address gives a meaning to still come
// back as the address of that page.
TEST(Index, HitAddressesNameOddPagesExactly) {
  Fixture f;
  // Put unchanged into an address, "#b.htm" would be read as a fragment and "%25" as an encoded
  // percent sign, and both would name another page.
  const std::vector<std::string> names = {"/50%25.htm", "/a#b.htm", "/what?.htm", "/x y.htm"};
  MemoryBook book{"B", 0x409, {}};
  for (const std::string& name : names) book.pages[name] = Page("t", "zulu");
  f.library.Put("b.chm", book);
  tv::SearchIndex index(f.location);
  f.Update(index);
  const auto hits = Find(index, "zulu");
  ASSERT_EQ(hits.size(), names.size());
  for (const auto& hit : hits) {
    SCOPED_TRACE(hit.page);
    const auto parts = tv::ParseItsAddress(hit.address);
    ASSERT_TRUE(parts.has_value()) << hit.address;
    EXPECT_EQ(parts->book, "b.chm");
    // Parsing the address must give back the stored name letter for letter: "/50%25.htm" stays so
    // and does not become "/50%.htm".
    EXPECT_EQ(parts->path, hit.page);
    EXPECT_FALSE(parts->hasFragment);
  }
}

// Follows one index through first build, no change, a changed book and a removed book, checking
// both the counts and what can still be found.
TEST(Index, UpdatesReindexChangedBooksAndDropRemovedOnes) {
  Fixture f;
  f.library.Put("a.chm", MemoryBook{"A", 0x409, {{"/a.htm", Page("a", "alpha")}}});
  f.library.Put("b.chm", MemoryBook{"B", 0x409, {{"/b.htm", Page("b", "bravo")}}});
  tv::SearchIndex index(f.location);
  auto s = f.Update(index);
  EXPECT_EQ(s.booksIndexed, 2u);
  EXPECT_EQ(s.totals.books, 2);
  EXPECT_EQ(s.totals.pages, 2);

  s = f.Update(index);
  EXPECT_EQ(s.booksIndexed, 0u) << "nothing changed";

  // Putting a book under an existing name replaces it. Two pages here and one in b.chm make the
  // three expected below.
  f.library.Put("a.chm", MemoryBook{"A", 0x409, {{"/a.htm", Page("a", "altered")}, {"/a2.htm", Page("a2", "more")}}});
  s = f.Update(index);
  EXPECT_EQ(s.booksIndexed, 1u);
  // A word that stood just in the old version must be gone, or stale pages would pile up with each
  // change.
  EXPECT_TRUE(Find(index, "alpha").empty());
  EXPECT_EQ(Find(index, "altered").size(), 1u);
  EXPECT_EQ(s.totals.pages, 3);

  f.library.Remove("b.chm");
  s = f.Update(index);
  EXPECT_EQ(s.booksDropped, 1u);
  EXPECT_TRUE(Find(index, "bravo").empty());
  EXPECT_EQ(s.totals.books, 1);

  // A second index (as tvd beside the viewer) sees the same books.
  tv::SearchIndex other(f.location, tv::SearchIndex::Open::Verify);
  // The two pages are those of the changed a.chm: this index reads what the first one left in the
  // shared folder.
  EXPECT_EQ(other.Totals().pages, 2);
}

// Adds up file sizes, not the space taken on disk. Directories are passed over because file_size
// reports an error for them.
std::uintmax_t FolderBytes(const std::string& folder) {
  std::uintmax_t total = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
    if (e.is_regular_file()) total += e.file_size();
  return total;
}

// The book databases in the cache.
std::vector<std::string> BookFiles(const tv::IndexLocation& location) {
  // Goes by the extension alone and does not look into subfolders. A database of another format
  // version ends in ".glass" too and is listed with the rest.
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(location.books))
    if (e.path().extension() == ".glass") out.push_back(e.path().string());
  return out;
}

TEST(Index, DroppedBookGivesItsSpaceBack) {
  Fixture f;
  MemoryBook big{"Big", 0x409, {}};
  for (int i = 0; i < 1500; ++i) {
    std::string body;
    // 60 words per page that occur nowhere else, w0 to w59 on page 0, w60 to w119 on page 1, which
    // makes 90000 different words and a large database.
    for (int w = 0; w < 60; ++w) body += "w" + std::to_string(i * 60 + w) + " ";
    big.pages["/" + std::to_string(i) + ".htm"] = Page("big " + std::to_string(i), body);
  }
  f.library.Put("big.chm", big);
  f.library.Put("small.chm", MemoryBook{"Small", 0x409, {{"/s.htm", Page("s", "small")}}});
  tv::SearchIndex index(f.location);
  f.Update(index);
  const auto full = FolderBytes(f.location.books);
  f.library.Remove("big.chm");
  f.Update(index);
  // The folder must shrink to less than a quarter, so it is not enough to mark the pages as
  // deleted and keep the file.
  EXPECT_LT(FolderBytes(f.location.books) * 4, full);
  EXPECT_EQ(Find(index, "small").size(), 1u);
}

// Each page is read from its book once, those read for the dictionary too,
// and keeps its own text and title: a book within the dictionary's sample
// count, whose pages are all samples, and one past it, whose samples are
// spread with pages between them.
TEST(Index, EachPageReadOnceAndIndexedAsItself) {
  for (const std::size_t count : {40, 1500}) {
    SCOPED_TRACE(count);
    // Inside the loop, so the second book size starts with an empty cache and a library of its
    // own.
    Fixture f;
    MemoryBook book{"Book", 0x409, {}};
    for (std::size_t i = 0; i < count; ++i)
      book.pages["/" + std::to_string(i) + ".htm"] = Page("t" + std::to_string(i), "w" + std::to_string(i) + " common");
    f.library.Put("book.chm", book);
    std::mutex mutex;
    std::vector<int> reads(count);  // by the page's place in the book
    f.library.onRead = [&](const std::string&, std::size_t page) {
      // Pages may be read on several threads at once, and the counters are plain integers.
      const std::lock_guard lock(mutex);
      // at() throws for a place outside the book, where plain indexing would write past the
      // vector.
      ++reads.at(page);
    };
    tv::SearchIndex index(f.location);
    f.Update(index);
    // Counting the entries that are exactly 1 catches both a page that was skipped and one that
    // was read twice.
    EXPECT_EQ(std::count(reads.begin(), reads.end(), 1), static_cast<std::ptrdiff_t>(count));
    for (std::size_t i = 0; i < count; ++i) {
      // The word is on one page alone, so a text or title stored under the wrong page shows up
      // here.
      const auto hits = Find(index, "w" + std::to_string(i));
      ASSERT_EQ(hits.size(), 1u) << i;
      EXPECT_EQ(hits[0].page, "/" + std::to_string(i) + ".htm");
      EXPECT_EQ(hits[0].title, "t" + std::to_string(i));
    }
  }
}

void Overwrite(const std::string& file, std::size_t offset, std::size_t count, char byte) {
  // Opened for reading as well, because opening for writing alone would empty the file. It also
  // means the file must already exist.
  std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
  out.seekp(static_cast<std::streamoff>(offset));
  out << std::string(count, byte);
}

struct DamageCase {
  const char* name;
  // A plain function pointer, which the lambdas in the table can convert to because they capture
  // nothing.
  void (*damage)(const std::string& file);
};

class Damage : public testing::TestWithParam<DamageCase> {};

// Damage is found by the open or the read that meets it; that book is
// dropped and the next update builds it again (as tvd search does).
TEST_P(Damage, FoundAndRepairedByTheNextUpdate) {
  Fixture f;
  MemoryBook book{"A", 0x409, {}};
  for (int i = 0; i < 300; ++i)
    book.pages["/" + std::to_string(i) + ".htm"] = Page("t" + std::to_string(i), "alpha words number " + std::to_string(i));
  f.library.Put("a.chm", book);
  f.library.Put("b.chm", MemoryBook{"B", 0x409, {{"/b.htm", Page("b", "bravo alpha")}}});
  {
    // This index is closed at the end of the block, so the damage is done to finished files that
    // the test no longer holds open.
    tv::SearchIndex index(f.location);
    f.Update(index);
  }
  const auto files = BookFiles(f.location);
  // One database per book. Both get damaged, so both have to be recovered.
  ASSERT_EQ(files.size(), 2u);
  for (const std::string& file : files) GetParam().damage(file);
  tv::SearchIndex index(f.location);
  f.Update(index);
  // The update may not have read the damaged blocks. A search that then meets them must not throw;
  // it records the damage, and the next line asks for it.
  EXPECT_NO_THROW(Find(index, "alpha"));
  if (index.damaged()) f.Update(index);
  // 301 pages match and the default limit returns 20. "bravo" below checks the smaller book apart
  // from the large one.
  EXPECT_EQ(Find(index, "alpha").size(), 20u);
  EXPECT_EQ(Find(index, "bravo").size(), 1u);
  // The repair has to take place in the cache; falling back to memory would satisfy the searches
  // as well.
  EXPECT_FALSE(index.location().inMemory);
}

// The rows damage different places: the start of the file, its middle third with the start left
// intact, its second half, and the whole content.
INSTANTIATE_TEST_SUITE_P(
    Index, Damage,
    testing::Values(DamageCase{"NotADatabase", [](const std::string& file) { Overwrite(file, 0, 100, 'x'); }},
                    DamageCase{"BlocksOverwritten",
                               [](const std::string& file) {
                                 const auto size = std::filesystem::file_size(file);
                                 Overwrite(file, size / 3, size / 3, '\x5a');
                               }},
                    DamageCase{"Truncated", [](const std::string& file) {
                                 std::filesystem::resize_file(file, std::filesystem::file_size(file) / 2);
                               }},
                    DamageCase{"Emptied", [](const std::string& file) { std::filesystem::resize_file(file, 0); }}),
    [](const auto& row) { return std::string(row.param.name); });

// A large book is kept in parts, one per worker: searched whole, its text
// unpacked with the one dictionary, its spelling data summed over the parts;
// a rebuild or a change leaves no part behind, and damage to any part is
// repaired by the next update.
TEST(Index, LargeBookInPartsSearchedWholeAndRepaired) {
  Fixture f;
  MemoryBook book{"Big", 0x409, {}};
  constexpr int kPages = 5001;  // three parts on three workers
  for (int i = 0; i < kPages; ++i)
    book.pages["/" + std::to_string(i) + ".htm"] =
        Page("page " + std::to_string(i), "alpha word" + std::to_string(i) + (i % 50 == 0 ? " the processor" : ""));
  f.library.Put("big.chm", book);
  auto countAlpha = [](const tv::SearchIndex& index) {
    tv::SearchRequest request;
    request.text = "alpha";
    request.limit = 10000;
    return index.Search(request).size();
  };
  {
    tv::SearchIndex index(f.location);
    EXPECT_EQ(f.Update(index).totals.pages, kPages);
    EXPECT_EQ(BookFiles(f.location).size(), 3u);
    EXPECT_EQ(countAlpha(index), static_cast<std::size_t>(kPages));
    for (const int i : {0, 2600, 5000}) {
      const auto hits = Find(index, "word" + std::to_string(i));
      ASSERT_EQ(hits.size(), 1u) << i;
      EXPECT_EQ(hits[0].page, "/" + std::to_string(i) + ".htm");
      EXPECT_EQ(hits[0].title, "page " + std::to_string(i));
      EXPECT_NE(hits[0].snippet.find("[word" + std::to_string(i) + "]"), std::string::npos) << hits[0].snippet;
    }
    tv::SearchRequest typo;
    typo.text = "procesor";
    EXPECT_EQ(index.Suggest(typo, 0), "processor");
  }
  {
    tv::SearchIndex index(f.location, tv::SearchIndex::Open::Rebuild);
    f.Update(index);
    EXPECT_EQ(BookFiles(f.location).size(), 3u);
  }
  // Damage to a part other than the first.
  auto files = BookFiles(f.location);
  std::sort(files.begin(), files.end());
  const auto part = std::find_if(files.begin(), files.end(), [](const std::string& file) {
    return file.find(".v") != std::string::npos && file.find('-', file.rfind(".v")) != std::string::npos;
  });
  ASSERT_NE(part, files.end());
  Overwrite(*part, 0, 100, 'x');
  {
    tv::SearchIndex index(f.location);
    f.Update(index);
    EXPECT_NO_THROW(countAlpha(index));
    if (index.damaged()) f.Update(index);
    EXPECT_EQ(countAlpha(index), static_cast<std::size_t>(kPages));
    EXPECT_EQ(BookFiles(f.location).size(), 3u);
  }
  // A changed book: the old parts go with the old book.
  f.library.Put("big.chm", MemoryBook{"Big", 0x409, {{"/a.htm", Page("a", "alpha")}}});
  tv::SearchIndex index(f.location);
  f.Update(index);
  EXPECT_EQ(countAlpha(index), 1u);
  EXPECT_EQ(BookFiles(f.location).size(), 1u);
}

// A database of another format version may belong to another build still
// running: it is left alone.
TEST(Index, OtherFormatVersionLeftAlone) {
  Fixture f;
  f.library.Put("a.chm", MemoryBook{"A", 0x409, {{"/a.htm", Page("a", "alpha")}}});
  tv::SearchIndex index(f.location);
  f.Update(index);
  // Follows the pattern of a book database, but with a version number of 999 in its name.
  const std::string other = f.location.books + "/0123456789abcdef.v999.glass";
  std::ofstream(other) << "another version";
  f.library.Remove("a.chm");
  f.Update(index);
  EXPECT_TRUE(std::filesystem::exists(other));
  // The one file left is the foreign one: the database of the removed a.chm is gone.
  EXPECT_EQ(BookFiles(f.location).size(), 1u);
}

TEST(Index, KillWhileIndexingLosesOnlyTheBookBeingWritten) {
  Fixture f;
  f.library.Put("a.chm", MemoryBook{"A", 0x409, {{"/a.htm", Page("a", "alpha")}}});
  f.library.Put("b.chm", MemoryBook{"B", 0x409, {{"/b.htm", Page("b", "bravo")}}});
  MemoryBook big{"C", 0x409, {}};
  for (int i = 0; i < 2000; ++i) big.pages["/" + std::to_string(i) + ".htm"] = Page("c", "charlie " + std::to_string(i));
  f.library.Put("c.chm", big);

  // The kill has to hit a whole process, so the indexing runs in a child and the parent examines
  // what is left on disk.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // SIGKILL cannot be caught, so no clean-up code runs. The hook is set after the fork and
    // exists just in the child; the parent's later update reads all of c.chm.
    f.library.onRead = [](const std::string& book, std::size_t page) {
      if (book == "c.chm" && page == 1500) raise(SIGKILL);
    };
    tv::SearchIndex index(f.location);
    tv::UpdateOptions options;
    options.threads = 1;  // one book after the other: a and b are done when c is killed
    f.Update(index, options);
    _exit(0);  // not reached
  }
  int status = 0;
  waitpid(child, &status, 0);
  // Proves that the child was killed while reading and did not reach its normal exit.
  ASSERT_TRUE(WIFSIGNALED(status));

  tv::SearchIndex index(f.location);
  // Checked before any update, so the two finished books must come from the disk as the child left
  // them.
  EXPECT_EQ(index.Totals().books, 2);
  EXPECT_EQ(Find(index, "alpha").size(), 1u);
  EXPECT_EQ(Find(index, "bravo").size(), 1u);
  EXPECT_TRUE(Find(index, "charlie").empty());
  const auto s = f.Update(index);
  EXPECT_EQ(s.booksIndexed, 1u);
  // One page each from a.chm and b.chm and 2000 from the book that had to be built again.
  EXPECT_EQ(s.totals.pages, 2002);
}

TEST(Index, StopKeepsFinishedBooksAndDropsTheCurrentOne) {
  Fixture f;
  f.library.Put("a.chm", MemoryBook{"A", 0x409, {{"/a.htm", Page("a", "alpha")}}});
  MemoryBook big{"B", 0x409, {}};
  for (int i = 0; i < 500; ++i) big.pages["/" + std::to_string(i) + ".htm"] = Page("b", "bravo");
  f.library.Put("b.chm", big);
  std::stop_source stop;
  // The stop is requested from inside the read of page 100 of 500, so it arrives with b.chm partly
  // read.
  f.library.onRead = [&](const std::string& book, std::size_t page) {
    if (book == "b.chm" && page == 100) stop.request_stop();
  };
  tv::SearchIndex index(f.location);
  tv::UpdateOptions options;
  options.stop = stop.get_token();
  options.threads = 1;  // one book after the other: a.chm is done when b.chm stops
  const auto s = f.Update(index, options);
  EXPECT_TRUE(s.stopped);
  // a.chm was finished and stays. None of the pages of b.chm read so far may be found, since a
  // partial book would look complete to a search.
  EXPECT_EQ(s.totals.books, 1);
  EXPECT_TRUE(Find(index, "bravo").empty());
}

TEST(Index, CacheThatCannotBeWrittenGivesAnIndexInMemory) {
  TempDir dir;
  const std::string notAFolder = dir.Path("cache");
  // A file in the way keeps the folder from being created for any user, whereas missing write
  // permission would not stop root.
  std::ofstream(notAFolder) << "a file where the cache folder should be";
  const tv::IndexLocation location = tv::LocateIndex("/x/Main.tvd", notAFolder);
  EXPECT_TRUE(location.inMemory);

  MemoryLibrary library;
  library.Put("a.chm", MemoryBook{"A", 0x409, {{"/a.htm", Page("a", "alpha")}}});
  tv::SearchIndex index(location);
  index.Update(library.Catalogue(), library, {});
  // The index works as usual in memory, without the caller asking for it.
  EXPECT_EQ(Find(index, "alpha").size(), 1u);
  // The file that stood in the way must be neither deleted nor replaced by a folder.
  EXPECT_TRUE(std::filesystem::is_regular_file(notAFolder));
}

TEST(Index, LocationFollowsTheCataloguePath) {
  TempDir cache;
  const auto a = tv::LocateIndex("/one/Main.tvd", cache.Path());
  const auto b = tv::LocateIndex("/two/Main.tvd", cache.Path());
  // Another spelling of the first path: dropping "." and "x/.." leaves "/one/Main.tvd". None of
  // these paths is created here, so the result cannot depend on the files being there.
  const auto a2 = tv::LocateIndex("/one/./x/../Main.tvd", cache.Path());
  EXPECT_NE(a.folder, b.folder);
  EXPECT_EQ(a.folder, a2.folder);
  // rfind with start 0 can match just at the beginning, so this tests for a prefix.
  EXPECT_EQ(a.folder.rfind(cache.Path() + "Quillfen/Torvane/search/", 0), 0u) << a.folder;
  EXPECT_EQ(a.books, b.books) << "books are shared by catalogues";
}

}  // namespace
