// Catalogues made for books read: kept in the cache under a key of the
// books' paths, sizes and times, never beside the books, and naming the
// books so that the cache folder reaches them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BookCache.h"
#include "BookImport.h"
#include "BookName.h"
#include "Catalogue.h"
#include "Collation.h"
#include "TempFolder.h"
#include "RealBooks.h"
#include "TextList.h"

namespace {

namespace fs = std::filesystem;

// The macro has to expand to a string literal: the compiler joins it with the literal after it.
const std::string kFixtures = TORVANE_BUILD_DIR "/tests/fixtures";
// A full-size book. The tests that use it first assert that nothing of it is missing, so they fail
// with that message instead of an obscure one later.
const std::string kLcl = tvtest::kLcl.path;

// Built on the first call and kept until the program ends, so the tests share one collator and the
// returned reference stays valid.
const tv::Collator& ListCollator() {
  static const tv::Collator collator(tv::Collator::Strength::Secondary, "");
  return collator;
}

// The books the Index's values name, resolved from the catalogue's folder.
std::vector<std::string> NamedBooks(const tv::BookCatalogue& made) {
  const auto catalogue = tv::Catalogue::Open(made.path);
  tv::TextList index(ListCollator());
  catalogue->ReadInto("Index", index);
  std::vector<std::string> books;
  for (const std::string_view line : index.Lines()) {
    // Cuts at the first equals sign: "Pentium=cpu.chm::/p4.htm" leaves "cpu.chm::/p4.htm". A line
    // without one is taken whole, since npos + 1 wraps to 0.
    const std::string_view value = line.substr(line.find('=') + 1);
    // The part before "::" is the book's name, here "cpu.chm", looked up from the catalogue's
    // folder. The canonical call throws when the file does not exist, so a name that leads nowhere
    // fails the test, and it gives one spelling to a book reached in different ways.
    const std::string book = fs::canonical(tv::FindBookFile(value.substr(0, value.find("::")), made.folder));
    // Many index lines name the same book, so a book is added once.
    if (std::find(books.begin(), books.end(), book) == books.end()) books.push_back(book);
  }
  // Sorted so that the result does not depend on the order of the index; the lists it is compared
  // with have to be sorted too.
  std::sort(books.begin(), books.end());
  return books;
}

TEST(BookCacheKey, FollowsPathSizeAndTime) {
  const tvtest::TempFolder folder;
  const std::string a = folder.Path("a.chm");
  const std::string b = folder.Path("b.chm");
  // Both files are copies of one fixture, so different keys for them cannot come from their
  // contents.
  fs::copy_file(kFixtures + "/cpu.chm", a);
  fs::copy_file(kFixtures + "/cpu.chm", b);
  const std::string key = tv::BookCacheKey({a});
  EXPECT_EQ(key.size(), 16u);
  // A path spelled with "./" gives the same key, so the spelling on the command line does not lead
  // to a second catalogue.
  EXPECT_EQ(tv::BookCacheKey({folder.Path("./a.chm")}), key);  // the same file
  EXPECT_NE(tv::BookCacheKey({b}), key);
  // The order of the books is part of the key.
  EXPECT_NE(tv::BookCacheKey({a, b}), tv::BookCacheKey({b, a}));

  // Path and bytes stay as they were, so the time alone has to change the key. A whole hour is
  // well above the resolution of file times.
  fs::last_write_time(a, fs::last_write_time(a) - std::chrono::hours(1));
  const std::string older = tv::BookCacheKey({a});
  EXPECT_NE(older, key);
  // The temporary stream closes at the end of the statement, so the extra byte is in the file
  // before the next key is computed.
  std::ofstream(a, std::ios::app | std::ios::binary) << '\0';
  fs::last_write_time(a, fs::last_write_time(b) - std::chrono::hours(1));
  EXPECT_NE(tv::BookCacheKey({a}), older);  // same time, new size

  // A book that is not there has no size or time to build a key from, and the error reaches the
  // caller.
  EXPECT_THROW(tv::BookCacheKey({folder.Path("none.chm")}), fs::filesystem_error);
}

TEST(OpenBookCatalogue, MadeInTheCacheOnceAndNamesTheBooks) {
  const tvtest::TempFolder books("torvane-книги");
  const tvtest::TempFolder cache;
  const std::string cpu = books.Path("cpu.chm");
  const std::string video = books.Path("video.chm");
  fs::copy_file(kFixtures + "/cpu.chm", cpu);
  fs::copy_file(kFixtures + "/video.chm", video);

  // Books and cache lie in separate temporary folders, so a file written beside the books shows up
  // in the check of their folder's names.
  const tv::BookCatalogue first = tv::OpenBookCatalogue({cpu, video}, cache.Path(), ListCollator());
  EXPECT_TRUE(first.made);
  EXPECT_TRUE(first.problems.empty());
  EXPECT_EQ(first.books, (std::vector<std::string>{cpu, video}));
  EXPECT_EQ(first.folder, tv::BookCacheFolder(cache.Path()));
  EXPECT_EQ(fs::path(first.path).parent_path(), first.folder);
  EXPECT_EQ(books.Names(), (std::set<std::string>{"cpu.chm", "video.chm"}));  // nothing beside them
  // NamedBooks gives canonical paths, sorted; cpu comes before video, so the expected list can be
  // written in the order the books were passed.
  EXPECT_EQ(NamedBooks(first), (std::vector<std::string>{cpu, video}));

  // The same paths, sizes and times give the same key, so the file from the first call is found
  // and nothing is made.
  const tv::BookCatalogue second = tv::OpenBookCatalogue({cpu, video}, cache.Path(), ListCollator());
  EXPECT_FALSE(second.made);
  EXPECT_EQ(second.path, first.path);

  // A changed book is a new catalogue.
  fs::last_write_time(cpu, fs::last_write_time(cpu) - std::chrono::hours(2));
  const tv::BookCatalogue changed = tv::OpenBookCatalogue({cpu, video}, cache.Path(), ListCollator());
  EXPECT_TRUE(changed.made);
  EXPECT_NE(changed.path, first.path);
}

// The step before the window writes nothing and knows the page to show;
// the second makes the catalogue where the first said, and the next open
// finds it there.
TEST(FindBookCatalogue, NamesThePathAndHomeBeforeTheImport) {
  // Stops the test here when the real book is absent, as the lines after it cannot work without
  // the file.
  ASSERT_EQ(tvtest::Missing(tvtest::kLcl), "");
  const tvtest::TempFolder cache;
  // Not const, because MakeBookCatalogue completes this same object after the lookup.
  tv::BookCatalogue found = tv::FindBookCatalogue({kLcl}, cache.Path());
  EXPECT_FALSE(found.cached);
  EXPECT_FALSE(fs::exists(found.path));
  EXPECT_EQ(fs::path(found.path).parent_path(), found.folder);
  // The address names the book as seen from the catalogue's folder, the same way the index values
  // do, so the page can be shown before the catalogue exists.
  EXPECT_EQ(found.home, "ms-its:" + tv::BookNameFrom(kLcl, found.folder) + "::/index.html");
  EXPECT_EQ(found.books, std::vector<std::string>{kLcl});

  // Kept apart because the next call may write to found; the check after it shows that the path
  // did not move.
  const std::string planned = found.path;
  tv::MakeBookCatalogue(found, ListCollator());
  EXPECT_TRUE(found.made);
  EXPECT_EQ(found.path, planned);
  EXPECT_EQ(NamedBooks(found), std::vector<std::string>{fs::canonical(kLcl).string()});

  // A fresh lookup that shares nothing with found but the cache folder, so cached can be true only
  // because of the file on disk.
  const tv::BookCatalogue again = tv::FindBookCatalogue({kLcl}, cache.Path());
  EXPECT_TRUE(again.cached);
  EXPECT_EQ(again.path, planned);
  EXPECT_EQ(again.home, found.home);
}

TEST(OpenBookCatalogue, DamagedBooksAreLeftOut) {
  const tvtest::TempFolder books;
  const tvtest::TempFolder cache;
  const std::string cpu = books.Path("cpu.chm");
  const std::string broken = books.Path("broken.chm");
  fs::copy_file(kFixtures + "/cpu.chm", cpu);
  {
    std::ifstream in(kFixtures + "/video.chm", std::ios::binary);
    // The extra parentheses keep this from being read as a function declaration; the empty braces
    // stand for the end iterator.
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // The first 200 bytes keep the start of a real book and lose the rest, so the file is reported
    // as damaged and not as an unknown kind.
    std::ofstream(broken, std::ios::binary) << bytes.substr(0, 200);
  }

  // The broken book comes first, so the good one has to be imported after a failure.
  const tv::BookCatalogue made = tv::OpenBookCatalogue({broken, cpu}, cache.Path(), ListCollator());
  // An ASSERT, because front() on an empty vector is undefined.
  ASSERT_EQ(made.problems.size(), 1u);
  EXPECT_EQ(made.problems.front().path, broken);
  EXPECT_EQ(made.problems.front().kind, tv::FileKind::Damaged);
  EXPECT_EQ(made.books, std::vector<std::string>{cpu});
  EXPECT_EQ(NamedBooks(made), std::vector<std::string>{cpu});

  // With no readable book left there is no catalogue: the path stays empty and the problem is
  // still reported.
  const tv::BookCatalogue none = tv::OpenBookCatalogue({broken}, cache.Path(), ListCollator());
  EXPECT_TRUE(none.path.empty());
  EXPECT_EQ(none.problems.size(), 1u);
}

TEST(OpenBookCatalogue, UnwritableCacheFallsBackToTheTemporaryFolder) {
  const tvtest::TempFolder books;
  const tvtest::TempFolder cache;
  fs::copy_file(kFixtures + "/cpu.chm", books.Path("cpu.chm"));
  // A regular file takes the name of the folder the cache needs, so creating that folder fails
  // whatever rights the test runs with.
  std::ofstream(cache.Path("Quillfen")) << "a file where the folder should be";
  const tv::BookCatalogue made = tv::OpenBookCatalogue({books.Path("cpu.chm")}, cache.Path(), ListCollator());
  EXPECT_TRUE(fs::is_regular_file(made.path));
  EXPECT_EQ(NamedBooks(made), std::vector<std::string>{books.Path("cpu.chm")});
  // The catalogue was made outside the two temporary folders, whose removal would not reach it, so
  // the test deletes it itself.
  fs::remove(made.path);
}

TEST(OpenBookCatalogue, RealBook) {
  ASSERT_EQ(tvtest::Missing(tvtest::kLcl), "");
  const tvtest::TempFolder cache;
  const tv::BookCatalogue made = tv::OpenBookCatalogue({kLcl}, cache.Path(), ListCollator());
  ASSERT_TRUE(made.problems.empty());
  EXPECT_EQ(NamedBooks(made), std::vector<std::string>{fs::canonical(kLcl).string()});
  const auto catalogue = tv::Catalogue::Open(made.path);
  // Its contents in the tree, its 45,893 keywords as index lines.
  EXPECT_GT(catalogue->ReadStream("Tree").size(), 50000u);
  // Both sizes are lower bounds and not exact values. A million bytes over 45,893 keywords is
  // about 22 bytes a line, so an index that lost much of its text falls below it.
  EXPECT_GT(catalogue->ReadStream("Index").size(), 1000000u);
}

}  // namespace
