// The index over real CHM files: search.chm compiled by chmcmd, and
// Debian's lcl.chm (lazarus-doc-2.2).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>

#include "BookName.h"
#include "ChmArchive.h"
#include "FileName.h"
#include "PageEncoding.h"
#include "PageText.h"
#include "Collation.h"
#include "ItsAddress.h"
#include "MemoryBooks.h"
#include "SearchIndex.h"
#include "TextList.h"
#include "RealBooks.h"

namespace {

namespace fs = std::filesystem;
using searchtest::TempDir;

// The macro has to expand to a string literal, because the path is made by joining adjacent
// literals at compile time.
const std::string kFixtures = TORVANE_BUILD_DIR "/tests/fixtures";
const std::string kLcl = tvtest::kLcl.path;

// A catalogue's Index, as lines of UTF-8 stored as Windows-1251.
tv::CatalogueBooks Books(const std::vector<std::string>& lines, const std::string& folder) {
  // Static, so that one collator serves all calls and is still alive whenever a list built on it
  // compares strings.
  static const tv::Collator collator(tv::Collator::Strength::Secondary, "");
  tv::TextList index(collator);
  index.SetSorted(true);
  // A line reads "node text=index value": "Блок питания=search.chm::/notitle.htm" gives the node
  // "Блок питания" for that page.
  for (const std::string& line : lines) index.Add(tv::Utf8ToCp1251(line));
  return tv::BooksOfIndex(index, folder);
}

std::vector<tv::SearchHit> Find(const tv::SearchIndex& index, const std::string& text,
                                const tv::NodeNames* nodes = nullptr) {
  tv::SearchRequest request;
  request.text = text;
  // Ranks asserted here must not hang on the machine's speed: a loaded
  // machine under a sanitizer can spend the default bound in one book.
  request.matchSeconds = 60;
  return index.Search(request, nodes);
}

// Gives a test its own copy of search.chm in a work folder, so that a test may overwrite the book
// without touching the built fixture, and a separate cache folder, so that it starts with no
// index.
class SearchChm : public testing::Test {
 protected:
  void SetUp() override {
    // The skip returns from SetUp before the copy, which would throw for a missing file, and also
    // keeps the test body from running.
    if (!fs::exists(kFixtures + "/search.chm")) GTEST_SKIP() << "search.chm was not built";
    fs::copy_file(kFixtures + "/search.chm", work.Path("search.chm"));
  }
  TempDir work;
  TempDir cache;
};

struct ChmCase {
  const char* query;
  const char* page;  // the best hit; empty: nothing found
};

TEST_F(SearchChm, EveryPageSearchedInItsEncoding) {
  // Both lines name the same book, so the catalogue yields one book with two nodes. The other
  // three of its five pages have no node.
  const auto books = Books({"Процессоры=search.chm::/cp1251.htm", "Блок питания=search.chm::/notitle.htm"},
                           work.Path());
  ASSERT_EQ(books.books.size(), 1u);
  tv::SearchIndex index(tv::LocateIndex(work.Path("Main.tvd"), cache.Path()));
  const auto summary = index.Update(books, tv::ChmBookOpener(), {});
  EXPECT_EQ(summary.totals.pages, 5) << "pages the Index does not name are searched too";

  // The phrase "first cell" must match while firstcell must not, which pins that the two words are
  // indexed as neighbours and not run together.
  const ChmCase cases[] = {
      {"процессоры", "/cp1251.htm"},   {"емкость", "/cp1251.htm"},     {"cards", "/utf8.htm"},
      {"видеопамять", "/utf8.htm"},    {"\"first cell\"", "/utf8.htm"}, {"gddr", "/utf8.htm"},
      {"елка", "/utf8.htm"},           {"модуль памяти", "/koi8.htm"},  {"питания", "/notitle.htm"},
      {"brokenword", "/broken.htm"},   {"stylesecretword", ""},         {"scriptsecretword", ""},
      {"firstcell", ""},
  };
  for (const ChmCase& c : cases) {
    const auto hits = Find(index, c.query, &books.nodes);
    // An empty page name marks a word that must stay out of the index, so there is no best hit to
    // look at.
    if (*c.page == 0) {
      EXPECT_TRUE(hits.empty()) << c.query;
      continue;
    }
    // Ends the test before front() is called on an empty vector, which would be undefined.
    ASSERT_FALSE(hits.empty()) << c.query;
    EXPECT_EQ(hits.front().page, c.page) << c.query;
    // The address repeats the book name as the Index value spells it, not the path of the copy in
    // the work folder.
    EXPECT_EQ(hits.front().address, std::string("ms-its:search.chm::") + c.page);
    EXPECT_EQ(hits.front().bookTitle, "Поиск: тестовая книга");
  }
  const auto untitled = Find(index, "питания", &books.nodes);
  ASSERT_EQ(untitled.size(), 1u);
  EXPECT_EQ(untitled[0].title, "Блок питания") << "no <title>: the node's text";
  EXPECT_EQ(untitled[0].node, "Блок питания");
  // front() needs no check here: the loop above has already asserted that this query has hits.
  EXPECT_EQ(Find(index, "процессоры", &books.nodes).front().node, "Процессоры");
}

TEST_F(SearchChm, ChangedBookReindexedRemovedBookDropped) {
  const std::vector<std::string> lines = {"Процессоры=search.chm::/cp1251.htm"};
  // One index object goes through all the steps, so each update is compared with what the previous
  // one left.
  tv::SearchIndex index(tv::LocateIndex(work.Path("Main.tvd"), cache.Path()));
  EXPECT_EQ(index.Update(Books(lines, work.Path()), tv::ChmBookOpener(), {}).booksIndexed, 1u);
  EXPECT_EQ(index.Update(Books(lines, work.Path()), tv::ChmBookOpener(), {}).booksIndexed, 0u);

  // The book replaced by another build of itself (here: video.chm's pages).
  ASSERT_TRUE(fs::exists(kFixtures + "/video.chm"));
  // SetUp has already put a search.chm there, and copy_file reports an error for an existing
  // target unless told to overwrite.
  fs::copy_file(kFixtures + "/video.chm", work.Path("search.chm"), fs::copy_options::overwrite_existing);
  // Five seconds ahead, so that the new file cannot share a write time with the one already
  // indexed, however coarse the file system's clock is.
  fs::last_write_time(work.Path("search.chm"), fs::file_time_type::clock::now() + std::chrono::seconds(5));
  const auto s = index.Update(Books(lines, work.Path()), tv::ChmBookOpener(), {});
  EXPECT_EQ(s.booksIndexed, 1u);
  // The old book's word must be gone and the new one's present: reindexing replaces a book's pages
  // and does not add to them.
  EXPECT_TRUE(Find(index, "процессоры").empty());
  EXPECT_FALSE(Find(index, "geforce").empty());

  // search.chm is still on disk here; it is dropped because the catalogue no longer names it.
  // other.chm does not exist, so no book is left in the totals.
  const auto gone = index.Update(Books({"Other=other.chm::/x.htm"}, work.Path()), tv::ChmBookOpener(), {});
  EXPECT_EQ(gone.booksDropped, 1u);
  EXPECT_EQ(gone.totals.books, 0);
}

TEST_F(SearchChm, DamagedBookLeavesTheOthers) {
  // The temporary stream is destroyed at the end of the statement, so the text is flushed and the
  // file closed before the update opens it.
  std::ofstream(work.Path("bad.chm")) << "not a CHM at all";
  tv::SearchIndex index(tv::LocateIndex(work.Path("Main.tvd"), cache.Path()));
  const auto s = index.Update(Books({"A=bad.chm::/a.htm", "B=search.chm::/cp1251.htm"}, work.Path()),
                              tv::ChmBookOpener(), {});
  // A book that cannot be opened is counted and passed over. The update does not throw, and the
  // totals hold just the readable book.
  EXPECT_EQ(s.booksFailed, 1u);
  EXPECT_EQ(s.totals.books, 1);
  EXPECT_FALSE(Find(index, "процессоры").empty());
}

// A book cut off halfway: the pages before the cut are indexed and found,
// each page past it is counted and named as failed (and tried again at the
// next update, which indexes them once the whole book is back).
TEST(CutChm, PagesPastTheCutCountedAndNamed) {
  const std::string frames = kFixtures + "/frames.chm";
  ASSERT_TRUE(fs::exists(frames)) << "frames.chm was not built";
  TempDir work;
  TempDir cache;
  const auto size = fs::file_size(frames);
  fs::copy_file(frames, work.Path("frames.chm"));
  fs::resize_file(work.Path("frames.chm"), size / 2);
  // What the reader itself gives of the cut book: part1 to partN.
  std::size_t kept = 0;
  const auto cut = tv::ChmArchive::Open(work.Path("frames.chm"));
  try {
    while (kept < 48 && cut->Read("/part" + std::to_string(kept + 1) + ".htm")) ++kept;
  } catch (const tv::ChmError&) {
  }
  ASSERT_GT(kept, 10u);
  ASSERT_LT(kept, 30u);

  const auto books = Books({"Part 1=frames.chm::/part1.htm"}, work.Path());
  tv::SearchIndex index(tv::LocateIndex(work.Path("Main.tvd"), cache.Path()));
  auto s = index.Update(books, tv::ChmBookOpener(), {});
  EXPECT_EQ(s.booksFailed, 0u);
  EXPECT_EQ(s.totals.pages, static_cast<std::int64_t>(kept));
  EXPECT_EQ(s.pagesFailed, 48 - kept);
  ASSERT_EQ(s.pageFailures.size(), 1u);
  EXPECT_EQ(s.pageFailures[0].book, "frames.chm");
  EXPECT_EQ(s.pageFailures[0].count, 48 - kept);
  ASSERT_FALSE(s.pageFailures[0].pages.empty());
  for (const std::string& page : s.pageFailures[0].pages) {
    ASSERT_EQ(page.rfind("/part", 0), 0u) << page;
    EXPECT_GT(std::stoul(page.substr(5)), kept) << page;
  }
  const auto first = Find(index, "part1");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].page, "/part1.htm");
  EXPECT_EQ(Find(index, "part" + std::to_string(kept)).size(), 1u);
  EXPECT_TRUE(Find(index, "part" + std::to_string(kept + 1)).empty());

  fs::copy_file(frames, work.Path("frames.chm"), fs::copy_options::overwrite_existing);
  s = index.Update(books, tv::ChmBookOpener(), {});
  EXPECT_EQ(s.totals.pages, 48);
  EXPECT_EQ(s.pagesFailed, 0u);
  EXPECT_EQ(Find(index, "part48").size(), 1u);
}

// The shared Japanese book (Shift-JIS pages): a word inside a run of Han or
// Kana characters, not only at its start, finds exactly the pages whose text
// holds it, as the page text extraction gives that text. 郵便番号 is in none
// of its 91 pages (read here and with chmlib alike); the other words stand
// at the end or in the middle of longer runs.
TEST(JapaneseChm, WordsInsideRunsFoundInEveryPageHoldingThem) {
  const std::string path = tvtest::SharedBook("IMJPCLE.CHM");
  if (path.empty()) GTEST_SKIP() << tvtest::kSharedBooks << "/IMJPCLE.CHM is not on this machine";
  const auto archive = tv::ChmArchive::Open(path);
  std::map<std::string, std::string> texts;  // page -> title and body
  for (const std::string& name : archive->Names()) {
    if (!tv::IsHtmlPage(name)) continue;
    const std::string html = archive->Read(name).value_or("");
    const tv::PageText text = tv::ExtractPageText(html, tv::DetectHtmlEncoding(html, archive->language()));
    texts[name] = text.title + "\n" + text.body;
  }
  ASSERT_EQ(texts.size(), 91u);

  TempDir cache;
  const auto books = Books({"IME=" + path + "::/ImeJPCL121.htm"}, "/");
  tv::SearchIndex index(tv::LocateIndex("/japanese/Main.tvd", cache.Path()));
  const auto s = index.Update(books, tv::ChmBookOpener(), {});
  EXPECT_EQ(s.totals.pages, 91);
  EXPECT_EQ(s.pagesFailed, 0u);

  const struct {
    const char* word;
    std::size_t atLeast;  // pages known to hold it
  } words[] = {{"郵便番号", 0}, {"株式会社", 3},       {"インターナショナル", 3}, {"パラダイス", 3},
               {"凄い", 4},     {"家康", 2},           {"本木", 2},               {"候補", 2}};
  for (const auto& w : words) {
    SCOPED_TRACE(w.word);
    std::set<std::string> holding;
    for (const auto& [page, text] : texts)
      if (text.find(w.word) != std::string::npos) holding.insert(page);
    EXPECT_GE(holding.size(), w.atLeast);
    tv::SearchRequest request;
    request.text = w.word;
    request.limit = 200;
    std::set<std::string> found;
    for (const tv::SearchHit& hit : index.Search(request)) found.insert(hit.page);
    EXPECT_EQ(found, holding);
  }
}

struct ValueCase {
  const char* name;
  const char* value;
  const char* file;  // nullptr: names no page
  const char* page;
};

// Index values split as the view splits "ms-its:" and the value.
TEST(IndexValue, SplitAsTheViewReadsIt) {
  // The text before "::" is the book and is kept as written; the rest is the page.
  // "cpu.chm::/p4.htm#cache" loses its fragment, "p4.htm" gains a slash, and "%20" becomes a
  // space. A value whose book is empty, or whose page is empty or a bare slash, gives no result.
  const ValueCase cases[] = {
      {"plain", "cpu.chm::/p4.htm", "cpu.chm", "/p4.htm"},
      {"%20 in the book is kept", "x%20y.chm::/a.htm", "x%20y.chm", "/a.htm"},
      {"%20 in the page is decoded", "cpu.chm::/a%20b.htm", "cpu.chm", "/a b.htm"},
      {"non-ASCII page decoded", "cpu.chm::/%D0%A1.htm", "cpu.chm", "/С.htm"},
      {"fragment dropped", "cpu.chm::/p4.htm#cache", "cpu.chm", "/p4.htm"},
      {"no leading slash", "cpu.chm::p4.htm", "cpu.chm", "/p4.htm"},
      {"? is part of the page name", "cpu.chm::/a?b.htm", "cpu.chm", "/a?b.htm"},
      {"absolute book", "/srv/cpu.chm::/p4.htm", "/srv/cpu.chm", "/p4.htm"},
      // The view is sent "ms-its:" and the value, so a value with its own
      // scheme names a book called "ms-its:cpu.chm" there too.
      {"ms-its: prefix present", "ms-its:cpu.chm::/p4.htm", "ms-its:cpu.chm", "/p4.htm"},
      {"no ::", "cpu.chm", nullptr, nullptr},
      {"no book", "::/p4.htm", nullptr, nullptr},
      {"no page", "cpu.chm::/", nullptr, nullptr},
      {"fragment only", "cpu.chm::#top", nullptr, nullptr},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = tv::ParseIndexValue(c.value);
    if (!c.file) {
      EXPECT_FALSE(parsed.has_value());
      // Reading the book or page of an empty optional would be undefined.
      continue;
    }
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->file, c.file);
    EXPECT_EQ(parsed->page, c.page);
  }
}

// A catalogue naming its book "x%20y.chm" (the file is "x y.chm"), once
// in another case: the search finds the book, indexes it once, and maps
// each hit to its node and to an address the view resolves to that file.
TEST(IndexValue, PercentEncodedBookSearchedAndMapped) {
  if (!fs::exists(kFixtures + "/utf8bom.chm")) GTEST_SKIP() << "utf8bom.chm was not built";
  TempDir work;
  TempDir cache;
  // The file on disk has a real space in its name, while the catalogue lines below write it as
  // %20.
  fs::copy_file(kFixtures + "/utf8bom.chm", work.Path("x y.chm"));
  // The first page decodes to "/Страница 2.htm". The second line differs in case in both book and
  // page and carries a fragment. In the third, "ms-its:" counts as part of the book name, so it
  // leads to no file and adds no book.
  const auto books = Books({"Вторая=x%20y.chm::/%D0%A1%D1%82%D1%80%D0%B0%D0%BD%D0%B8%D1%86%D0%B0%202.htm",
                            "Память=X%20Y.CHM::/MEM.HTM#create", "Нет такой=ms-its:x%20y.chm::/mem.htm"},
                           work.Path());
  ASSERT_EQ(books.books.size(), 1u);
  // The name is the spelling of the "Вторая" line, not the upper-case one of "Память", while the
  // path is the key of the file found on disk.
  EXPECT_EQ(books.books[0].name, "x%20y.chm");
  EXPECT_EQ(books.books[0].path, tv::ChmCache::Key(work.Path("x y.chm")));

  tv::SearchIndex index(tv::LocateIndex(work.Path("Main.tvd"), cache.Path()));
  EXPECT_EQ(index.Update(books, tv::ChmBookOpener(), {}).totals.pages, 3);
  // "память" expects "/mem.htm" with its node although the catalogue wrote "/MEM.HTM#create".
  // "/omega.htm" is named by no line, so its node stays empty.
  const struct {
    const char* query;
    const char* page;
    const char* node;
  } hits[] = {{"вторая", "/Страница 2.htm", "Вторая"}, {"память", "/mem.htm", "Память"}, {"omega", "/omega.htm", ""}};
  for (const auto& h : hits) {
    SCOPED_TRACE(h.query);
    const auto found = Find(index, h.query, &books.nodes);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].page, h.page);
    EXPECT_EQ(found[0].node, h.node);
    EXPECT_EQ(found[0].address, std::string("ms-its:x%20y.chm::") + h.page);
    // The way back: the hit's address is parsed and its book resolved against the catalogue's
    // folder, which must lead to the very file that was indexed.
    const auto address = tv::ParseItsAddress(found[0].address);
    ASSERT_TRUE(address.has_value());
    EXPECT_EQ(tv::ResolveBookName(address->book, work.Path()), books.books[0].path);
    EXPECT_EQ(address->path, h.page);
  }
}

// The names an index keeps beside itself answer, read back, as they did
// when built: a page in another case, the first of two names for a page,
// a name that two pages share, another book's page of the same path.
TEST(NodeNames, ReadBackAnswersAsBuilt) {
  tv::NodeNames built;
  built.Add("/b/x.chm", "/P4.htm", "Пентиум");
  built.Add("/b/x.chm", "/p4.htm", "Другое имя");
  built.Add("/b/x.chm", "/a.htm", "Shared");
  built.Add("/b/x.chm", "/b.htm", "SHARED");
  built.Add("/b/y.chm", "/a.htm", "Только Y");
  const tv::NodeNames read = tv::NodeNames::FromText(built.ToText());
  EXPECT_EQ(read.size(), built.size());

  const struct {
    const char* book;
    const char* page;
    std::optional<std::string> name;
  } finds[] = {{"/b/x.chm", "/P4.HTM", "Пентиум"}, {"/b/x.chm", "/A.htm", "Shared"}, {"/b/y.chm", "/a.htm", "Только Y"},
               {"/b/x.chm", "/missing.htm", std::nullopt}, {"/b/z.chm", "/a.htm", std::nullopt}};
  const struct {
    const char* name;
    std::optional<std::pair<std::string, std::string>> page;
  } onlys[] = {{"пентиум", std::pair<std::string, std::string>("/b/x.chm", "/p4.htm")},
               {"ДРУГОЕ имя", std::pair<std::string, std::string>("/b/x.chm", "/p4.htm")},
               {"shared", std::nullopt},
               {"только y", std::pair<std::string, std::string>("/b/y.chm", "/a.htm")},
               {"nothing", std::nullopt}};
  for (const tv::NodeNames* names : {static_cast<const tv::NodeNames*>(&built), &read}) {
    SCOPED_TRACE(names == &built ? "built" : "read back");
    for (const auto& f : finds) {
      SCOPED_TRACE(f.page);
      const auto found = names->Find(f.book, f.page);
      ASSERT_EQ(found.has_value(), f.name.has_value());
      if (found) {
        EXPECT_EQ(*found, *f.name);
      }
    }
    for (const auto& o : onlys) {
      SCOPED_TRACE(o.name);
      const auto only = names->Only(o.name);
      ASSERT_EQ(only.has_value(), o.page.has_value());
      if (only) {
        EXPECT_EQ(std::make_pair(only->book, only->page), *o.page);
      }
    }
  }
  EXPECT_EQ(read.ToText(), built.ToText());

  // Added to once read back, the names keep what they held.
  tv::NodeNames grown = read;
  grown.Add("/b/y.chm", "/new.htm", "Новая");
  EXPECT_EQ(grown.Find("/b/x.chm", "/p4.htm"), std::optional<std::string_view>("Пентиум"));
  EXPECT_EQ(grown.Find("/b/y.chm", "/NEW.htm"), std::optional<std::string_view>("Новая"));
  EXPECT_FALSE(grown.Only("shared").has_value());
  EXPECT_EQ(grown.size(), built.size() + 1);
}

TEST(LclChm, IndexedAndSearched) {
  // Comparing with an empty string makes a failure print what Missing returned.
  ASSERT_EQ(tvtest::Missing(tvtest::kLcl), "");
  TempDir cache;
  const auto books = Books({"TButton=" + kLcl + "::/stdctrls/tbutton.html"}, "/");
  // No catalogue file is created at this path; it serves just to locate the index.
  tv::SearchIndex index(tv::LocateIndex("/lcl/Main.tvd", cache.Path()));
  const auto s = index.Update(books, tv::ChmBookOpener(), {});
  EXPECT_GE(s.totals.pages, 20000);
  EXPECT_LE(s.totals.pages, 20300);

  // The class page leads once the words of its text are asked for; its
  // short member lists outrank it for the bare class name.
  auto hits = Find(index, "TButton clicked", &books.nodes);
  ASSERT_FALSE(hits.empty());
  EXPECT_EQ(hits.front().page, "/stdctrls/tbutton.html");
  EXPECT_EQ(hits.front().title, "TButton");
  EXPECT_EQ(hits.front().node, "TButton");
  EXPECT_NE(hits.front().snippet.find("[TButton]"), std::string::npos) << hits.front().snippet;
  // More pages than this hold the word; 20 is the default limit of a request.
  EXPECT_EQ(Find(index, "TButton").size(), 20u);

  EXPECT_FALSE(Find(index, "\"perform an action\" clicked").empty());
  EXPECT_FALSE(Find(index, "TCustomBu*").empty());
  // The same word required and excluded is a valid query that no page can satisfy, so it gives an
  // empty result and not an error.
  EXPECT_TRUE(Find(index, "TButton -TButton").empty());

  // An unchanged book is not read again.
  EXPECT_EQ(index.Update(books, tv::ChmBookOpener(), {}).booksIndexed, 0u);
}

// Cut by one byte, lcl.chm loses only its own full-text index, in the last
// frame: every page is indexed and none fails.
TEST(LclChm, CutByOneByteIndexesEveryPage) {
  ASSERT_EQ(tvtest::Missing(tvtest::kLcl), "");
  TempDir work;
  TempDir cache;
  fs::copy_file(kLcl, work.Path("lcl.chm"));
  fs::resize_file(work.Path("lcl.chm"), fs::file_size(kLcl) - 1);
  const auto books = Books({"TButton=lcl.chm::/stdctrls/tbutton.html"}, work.Path());
  tv::SearchIndex index(tv::LocateIndex(work.Path("Main.tvd"), cache.Path()));
  const auto s = index.Update(books, tv::ChmBookOpener(), {});
  EXPECT_EQ(s.booksFailed, 0u);
  EXPECT_GE(s.totals.pages, 20000);
  EXPECT_EQ(s.pagesFailed, 0u);
  EXPECT_TRUE(s.pageFailures.empty());
  EXPECT_FALSE(Find(index, "TButton").empty());
}

}  // namespace
