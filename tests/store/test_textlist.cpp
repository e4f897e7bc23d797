#include "Ascii.h"
#include "Collation.h"
#include "StoreError.h"
#include "TextList.h"
#include "Lines.h"
#include "PlainAlgorithms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace tv {
namespace {

using Lines = std::vector<std::string>;

std::string W(const char* utf8) { return Utf8ToCp1251(utf8); }

const Collator& Text() {
  static const Collator c(Collator::Strength::Secondary, "ru_RU");
  return c;
}

TextList ListOf(const Lines& lines) {
  TextList list(Text());
  for (const std::string& l : lines) list.Add(l);
  return list;
}

TEST(TextListTest, LoadCutsLines) {
  struct Case {
    const char* name;
    std::string bytes;
    Lines expected;
  };
  const Case cases[] = {
      {"empty", "", {}},
      {"only CR LF", "\r\n", {""}},
      {"only LF", "\n", {""}},
      {"only CR", "\r", {""}},
      {"CR CR LF", "a\r\r\nb", {"a", "", "b"}},
      {"LF CR", "a\n\rb", {"a", "", "b"}},
      {"LF LF", "a\n\nb\n", {"a", "", "b"}},
      {"last line without break", "a\r\nb", {"a", "b"}},
      {"break at the end", "a\r\nb\r\n", {"a", "b"}},
      {"mixed", "a\rb\nc\r\nd", {"a", "b", "c", "d"}},
      {"NUL ends the text", std::string("a\r\nb\0c\r\nd", 9), {"a", "b"}},
      {"NUL first", std::string("\0a", 2), {}},
      {"NUL after a break", std::string("a\r\n\0", 4), {"a"}},
      {"spaces and tabs kept", " a \t\r\n\tb", {" a \t", "\tb"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextList list(Text());
    list.Add("old");
    list.Load(c.bytes);
    EXPECT_EQ(list.Lines(), c.expected);
  }
}

// Streams of megabytes are cut in parts on threads; any break may fall at
// a part's end (CR LF split across it, empty lines, a NUL near the end).
TEST(TextListTest, BigStreamsCutAsOnOneThread) {
  std::mt19937 rng(3);
  const char* breaks[] = {"\r\n", "\n", "\r", "\n\n", "\r\r\n", "\n\r"};
  std::string bytes;
  while (bytes.size() < (9u << 20)) {
    bytes.append(rng() % 30, static_cast<char>('a' + rng() % 26));
    bytes += breaks[rng() % std::size(breaks)];
  }
  for (const std::string& text : {bytes, bytes + "tail", bytes.substr(0, bytes.size() - 5000) + '\0' + "gone\n"}) {
    Lines expected;
    ForEachLine(text, [&](std::string_view line) { expected.emplace_back(line); });
    for (unsigned threads : {1u, 3u, 0u}) {
      SCOPED_TRACE(threads);
      TextList list(Text());
      list.SetThreadCount(threads);
      list.Load(text);
      ASSERT_EQ(list.Lines(), expected);
    }
  }
}

TEST(TextListTest, SaveText) {
  EXPECT_EQ(ListOf({"x", "y"}).SaveText(), "x\r\ny\r\n");
  EXPECT_EQ(ListOf({}).SaveText(), "");
  EXPECT_EQ(ListOf({""}).SaveText(), "\r\n");
  TextList back(Text());
  back.Load(ListOf({"a", "", "b=c"}).SaveText());
  EXPECT_EQ(back.Lines(), (Lines{"a", "", "b=c"}));
}

TEST(TextListTest, SortedLoadAndAddFollowThePolicy) {
  struct Case {
    const char* name;
    Duplicates policy;
    std::string bytes;
    Lines expected;
    bool throws;
  };
  const Case cases[] = {
      {"ignore keeps the first", Duplicates::Ignore, "Intel\r\nINTEL", {"Intel"}, false},
      {"ignore sorts", Duplicates::Ignore, "b\r\nA\r\na\r\nB\r\nc", {"A", "b", "c"}, false},
      {"accept puts newer equal lines first", Duplicates::Accept, "Intel\r\nINTEL\r\nintel\r\nAMD",
       {"AMD", "intel", "INTEL", "Intel"}, false},
      {"error keeps what came before", Duplicates::Error, "b\r\nc\r\na\r\nB\r\nd", {"a", "b", "c"}, true},
      {"error without duplicates", Duplicates::Error, "b\r\na", {"a", "b"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool one_by_one : {false, true}) {
      SCOPED_TRACE(one_by_one ? "Add" : "Load");
      TextList list(Text());
      list.SetDuplicates(c.policy);
      list.SetSorted(true);
      bool threw = false;
      try {
        if (one_by_one) {
          TextList plain(Text());
          plain.Load(c.bytes);
          for (const std::string_view l : plain.Lines()) list.Add(l);
        } else {
          list.Load(c.bytes);
        }
      } catch (const StoreError& e) {
        threw = true;
        EXPECT_EQ(e.kind(), StoreError::Kind::Duplicate);
        EXPECT_STREQ(e.what(), "String list does not allow duplicates");
      }
      EXPECT_EQ(threw, c.throws);
      EXPECT_EQ(list.Lines(), c.expected);
    }
  }
}

// A line of the list itself added again: the text block grows under it, so
// the line must be taken before it moves (many adds force the growth).
TEST(TextListTest, AddsItsOwnLines) {
  for (const bool sorted : {false, true}) {
    SCOPED_TRACE(sorted ? "sorted" : "unsorted");
    TextList list(Text());
    list.SetSorted(sorted);
    list.SetDuplicates(Duplicates::Accept);
    list.Add("first line, long enough to leave the small-string room");
    Lines expected{list.Lines().Strings()};
    for (int k = 0; k < 200; ++k) {
      list.Add(list[0]);
      expected.push_back(expected[0]);
    }
    EXPECT_EQ(list.Lines(), expected);
  }
}

TEST(TextListTest, AddReturnsTheIndex) {
  TextList list(Text());
  EXPECT_EQ(list.Add("b"), 0u);
  EXPECT_EQ(list.Add("a"), 1u);  // unsorted: appended
  list.SetSorted(true);
  EXPECT_EQ(list.Lines(), (Lines{"a", "b"}));
  EXPECT_EQ(list.Add("c"), 2u);
  EXPECT_EQ(list.Add("B"), 1u);  // ignored: the index of the equal line
  EXPECT_EQ(list.Add("0"), 0u);
  EXPECT_EQ(list.Lines(), (Lines{"0", "a", "b", "c"}));
  list.SetDuplicates(Duplicates::Accept);
  EXPECT_EQ(list.Add("C"), 3u);  // before the equal line present
  EXPECT_EQ(list.Lines(), (Lines{"0", "a", "b", "C", "c"}));
}

TEST(TextListTest, SortIsStable) {
  struct Case {
    const char* name;
    Lines input;
    Lines expected;
  };
  // Equal lines keep their order.
  const Case cases[] = {
      {"case variants", {"b", "A", "a"}, {"A", "a", "b"}},
      {"reversed", {"c", "b", "a"}, {"a", "b", "c"}},
      {"equal run", {"A", "a", "A", "a"}, {"A", "a", "A", "a"}},
      {"equal lines apart", {"B", "a", "b", "A", "c"}, {"a", "A", "B", "b", "c"}},
      {"sorted list appended to itself", {"a", "B", "c", "A", "b", "C"}, {"a", "A", "B", "b", "c", "C"}},
      {"one line", {"x"}, {"x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextList list = ListOf(c.input);
    list.Sort();
    EXPECT_EQ(list.Lines(), c.expected);
    TextList by_mode = ListOf(c.input);
    by_mode.SetSorted(true);  // sorts with the same sort, drops nothing
    EXPECT_EQ(by_mode.Lines(), c.expected);
  }
  // Sorted mode: Sort does nothing; leaving sorted mode keeps the order.
  TextList list = ListOf({"b", "a"});
  list.SetSorted(true);
  list.SetSorted(false);
  list.Add("0");
  EXPECT_EQ(list.Lines(), (Lines{"a", "b", "0"}));
}

TEST(TextListTest, ValueOfName) {
  struct Case {
    const char* name;
    Lines lines;
    std::string lookup;
    bool found;
    std::string value;
  };
  const Case cases[] = {
      {"case ignored", {"CPU=x.chm::/a.htm"}, "cpu", true, "x.chm::/a.htm"},
      {"line without = never matches", {"CPU", "cpux=1"}, "cpu", false, ""},
      {"first in list order", {"b=1", "CPU=first", "a=2", "cpu=second"}, "Cpu", true, "first"},
      {"only the first = splits", {"a=b=c"}, "a", true, "b=c"},
      {"name with =", {"a=b=c"}, "a=b", false, ""},
      {"empty value", {"a="}, "A", true, ""},
      {"empty name", {"=x", "a=y"}, "", true, "x"},
      {"cyrillic", {W("Ёж=hedgehog.chm::/a.htm")}, W("ёЖ"), true, "hedgehog.chm::/a.htm"},
      // Names equal but of different lengths: the value starts after the "=".
      {"soft hyphen in the name", {"pro\xAD" "cessor=p.chm::/p.htm"}, "processor", true, "p.chm::/p.htm"},
      {"word sort does not equate", {"co-op=1"}, "coop", false, ""},
      {"empty list", {}, "a", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TextList list = ListOf(c.lines);
    std::string value = "stale";
    EXPECT_EQ(list.FindValue(c.lookup, &value), c.found);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(list.ValueOf(c.lookup), c.value);
    EXPECT_EQ(ListOf(c.lines).ValueOf(c.lookup, TextList::Lookups::Once), c.value);

    // The same answers from a map built on another thread and adopted.
    const TextList ahead = ListOf(c.lines);
    TextList::PreparedNames names;
    std::thread([&] { names = ahead.PrepareNames(); }).join();
    EXPECT_TRUE(ahead.AdoptNames(std::move(names)));
    EXPECT_TRUE(ahead.NamesReady());
    EXPECT_EQ(ahead.FindValue(c.lookup, &value), c.found);
    EXPECT_EQ(value, c.value);
  }
}

// A single lookup scans on threads rather than building the map: the first
// line in list order still wins, whichever range of lines it falls in.
TEST(TextListTest, SingleLookupOnThreadsFindsTheFirstLine) {
  std::mt19937 rng(5);
  const char* names[] = {"cpu", "CPU", "Video", "VIDEO", "\xC0\xEC\xE4", "\xE0\xEC\xE4", "bus"};
  Lines lines;
  for (int i = 0; i < 60000; ++i)
    lines.push_back(std::string(names[rng() % std::size(names)]) + std::to_string(rng() % 40) +
                    (i % 11 == 0 ? "" : "=v" + std::to_string(i)));
  for (unsigned threads : {1u, 3u, 0u}) {
    SCOPED_TRACE(threads);
    TextList mapped = ListOf(lines);
    TextList scanned = ListOf(lines);
    mapped.SetThreadCount(threads);
    scanned.SetThreadCount(threads);
    for (const char* name : names) {
      for (int n : {0, 7, 39, 40}) {
        const std::string lookup = std::string(name) + std::to_string(n);
        EXPECT_EQ(scanned.ValueOf(lookup, TextList::Lookups::Once), mapped.ValueOf(lookup)) << lookup;
      }
    }
    EXPECT_FALSE(scanned.NamesReady());  // no map for a single lookup
  }
}

// A map made before the lines changed, or for another list, would answer
// for lines that are not there: it is refused and the lookup builds its own.
TEST(TextListTest, PreparedNamesOnlyFitTheListAsItWas) {
  struct Case {
    const char* name;
    void (*change)(TextList&);
    const char* valueOfB;
  };
  const Case cases[] = {
      {"appended", [](TextList& l) { l.Add("B=3"); }, "2"},
      {"sorted", [](TextList& l) { l.SetSorted(true); }, "2"},
      {"loaded", [](TextList& l) { l.Load("c=3\r\nb=4"); }, "4"},
      {"cleared and refilled", [](TextList& l) { l.Clear(); l.Add("c=3"); l.Add("b=9"); }, "9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextList list = ListOf({"b=2", "a=1"});
    TextList::PreparedNames early = list.PrepareNames();
    c.change(list);
    EXPECT_FALSE(list.AdoptNames(std::move(early)));
    EXPECT_EQ(list.ValueOf("b"), c.valueOfB);
  }
  const TextList one = ListOf({"a=1"});
  const TextList other = ListOf({"a=2"});
  EXPECT_FALSE(other.AdoptNames(one.PrepareNames()));
  EXPECT_EQ(other.ValueOf("a"), "2");
}

TEST(TextListTest, ValueOfFollowsChanges) {
  TextList list = ListOf({"b=1"});
  EXPECT_EQ(list.ValueOf("a"), "");
  list.Add("a=2");  // appended after a lookup
  list.Add("A=3");
  EXPECT_EQ(list.ValueOf("a"), "2");
  list.SetSorted(true);
  list.Add("0=x");
  EXPECT_EQ(list.ValueOf("a"), "2");
  EXPECT_EQ(list.ValueOf("0"), "x");
  list.Load("A=4\r\na=5");
  EXPECT_EQ(list.ValueOf("a"), "4");
  list.Clear();
  EXPECT_EQ(list.ValueOf("a"), "");
}

TEST(TextListTest, AddAllAssignAndCopies) {
  TextList sorted(Text());
  sorted.SetSorted(true);
  sorted.Add("m");
  sorted.AddAll(ListOf({"Z", "a", "M", "z"}));
  EXPECT_EQ(sorted.Lines(), (Lines{"a", "m", "Z"}));
  sorted.AddAll(sorted);
  EXPECT_EQ(sorted.Lines(), (Lines{"a", "m", "Z"}));

  TextList plain = ListOf({"x"});
  plain.AddAll(ListOf({"b", "a"}));
  EXPECT_EQ(plain.Lines(), (Lines{"x", "b", "a"}));
  plain.Assign(sorted);
  EXPECT_EQ(plain.Lines(), (Lines{"a", "m", "Z"}));
  EXPECT_FALSE(plain.Sorted());

  TextList target(Text());
  target.SetSorted(true);
  target.Add("q");
  target.Assign(ListOf({"b", "B", "a"}));
  EXPECT_EQ(target.Lines(), (Lines{"a", "b"}));

  const TextList copy(sorted);
  EXPECT_TRUE(copy.Sorted());
  EXPECT_EQ(copy.Lines(), sorted.Lines());
  TextList assigned(Text());
  assigned = copy;
  EXPECT_TRUE(assigned.Sorted());
  assigned.Add("b");
  EXPECT_EQ(assigned.Lines(), (Lines{"a", "b", "m", "Z"}));
  EXPECT_EQ(copy.Lines(), (Lines{"a", "m", "Z"}));
  TextList moved(std::move(assigned));
  moved.Add("c");
  EXPECT_EQ(moved.Size(), 5u);
}

// ---- The fast paths against the plain algorithms, over many case-duplicates.

using Literal = plain::PlainList;

std::string RandomLine(std::mt19937& rng) {
  static const char* const pieces[] = {"a", "A", "b", "B", "-", "'", "\xB8", "\xA8", "\xE5", "ab", " ", "\xAD"};
  std::uniform_int_distribution<int> len(0, 4), piece(0, 11), coin(0, 3);
  std::string s;
  for (int n = len(rng); n > 0; --n) s += pieces[piece(rng)];
  if (coin(rng) != 0) {
    s += '=';
    s += std::to_string(coin(rng));
  }
  return s;
}

// Lines that share long beginnings (longer than any fixed key prefix), so
// that the sorts look deep into the keys, with ties and duplicates there.
std::string RandomLongLine(std::mt19937& rng) {
  static const char* const heads[] = {
      "\xD2\xE5\xF1\xF2\xE8\xF0\xEE\xE2\xE0\xED\xE8\xE5 \xE2\xE8\xE4\xE5\xEE\xEA\xE0\xF0\xF2 ",  // "Тестирование видеокарт "
      "\xD2\xE5\xF1\xF2\xE8\xF0\xEE\xE2\xE0\xED\xE8\xB8 \xE2\xE8\xE4\xE5\xEE\xEA\xE0\xF0\xF2 ",  // with yo
      "\xD2\xE5\xF1\xF2\xE8\xF0\xEE\xE2\xE0\xED\xE8\xE5 \xE2\xE8\xE4\xE5\xEE-\xEA\xE0\xF0\xF2 ",  // with a hyphen
      "\xCE\xE1\xE7\xEE\xF0 ",                                                          // "Обзор "
      "\xCE\xE1\xE7\xEE\xF0 \xEF\xF0\xEE\xF6\xE5\xF1\xF1\xEE\xF0\xEE\xE2 \xE8 \xEC\xE0\xF2\xE5\xF0\xE8\xED\xF1\xEA\xE8\xF5 \xEF\xEB\xE0\xF2 ",
      "",
  };
  std::uniform_int_distribution<std::size_t> head(0, std::size(heads) - 1);
  std::uniform_int_distribution<int> parts(0, 3);
  std::string s = heads[head(rng)];
  for (int n = parts(rng); n > 0; --n) s += heads[head(rng)];
  return s + RandomLine(rng);
}

TEST(TextListTest, FastPathsMatchThePlainAlgorithms) {
  // In order: as a merge writes the lists; one descent: in order but for
  // one line near the end, so the in-order check gives up late.
  enum class Order { Random, InOrder, OneDescent };
  struct Case {
    const char* name;
    Duplicates policy;
    int lines;
    unsigned seed;
    Order order;
    bool long_lines = false;
    unsigned threads = 0;  // the lists' thread count
  };
  const Case cases[] = {
      {"ignore", Duplicates::Ignore, 3000, 1, Order::Random},
      {"accept", Duplicates::Accept, 3000, 2, Order::Random},
      {"error", Duplicates::Error, 3000, 3, Order::Random},
      {"ignore, big batch", Duplicates::Ignore, 30000, 4, Order::Random},
      {"accept, big batch", Duplicates::Accept, 25000, 5, Order::Random},
      {"ignore, in order", Duplicates::Ignore, 3000, 6, Order::InOrder},
      {"accept, in order", Duplicates::Accept, 3000, 7, Order::InOrder},
      {"error, in order", Duplicates::Error, 3000, 8, Order::InOrder},
      {"ignore, in order, big batch", Duplicates::Ignore, 30000, 9, Order::InOrder},
      {"accept, in order, big batch", Duplicates::Accept, 30000, 10, Order::InOrder},
      {"ignore, one descent", Duplicates::Ignore, 3000, 11, Order::OneDescent},
      {"accept, one descent, big batch", Duplicates::Accept, 30000, 12, Order::OneDescent},
      {"accept, long lines", Duplicates::Accept, 3000, 13, Order::Random, true},
      {"ignore, long lines", Duplicates::Ignore, 3000, 14, Order::Random, true},
      {"error, long lines", Duplicates::Error, 3000, 15, Order::Random, true},
      {"accept, big batch, one thread", Duplicates::Accept, 25000, 16, Order::Random, false, 1},
      {"ignore, big batch, three threads", Duplicates::Ignore, 30000, 17, Order::Random, false, 3},
      {"accept, in order, big batch, one thread", Duplicates::Accept, 30000, 18, Order::InOrder,
       false, 1},
  };
  const Collator& coll = Text();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 rng(c.seed);
    Lines input;
    for (int i = 0; i < c.lines; ++i) input.push_back(c.long_lines ? RandomLongLine(rng) : RandomLine(rng));
    if (c.order != Order::Random) {
      std::stable_sort(input.begin(), input.end(),
                       [&coll](const std::string& a, const std::string& b) { return coll.Compare(a, b) < 0; });
    }
    if (c.order == Order::OneDescent) {
      // The lowest line once more, near the end.
      const std::string lowest = input.front();
      input.insert(input.end() - 10, lowest);
    }
    std::string bytes;
    for (const std::string& l : input) bytes += l + "\r\n";

    // Sorted load.
    Literal ref{coll, c.policy, true, {}};
    bool ref_threw = false;
    try {
      for (const std::string& l : input) ref.Add(l);
    } catch (const StoreError&) {
      ref_threw = true;
    }
    TextList list(coll);
    list.SetThreadCount(c.threads);
    list.SetDuplicates(c.policy);
    list.SetSorted(true);
    bool threw = false;
    try {
      list.Load(bytes);
    } catch (const StoreError&) {
      threw = true;
    }
    EXPECT_EQ(threw, ref_threw);
    ASSERT_EQ(list.Lines(), ref.lines);
    {
      // The same through AddAll into an empty sorted list.
      TextList unsorted_input(coll);
      unsorted_input.SetThreadCount(c.threads);
      unsorted_input.Load(bytes);
      TextList added(coll);
      added.SetThreadCount(c.threads);
      added.SetDuplicates(c.policy);
      added.SetSorted(true);
      bool added_threw = false;
      try {
        added.AddAll(unsorted_input);
      } catch (const StoreError&) {
        added_threw = true;
      }
      EXPECT_EQ(added_threw, ref_threw);
      ASSERT_EQ(added.Lines(), ref.lines);
    }

    // Adding one more batch to the filled list, and single Adds with their results.
    Lines more;
    for (int i = 0; i < 200; ++i) more.push_back(RandomLine(rng));
    if (!threw) {
      for (const std::string& l : more) {
        std::size_t want = 0, got = 0;
        bool want_threw = false, got_threw = false;
        try { want = ref.Add(l); } catch (const StoreError&) { want_threw = true; }
        try { got = list.Add(l); } catch (const StoreError&) { got_threw = true; }
        ASSERT_EQ(got_threw, want_threw);
        if (!got_threw) {
          ASSERT_EQ(got, want);
        }
      }
      ASSERT_EQ(list.Lines(), ref.lines);
    }

    // The stable sort of the unsorted text, then sorted mode with duplicates
    // kept (sorting again moves nothing), then a batch added to it.
    Literal unsorted{coll, c.policy, false, input};
    unsorted.StableSort();
    TextList plain(coll);
    plain.SetThreadCount(c.threads);
    plain.SetDuplicates(c.policy);
    plain.Load(bytes);
    plain.Sort();
    ASSERT_EQ(plain.Lines(), unsorted.lines);
    plain.SetSorted(true);
    ASSERT_EQ(plain.Lines(), unsorted.lines);
    unsorted.sorted = true;
    TextList batch(coll);
    batch.SetThreadCount(c.threads);
    for (const std::string& l : more) batch.Add(l);
    ref_threw = threw = false;
    try { for (const std::string& l : more) unsorted.Add(l); } catch (const StoreError&) { ref_threw = true; }
    try { plain.AddAll(batch); } catch (const StoreError&) { threw = true; }
    EXPECT_EQ(threw, ref_threw);
    ASSERT_EQ(plain.Lines(), unsorted.lines);

    // Where every run of equal lines is the same bytes, the sort gives the
    // pivot quick sort's result: each line stands for its run's first.
    {
      Literal runs{coll, c.policy, false, input};
      std::vector<std::size_t> order(input.size());
      for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
      std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return coll.Compare(input[a], input[b]) < 0;
      });
      Lines same_bytes(input.size());
      for (std::size_t r = 0; r < order.size();) {
        std::size_t e = r + 1;
        while (e < order.size() && coll.Compare(input[order[r]], input[order[e]]) == 0) ++e;
        for (std::size_t k = r; k < e; ++k) same_bytes[order[k]] = input[order[r]];
        r = e;
      }
      Literal quick{coll, c.policy, false, same_bytes};
      quick.QuickSort(0, static_cast<long>(same_bytes.size()) - 1);
      TextList sorted(coll);
      sorted.SetThreadCount(c.threads);
      for (const std::string& l : same_bytes) sorted.Add(l);
      sorted.Sort();
      ASSERT_EQ(sorted.Lines(), quick.lines);
    }

    // Value lookup on the unsorted and the sorted text.
    Literal scan{coll, c.policy, false, input};
    TextList loaded(coll);
    loaded.SetThreadCount(c.threads);
    loaded.Load(bytes);
    for (int i = 0; i < 300; ++i) {
      std::string name = RandomLine(rng);
      name = name.substr(0, name.find('='));
      ASSERT_EQ(loaded.ValueOf(name), scan.ValueOf(name)) << Cp1251ToUtf8(name);
      ASSERT_EQ(list.ValueOf(name), ref.ValueOf(name)) << Cp1251ToUtf8(name);
    }
  }
}

// The lists a pack merge sorts: the main catalogue's sorted lines with the
// pack's appended. The same pack twice repeats every line; an updated pack
// repeats them in another case. The main catalogue's line comes first.
TEST(TextListTest, SortOfALineListAppendedToItsPack) {
  struct Case {
    const char* name;
    int lines;
    bool other_case;
  };
  const Case cases[] = {
      {"same pack twice", 60000, false},
      {"updated pack", 60000, true},
      {"small, one thread's batch", 500, true},
  };
  const Collator& coll = Text();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 rng(42);
    Lines main;
    for (int i = 0; i < c.lines; ++i) main.push_back(RandomLongLine(rng) + std::to_string(i % 1000));
    std::stable_sort(main.begin(), main.end(),
                     [&coll](const std::string& a, const std::string& b) { return coll.Compare(a, b) < 0; });
    Lines pack = main;
    if (c.other_case)
      for (std::string& l : pack) l = UpperAscii(l);
    std::string bytes;
    for (const std::string& l : main) bytes += l + "\r\n";
    for (const std::string& l : pack) bytes += l + "\r\n";
    Literal ref{coll, Duplicates::Accept, false, main};
    ref.lines.insert(ref.lines.end(), pack.begin(), pack.end());
    ref.StableSort();
    for (unsigned threads : {1u, 3u, 0u}) {
      SCOPED_TRACE(threads);
      TextList list(coll);
      list.SetThreadCount(threads);
      list.Load(bytes);
      list.Sort();
      ASSERT_EQ(list.Lines(), ref.lines);
    }
  }
}

}  // namespace
}  // namespace tv
