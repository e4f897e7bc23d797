// The index: word forms, ranking, the query language against the engine,
// updates, damage, a kill while indexing, a cache that cannot be written.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <mutex>
#include <stop_token>

#include "ItsAddress.h"
#include "MemoryBooks.h"
#include "SearchIndex.h"

namespace {

// Table rows print as their names in test listings.
template <class Row>
  requires requires(const Row& r) { r.name; }
void PrintTo(const Row& row, std::ostream* os) {
  *os << row.name;
}

using searchtest::MemoryBook;
using searchtest::MemoryLibrary;
using searchtest::Page;
using searchtest::Pages;
using searchtest::TempDir;

struct Fixture {
  TempDir cache;
  MemoryLibrary library;
  tv::IndexLocation location = tv::LocateIndex("/catalogues/Main.tvd", cache.Path());

  tv::UpdateSummary Update(tv::SearchIndex& index, tv::UpdateOptions options = {}) {
    if (!options.threads) options.threads = 3;
    return index.Update(library.Catalogue(), library, options);
  }
};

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
                    FormCase{"AlternativeFound", "intel only", "amd OR intel", true}),
    [](const auto& row) { return std::string(row.param.name); });

struct RankCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> pages;  // title, body; page i is "/i.htm"
  const char* query;
  const char* best;
};

class Ranking : public testing::TestWithParam<RankCase> {};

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
  ASSERT_FALSE(hits.empty());
  EXPECT_EQ(hits.front().page, c.best);
  EXPECT_EQ(hits.front().score, 100);
  for (const auto& h : hits) {
    EXPECT_GE(h.score, 1);
    EXPECT_LE(h.score, 100);
  }
}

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
        RankCase{"RareWordWeighsMore",
                 {{"a", "memory memory"}, {"b", "memory ddr2"}, {"c", "memory"}, {"d", "memory"}},
                 "memory OR ddr2",
                 "/1.htm"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Index, NoUserTextMakesAnEngineError) {
  Fixture f;
  f.library.Put("a.chm", MemoryBook{"A", 0x409, {{"/p.htm", Page("t", "alpha beta")}}});
  tv::SearchIndex index(f.location);
  f.Update(index);
  const char* inputs[] = {"\"", "\"\"", "-", "*", "OR", "AND", "NOT", "NEAR", "NEAR(", "(", ")", "a)", "^",
                          "title:", ":", "\"a", "a\"b\"c", "-\"", "- -", "a -", "* a", "OR OR", "a OR",
                          "a OR -b", "\x01\x02", "'", "a'b", "{}", "a+b", "a*b*", "**a", "alp*"};
  for (const char* text : inputs) {
    for (const bool prefix : {false, true}) {
      EXPECT_NO_THROW(Find(index, text, prefix)) << text;
    }
  }
  EXPECT_EQ(Pages(Find(index, "alp", true)), std::vector<std::string>{"/p.htm"});
  EXPECT_TRUE(Find(index, "alp").empty());
}

TEST(Index, HitsCarryAddressTitlesNodeAndHighlightedSnippet) {
  Fixture f;
  f.library.Put("cpu.chm", MemoryBook{"Процессоры", 0x419, {{"/p4.htm", Page("Pentium 4", "Кэш во всех процессорах серии")}}});
  tv::CatalogueBooks catalogue = f.library.Catalogue();
  catalogue.nodes.Add("/memory/cpu.chm", "/P4.htm", "Пентиум");
  tv::SearchIndex index(f.location);
  index.Update(catalogue, f.library, {});
  tv::SearchRequest request;
  request.text = "процессоры";
  const auto hits = index.Search(request, &catalogue.nodes);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].address, "ms-its:cpu.chm::/p4.htm");
  EXPECT_EQ(hits[0].title, "Pentium 4");
  EXPECT_EQ(hits[0].bookTitle, "Процессоры");
  EXPECT_EQ(hits[0].node, "Пентиум");
  EXPECT_EQ(hits[0].snippet, "Кэш во всех [процессорах] серии");
}

// Page names with the characters an address gives a meaning to still come
// back as the address of that page.
TEST(Index, HitAddressesNameOddPagesExactly) {
  Fixture f;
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
    EXPECT_EQ(parts->path, hit.page);
    EXPECT_FALSE(parts->hasFragment);
  }
}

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

  f.library.Put("a.chm", MemoryBook{"A", 0x409, {{"/a.htm", Page("a", "altered")}, {"/a2.htm", Page("a2", "more")}}});
  s = f.Update(index);
  EXPECT_EQ(s.booksIndexed, 1u);
  EXPECT_TRUE(Find(index, "alpha").empty());
  EXPECT_EQ(Find(index, "altered").size(), 1u);
  EXPECT_EQ(s.totals.pages, 3);

  f.library.Remove("b.chm");
  s = f.Update(index);
  EXPECT_EQ(s.booksDropped, 1u);
  EXPECT_TRUE(Find(index, "bravo").empty());
  EXPECT_EQ(s.totals.books, 1);

  // A second connection (as tvd beside the viewer) sees the same index.
  tv::SearchIndex other(f.location, tv::SearchIndex::Open::Verify);
  EXPECT_FALSE(other.rebuilt());
  EXPECT_EQ(other.Totals().pages, 2);
}

TEST(Index, DroppedBookGivesItsSpaceBack) {
  Fixture f;
  MemoryBook big{"Big", 0x409, {}};
  for (int i = 0; i < 1500; ++i) {
    std::string body;
    for (int w = 0; w < 60; ++w) body += "w" + std::to_string(i * 60 + w) + " ";
    big.pages["/" + std::to_string(i) + ".htm"] = Page("big " + std::to_string(i), body);
  }
  f.library.Put("big.chm", big);
  f.library.Put("small.chm", MemoryBook{"Small", 0x409, {{"/s.htm", Page("s", "small")}}});
  tv::SearchIndex index(f.location);
  f.Update(index);
  const auto full = std::filesystem::file_size(f.location.uri);
  f.library.Remove("big.chm");
  f.Update(index);
  EXPECT_LT(std::filesystem::file_size(f.location.uri) * 4, full);
  EXPECT_EQ(Find(index, "small").size(), 1u);
}

// Each page is read from its book once, those read for the dictionary too,
// and keeps its own text and title: a book within the dictionary's sample
// count, whose pages are all samples, and one past it, whose samples are
// spread with pages between them.
TEST(Index, EachPageReadOnceAndIndexedAsItself) {
  for (const std::size_t count : {40, 1500}) {
    SCOPED_TRACE(count);
    Fixture f;
    MemoryBook book{"Book", 0x409, {}};
    for (std::size_t i = 0; i < count; ++i)
      book.pages["/" + std::to_string(i) + ".htm"] = Page("t" + std::to_string(i), "w" + std::to_string(i) + " common");
    f.library.Put("book.chm", book);
    std::mutex mutex;
    std::vector<int> reads(count);  // by the page's place in the book
    f.library.onRead = [&](const std::string&, std::size_t page) {
      const std::lock_guard lock(mutex);
      ++reads.at(page);
    };
    tv::SearchIndex index(f.location);
    f.Update(index);
    EXPECT_EQ(std::count(reads.begin(), reads.end(), 1), static_cast<std::ptrdiff_t>(count));
    for (std::size_t i = 0; i < count; ++i) {
      const auto hits = Find(index, "w" + std::to_string(i));
      ASSERT_EQ(hits.size(), 1u) << i;
      EXPECT_EQ(hits[0].page, "/" + std::to_string(i) + ".htm");
      EXPECT_EQ(hits[0].title, "t" + std::to_string(i));
    }
  }
}

void SetVersion(const std::string& file, int version) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, ("PRAGMA user_version=" + std::to_string(version)).c_str(), nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
}

void Overwrite(const std::string& file, std::size_t offset, std::size_t count, char byte) {
  std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
  out.seekp(static_cast<std::streamoff>(offset));
  out << std::string(count, byte);
}

struct DamageCase {
  const char* name;
  void (*damage)(const std::string& file);
};

class Damage : public testing::TestWithParam<DamageCase> {};

TEST_P(Damage, RebuiltSilently) {
  Fixture f;
  MemoryBook book{"A", 0x409, {}};
  for (int i = 0; i < 300; ++i)
    book.pages["/" + std::to_string(i) + ".htm"] = Page("t" + std::to_string(i), "alpha words number " + std::to_string(i));
  f.library.Put("a.chm", book);
  {
    tv::SearchIndex index(f.location);
    f.Update(index);
  }
  GetParam().damage(f.location.uri);
  tv::SearchIndex index(f.location);
  EXPECT_TRUE(index.rebuilt());
  EXPECT_FALSE(index.location().inMemory);
  f.Update(index);
  EXPECT_EQ(Find(index, "alpha").size(), 20u);
}

INSTANTIATE_TEST_SUITE_P(
    Index, Damage,
    testing::Values(DamageCase{"NotADatabase", [](const std::string& file) { Overwrite(file, 0, 100, 'x'); }},
                    DamageCase{"PagesOverwritten",
                               [](const std::string& file) { Overwrite(file, 16384 * 3, 16384 * 4, '\x5a'); }},
                    DamageCase{"Truncated", [](const std::string& file) {
                                 std::filesystem::resize_file(file, std::filesystem::file_size(file) / 2);
                               }},
                    DamageCase{"OtherFormatVersion", [](const std::string& file) { SetVersion(file, 999); }}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Index, KillWhileIndexingLosesOnlyTheBookBeingWritten) {
  Fixture f;
  f.library.Put("a.chm", MemoryBook{"A", 0x409, {{"/a.htm", Page("a", "alpha")}}});
  f.library.Put("b.chm", MemoryBook{"B", 0x409, {{"/b.htm", Page("b", "bravo")}}});
  MemoryBook big{"C", 0x409, {}};
  for (int i = 0; i < 2000; ++i) big.pages["/" + std::to_string(i) + ".htm"] = Page("c", "charlie " + std::to_string(i));
  f.library.Put("c.chm", big);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    f.library.onRead = [](const std::string& book, std::size_t page) {
      if (book == "c.chm" && page == 1500) raise(SIGKILL);
    };
    tv::SearchIndex index(f.location);
    f.Update(index);
    _exit(0);  // not reached
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));

  tv::SearchIndex index(f.location);
  EXPECT_FALSE(index.rebuilt());
  EXPECT_EQ(index.Totals().books, 2);
  EXPECT_EQ(Find(index, "alpha").size(), 1u);
  EXPECT_EQ(Find(index, "bravo").size(), 1u);
  EXPECT_TRUE(Find(index, "charlie").empty());
  const auto s = f.Update(index);
  EXPECT_EQ(s.booksIndexed, 1u);
  EXPECT_EQ(s.totals.pages, 2002);
}

TEST(Index, StopKeepsFinishedBooksAndDropsTheCurrentOne) {
  Fixture f;
  f.library.Put("a.chm", MemoryBook{"A", 0x409, {{"/a.htm", Page("a", "alpha")}}});
  MemoryBook big{"B", 0x409, {}};
  for (int i = 0; i < 500; ++i) big.pages["/" + std::to_string(i) + ".htm"] = Page("b", "bravo");
  f.library.Put("b.chm", big);
  std::stop_source stop;
  f.library.onRead = [&](const std::string& book, std::size_t page) {
    if (book == "b.chm" && page == 100) stop.request_stop();
  };
  tv::SearchIndex index(f.location);
  tv::UpdateOptions options;
  options.stop = stop.get_token();
  const auto s = f.Update(index, options);
  EXPECT_TRUE(s.stopped);
  EXPECT_EQ(s.totals.books, 1);
  EXPECT_TRUE(Find(index, "bravo").empty());
}

TEST(Index, CacheThatCannotBeWrittenGivesAnIndexInMemory) {
  TempDir dir;
  const std::string notAFolder = dir.Path("cache");
  std::ofstream(notAFolder) << "a file where the cache folder should be";
  const tv::IndexLocation location = tv::LocateIndex("/x/Main.tvd", notAFolder);
  EXPECT_TRUE(location.inMemory);

  MemoryLibrary library;
  library.Put("a.chm", MemoryBook{"A", 0x409, {{"/a.htm", Page("a", "alpha")}}});
  // The viewer's way: the searching connection first, the writer beside it.
  tv::SearchIndex reader(location);
  {
    tv::SearchIndex writer(location);
    writer.Update(library.Catalogue(), library, {});
  }
  EXPECT_EQ(Find(reader, "alpha").size(), 1u);
  EXPECT_TRUE(std::filesystem::is_regular_file(notAFolder));
}

TEST(Index, LocationFollowsTheCataloguePath) {
  TempDir cache;
  const auto a = tv::LocateIndex("/one/Main.tvd", cache.Path());
  const auto b = tv::LocateIndex("/two/Main.tvd", cache.Path());
  const auto a2 = tv::LocateIndex("/one/./x/../Main.tvd", cache.Path());
  EXPECT_NE(a.folder, b.folder);
  EXPECT_EQ(a.folder, a2.folder);
  EXPECT_EQ(a.folder.rfind(cache.Path() + "Quillfen/Torvane/search/", 0), 0u) << a.folder;
}

}  // namespace
