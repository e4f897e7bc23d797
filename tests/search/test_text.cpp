// The words the index holds, the query language, and the text of pages.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "HtmlSax.h"
#include "PageEncoding.h"
#include "PageText.h"
#include "Query.h"
#include "Tokenizer.h"

namespace {

// Table rows print as their names in test listings.
template <class Row>
  requires requires(const Row& r) { r.name; }
// The constraint limits this to types with a name member, so other values keep GoogleTest's own
// printing. GoogleTest finds it by argument-dependent lookup, which is why it stands in the
// namespace of the row types.
void PrintTo(const Row& row, std::ostream* os) {
  *os << row.name;
}

// Tokens as "word", colocated ones as "+stem".
std::vector<std::string> Tokens(const std::string& text, tv::TokenMode mode) {
  std::vector<std::string> out;
  tv::WordTokenizer tokenizer;
  tokenizer.Tokenize(
      text, mode,
      [](void* context, int colocated, const char* token, int length, int, int) {
        // The callback captures nothing and gets the vector through the context pointer. The token
        // comes with a length, so the string is built from both and does not rely on a terminating
        // zero.
        static_cast<std::vector<std::string>*>(context)->push_back((colocated ? "+" : "") +
                                                                   std::string(token, length));
        return 0;
      },
      &out);
  return out;
}

using V = std::vector<std::string>;

// The expected tokens are in the order of emission: a word first, then its stem with a plus sign
// if the two differ.
struct TokenCase {
  const char* name;
  const char* text;
  tv::TokenMode mode;
  V tokens;
};

class TokenizerTable : public testing::TestWithParam<TokenCase> {};

TEST_P(TokenizerTable, Tokens) {
  const TokenCase& c = GetParam();
  EXPECT_EQ(Tokens(c.text, c.mode), c.tokens) << c.text;
}

using tv::TokenMode;
// Document mode gives "cards" and "+card", but "card" only once, as its stem is the same word.
// Query mode gives the stem alone and Prefix mode the word as typed. In the row with invalid UTF-8
// the literal is split before "cd" because c and d are hex digits and would otherwise be taken
// into the escape.
INSTANTIATE_TEST_SUITE_P(
    Words, TokenizerTable,
    testing::Values(
        TokenCase{"RussianStemColocated", "Процессорах", TokenMode::Document, {"процессорах", "+процессор"}},
        TokenCase{"EnglishStemColocated", "Cards", TokenMode::Document, {"cards", "+card"}},
        TokenCase{"StemEqualToWordOnce", "card", TokenMode::Document, {"card"}},
        TokenCase{"YoFolded", "Ёмкость ёлки", TokenMode::Document, {"емкость", "+емкост", "елки", "+елк"}},
        TokenCase{"LatinDiacriticsDropped", "Café crème", TokenMode::Document, {"cafe", "creme"}},
        TokenCase{"DigitsAndMixedNotStemmed", "DDR2 ГГцs", TokenMode::Document, {"ddr2", "ггцs"}},
        TokenCase{"PunctuationSplits", "T&L, p4-2.4; don't", TokenMode::Document,
                  {"t", "l", "p4", "2", "4", "don", "t"}},
        TokenCase{"QueryUsesStemOnly", "процессоры cards", TokenMode::Query, {"процессор", "card"}},
        TokenCase{"PrefixNeverStemmed", "процессоры", TokenMode::Prefix, {"процессоры"}},
        TokenCase{"InvalidUtf8IsASeparator", "ab\xff\xfe" "cd\xe2\x82", TokenMode::Document, {"ab", "cd"}},
        TokenCase{"NothingInPunctuation", " --- «» ", TokenMode::Document, {}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Tokenizer, OffsetsPointAtTheOriginalWord) {
  struct Span {
    int start, end;
  };
  std::vector<Span> spans;
  tv::WordTokenizer tokenizer;
  // The opening quote takes two bytes in UTF-8 and each of the seven letters two more, so the
  // first word covers bytes 2 to 16 and "big" bytes 19 to 22. Offsets counted in characters would
  // cut the wrong text.
  const std::string text = "«Ёмкость» big";
  tokenizer.Tokenize(
      text, tv::TokenMode::Document,
      [](void* context, int colocated, const char*, int, int start, int end) {
        // Stems are left out: the first word also yields one, which would make three spans instead
        // of two.
        if (!colocated) static_cast<std::vector<Span>*>(context)->push_back({start, end});
        return 0;
      },
      &spans);
  ASSERT_EQ(spans.size(), 2u);
  // The slice still has its capital Ё although the token itself is folded to "емкость": offsets
  // refer to the text as given, not to the folded form.
  EXPECT_EQ(text.substr(spans[0].start, spans[0].end - spans[0].start), "Ёмкость");
  EXPECT_EQ(text.substr(spans[1].start, spans[1].end - spans[1].start), "big");
}

// The expression is in the full-text engine's syntax, where each word or phrase stands in quotes
// and a star after the quotes marks a prefix. An empty expression means that nothing can be found.
struct QueryCase {
  const char* name;
  const char* text;
  bool prefix;
  const char* expression;
};

class QueryTable : public testing::TestWithParam<QueryCase> {};

TEST_P(QueryTable, Translates) {
  const QueryCase& c = GetParam();
  tv::QueryOptions options;
  options.lastWordPrefix = c.prefix;
  EXPECT_EQ(tv::TranslateQuery(c.text, options), c.expression) << c.text;
}

// OR joins its neighbours before the implied AND, so "intel amd OR via" becomes "intel" AND ("amd"
// OR "via"). It counts as an operator only in capitals and between two words. Exclusions need
// something to be excluded from, so a query of nothing else gives an empty expression. While
// typing, the last word is a prefix until a space or closing quote ends it.
INSTANTIATE_TEST_SUITE_P(
    Language, QueryTable,
    testing::Values(
        QueryCase{"AllWordsRequired", "процессор intel", false, R"("процессор" AND "intel")"},
        QueryCase{"Phrase", R"("кэш второго уровня")", false, R"("кэш второго уровня")"},
        QueryCase{"Prefix", "проц*", false, R"("проц" *)"},
        QueryCase{"Exclude", "intel -amd", false, R"(("intel") NOT "amd")"},
        QueryCase{"ExcludePhrase", R"(cpu -"socket 7")", false, R"(("cpu") NOT "socket 7")"},
        QueryCase{"OrBindsTighter", "intel amd OR via", false, R"("intel" AND ("amd" OR "via"))"},
        QueryCase{"OrChain", "a OR b OR c", false, R"(("a" OR "b" OR "c"))"},
        QueryCase{"LowerCaseOrIsAWord", "a or b", false, R"("a" AND "or" AND "b")"},
        QueryCase{"LeadingOrIsAWord", "OR intel", false, R"("OR" AND "intel")"},
        QueryCase{"TrailingOrIsAWord", "intel OR", false, R"("intel" AND "OR")"},
        QueryCase{"StrayQuoteClosesAtEnd", R"(say "hello world)", false, R"("say" AND "hello world")"},
        QueryCase{"QuoteInsideAWord", R"(5"25 drive)", false, R"("5" AND "25 drive")"},
        QueryCase{"LoneDashDropped", "intel - amd", false, R"("intel" AND "amd")"},
        QueryCase{"OnlyExclusionsFindNothing", "-intel -amd", false, ""},
        QueryCase{"OnlyPunctuationFindsNothing", R"(*** -- "" ( ))", false, ""},
        QueryCase{"EngineSyntaxIsText", "NEAR(a b) title:x ^c AND NOT", false,
                  R"q("NEAR(a" AND "b)" AND "title:x" AND "^c" AND "AND" AND "NOT")q"},
        QueryCase{"TypingLastWordIsPrefix", "процессор int", true, R"("процессор" AND "int" *)"},
        QueryCase{"TypingAfterSpaceNoPrefix", "intel ", true, R"("intel")"},
        QueryCase{"TypingOpenPhrasePrefix", R"("кэш вт)", true, R"("кэш вт" *)"},
        QueryCase{"TypingClosedPhraseNoPrefix", R"("кэш")", true, R"("кэш")"}),
    [](const auto& row) { return std::string(row.param.name); });

// Exclusions, operators and bare punctuation are passed over, and a phrase gives its first word.
// "-amd intel" therefore gives "intel", and "-intel -amd" an empty string.
TEST(Query, FirstQueryWordIsTheFirstWordAskedFor) {
  const struct {
    const char* text;
    const char* word;
  } cases[] = {
      {"процессор intel", "процессор"},
      {R"("кэш второго уровня" amd)", "кэш"},
      {"проц* кэш", "проц"},
      {"-amd intel", "intel"},
      {R"(-"socket 7" cpu)", "cpu"},
      {"OR intel", "intel"},
      {"*** -- intel", "intel"},
      {R"(" кэш)", "кэш"},
      {"-intel -amd", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(tv::FirstQueryWord(c.text), c.word) << c.text;
}

// The bytes are a std::string and not a C string because the UTF-16 row contains zero bytes, at
// which a C string would end.
struct EncodingCase {
  const char* name;
  std::string bytes;
  std::uint32_t lcid;
  const char* body;
};

class EncodingTable : public testing::TestWithParam<EncodingCase> {};

TEST_P(EncodingTable, BodyReadsRight) {
  const EncodingCase& c = GetParam();
  // Detection and extraction are tested as a pair: the encoding name that the first returns is
  // what the second decodes with.
  const tv::PageText text = tv::ExtractPageText(c.bytes, tv::DetectHtmlEncoding(c.bytes, c.lcid));
  EXPECT_EQ(text.body, c.body);
}

// The rows set the order of precedence: a byte order mark or a declared charset wins over the
// book's language, and valid UTF-8 is recognised without either. The language decides only what is
// left, so the byte E9 reads as "é" in an English book. In the UTF-16 row the low byte comes
// first: 1F 04 is U+041F, the letter П.
INSTANTIATE_TEST_SUITE_P(
    Pages, EncodingTable,
    testing::Values(
        // "Страница" in windows-1251, no charset: the Russian book's code page.
        EncodingCase{"Cp1251ByLanguage", "<p>\xD1\xF2\xF0\xE0\xED\xE8\xF6\xE0</p>", 0x419, "Страница"},
        // "Café" in windows-1252, in an English book.
        EncodingCase{"Cp1252ByLanguage", "<p>Caf\xE9</p>", 0x409, "Café"},
        EncodingCase{"Utf8ByValidity", "<p>Привет</p>", 0, "Привет"},
        EncodingCase{"BomBeatsLanguage", "\xEF\xBB\xBF<p>Привет</p>", 0x409, "Привет"},
        // "Модули" in KOI8-R, declared.
        EncodingCase{"MetaBeatsLanguage",
                     "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=koi8-r\">"
                     "<p>\xED\xCF\xC4\xD5\xCC\xC9</p>",
                     0x409, "Модули"},
        // 0x98 has no letter in windows-1251: libxml2's decoder would stop
        // there and lose "two three". It decodes as the C1 control U+0098,
        // which counts as white space.
        EncodingCase{"UndefinedByteKeepsTheRest", "<p>one \x98 two</p><p>three</p>", 0x419, "one two three"},
        EncodingCase{"Utf16WithBom", std::string("\xFF\xFE<\0p\0>\0\x1F\x04\x40\x04<\0/\0p\0>\0", 18), 0x409,
                     "Пр"}),
    [](const auto& row) { return std::string(row.param.name); });

struct TextCase {
  const char* name;
  const char* html;
  const char* title;
  const char* body;
};

class PageTextTable : public testing::TestWithParam<TextCase> {};

TEST_P(PageTextTable, Extracts) {
  const TextCase& c = GetParam();
  // The encoding is given outright, so these rows test the extraction alone, without detection.
  const tv::PageText text = tv::ExtractPageText(c.html, "UTF-8");
  EXPECT_EQ(text.title, c.title);
  EXPECT_EQ(text.body, c.body);
}

// Block ends and table cells put a space between words, while inline tags do not:
// "pro<b>cess</b>or" must stay one word or a search would miss it. Runs of white space shrink to
// one space and the ends are trimmed. Literals are split after some hex escapes because the next
// character, such as 2, b or d, is itself a hex digit.
INSTANTIATE_TEST_SUITE_P(
    Pages, PageTextTable,
    testing::Values(
        TextCase{"TitleApart", "<title> CPU\n list </title><p>text</p>", "CPU list", "text"},
        // They reach terminals and tool tips: C1 and other controls are spaces.
        TextCase{"ControlsAreSpaces", "<title>a\xC2\x9B" "2J\x7F" "b</title><p>c\xC2\x85" "d &#x9B;e</p>", "a 2J b",
                 "c d e"},
        TextCase{"ScriptAndStyleSkipped",
                 "<style>p{color:red}</style><p>a</p><script>if (a<b) x('</p>')</script><p>b</p>", "", "a b"},
        TextCase{"EntitiesDecoded", "<p>T&amp;L &laquo;x&raquo;&nbsp;y &#1046; &#x44F;</p>", "", "T&L «x» y Ж я"},
        TextCase{"BlocksAndCellsSeparate", "<table><tr><td>one</td><td>two</td></tr></table><div>three</div>", "",
                 "one two three"},
        TextCase{"InlineTagsKeepWords", "<p>pro<b>cess</b>or <i>x</i></p>", "", "processor x"},
        TextCase{"BrokenMarkupRecovered", "<p>unclosed <b>bold <i>x</p></div>&bogus; tail <", "",
                 "unclosed bold x &bogus; tail <"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(PageText, BrokenPagesSayNothingOnTheTerminal) {
  // Text already buffered goes out to the real terminal first, or it would land in the file and
  // count as noise from the parser.
  std::fflush(stderr);
  char path[] = "/tmp/tv-stderr-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const int saved = dup(STDERR_FILENO);
  // Redirecting the descriptor and not a stream object also catches what a library writes to
  // standard error by itself.
  dup2(fd, STDERR_FILENO);
  const char* pages[] = {"<p>\xff\xfe\x80 bad bytes</p>", "<<<>>><p a=\"x", "<html><body></span></div></body>",
                         "<meta charset=\"no-such-charset\"><p>x</p>", "&#xFFFFFFFF; &#0; <?xml ?><!DOCTYPE"};
  for (const char* html : pages) {
    // The results are thrown away; only silence is tested. Each page goes through a known
    // encoding, a second one and a name that no decoder has.
    tv::ExtractPageText(html, "UTF-8");
    tv::ExtractPageText(html, "windows-1251");
    tv::ExtractPageText(html, "no-such-encoding");
  }
  // Whatever is still buffered must reach the file before the descriptor is put back, or it would
  // escape the measurement.
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  // The end position is the number of bytes written. The check on it comes last, when standard
  // error is restored and its message can be seen.
  const off_t size = lseek(fd, 0, SEEK_END);
  close(fd);
  unlink(path);
  EXPECT_EQ(size, 0);
}

}  // namespace

// The search's first pages are parsed on several threads at once. Each child
// process is fresh, so its threads are libxml2's first users (ctest runs each
// test in a process of its own; in a run of the whole program, earlier tests
// have set libxml2 up already and this passes trivially).
TEST(PageText, FirstParsesOnManyThreadsAtOnce) {
  const std::string html =
      "<html><head><meta charset=windows-1251><title>T</title></head><body><p>one two</p></body></html>";
  // A race at first use shows only now and then, so it gets 20 chances, each in a new process.
  for (int child = 0; child < 20; ++child) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::atomic<int> ready = 0;
      std::atomic<int> wrong = 0;
      std::vector<std::thread> threads;
      for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
          // All eight threads spin until the last has arrived, so that their first parses overlap
          // as closely as possible.
          ++ready;
          while (ready.load() < 8) std::this_thread::yield();
          if (t % 4 == 0) tv::SilenceXmlErrors();  // as the extracting threads start
          // Odd threads decode as windows-1251 and even ones as UTF-8. The page is plain ASCII, so
          // both must give the same body. Results are counted and not asserted here, since the
          // child reports only through its exit code.
          if (tv::ExtractPageText(html, t % 2 ? "windows-1251" : "UTF-8").body != "one two") ++wrong;
        });
      }
      for (auto& thread : threads) thread.join();
      ::_exit(wrong.load() == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A crash ends the child by a signal, which makes WIFEXITED false, so it fails here just as a
    // wrong text does.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child " << child << ", status " << status;
  }
}
