// Page addresses as text: what each form splits into, and that formatting
// what was parsed gives an address that parses back to the same parts.
#include <QtTest>

#include "ItsAddress.h"

using tv::ItsParts;
using tv::ItsScheme;

// Checks three address functions with data tables: Qt Test calls each _data slot first, then runs
// the slot of the same name without the suffix once per row. A parsed address is compared part by
// part, formatted, and parsed again; percent decoding and index values have tables of their own.
// Text is held as QByteArray, so UTF-8 and Windows-1251 rows are compared byte for byte.
class TestItsAddress final : public QObject {
  Q_OBJECT
 private slots:
  void parsesAndRoundTrips_data();
  void parsesAndRoundTrips();
  void decodesOnlyValidEscapes_data();
  void decodesOnlyValidEscapes();
  void indexValuesReadAsTheViewShowsThem_data();
  void indexValuesReadAsTheViewShowsThem();
};

void TestItsAddress::parsesAndRoundTrips_data() {
  QTest::addColumn<QByteArray>("text");
  QTest::addColumn<bool>("schemeOptional");
  QTest::addColumn<bool>("parses");
  QTest::addColumn<QByteArray>("book");
  QTest::addColumn<QByteArray>("path");
  // An empty value cannot stand for none: "/p4.htm#" has a fragment that is present but empty, and
  // its "#" must survive formatting.
  QTest::addColumn<QByteArray>("fragment");  // "-" for none
  QTest::addColumn<QByteArray>("formatted");

  auto row = [](const char* name, const char* text, bool optional, const char* book, const char* path,
                const char* fragment, const char* formatted) {
    // Values fill the columns by position, so their order and types must match the addColumn
    // calls. The explicit QByteArray matters: a bare char pointer would be stored as a QString.
    QTest::newRow(name) << QByteArray(text) << optional << true << QByteArray(book) << QByteArray(path)
                        << QByteArray(fragment) << QByteArray(formatted);
  };
  row("plain", "ms-its:cpu.chm::/p4.htm", false, "cpu.chm", "/p4.htm", "-", "ms-its:cpu.chm::/p4.htm");
  row("scheme case", "MS-ITS:cpu.chm::/p4.htm", false, "cpu.chm", "/p4.htm", "-", "ms-its:cpu.chm::/p4.htm");
  row("its:", "its:cpu.chm::/sub/core.htm", false, "cpu.chm", "/sub/core.htm", "-",
      "ms-its:cpu.chm::/sub/core.htm");
  row("mk:@MSITStore:", "mk:@msitstore:cpu.chm::/p4.htm", false, "cpu.chm", "/p4.htm", "-",
      "ms-its:cpu.chm::/p4.htm");
  // The page path gains its leading slash in parsing, so both spellings give equal parts.
  row("no leading slash", "ms-its:cpu.chm::p4.htm", false, "cpu.chm", "/p4.htm", "-", "ms-its:cpu.chm::/p4.htm");
  row("backslashes", "ms-its:cpu.chm::\\sub\\core.htm", false, "cpu.chm", "/sub/core.htm", "-",
      "ms-its:cpu.chm::/sub/core.htm");
  row("fragment", "ms-its:cpu.chm::/p4.htm#cache", false, "cpu.chm", "/p4.htm", "cache",
      "ms-its:cpu.chm::/p4.htm#cache");
  row("empty fragment", "ms-its:cpu.chm::/p4.htm#", false, "cpu.chm", "/p4.htm", "", "ms-its:cpu.chm::/p4.htm#");
  row("%23 is a # in the page name", "ms-its:cpu.chm::/a%23b.htm", false, "cpu.chm", "/a#b.htm", "-",
      "ms-its:cpu.chm::/a%23b.htm");
  // The "#" is looked for before the page is decoded; otherwise %23 would cut the page at "/a".
  // The fragment is kept as written, so its own %23 stays.
  row("%23 and a fragment", "ms-its:cpu.chm::/a%23b.htm#c%23d", false, "cpu.chm", "/a#b.htm", "c%23d",
      "ms-its:cpu.chm::/a%23b.htm#c%23d");
  row("? is part of the page name", "ms-its:cpu.chm::/a?b.htm", false, "cpu.chm", "/a?b.htm", "-",
      "ms-its:cpu.chm::/a%3Fb.htm");
  // A percent sign in a page must be written as %25: a page named "%41" written bare would read
  // back as "A".
  row("%25 stays a percent sign", "ms-its:cpu.chm::/100%25.htm", false, "cpu.chm", "/100%.htm", "-",
      "ms-its:cpu.chm::/100%25.htm");
  // The space is written back plain, so the formatted text may differ from the input while the
  // parts stay equal.
  row("%20 in the page", "ms-its:cpu.chm::/a%20b.htm", false, "cpu.chm", "/a b.htm", "-",
      "ms-its:cpu.chm::/a b.htm");
  // Only the page is decoded; escapes in the book name stay as they are.
  row("%20 in the book is kept", "ms-its:a%20b.chm::/p.htm", false, "a%20b.chm", "/p.htm", "-",
      "ms-its:a%20b.chm::/p.htm");
  // A "#" before the "::" belongs to the book, so the fragment is "x" and not "b.chm::/p.htm#x".
  row("# in the book", "ms-its:a#b.chm::/p.htm#x", false, "a#b.chm", "/p.htm", "x", "ms-its:a#b.chm::/p.htm#x");
  row("? in the book", "ms-its:a?b.chm::/p.htm", false, "a?b.chm", "/p.htm", "-", "ms-its:a?b.chm::/p.htm");
  row("absolute book", "ms-its:/srv/help/cpu.chm::/p4.htm", false, "/srv/help/cpu.chm", "/p4.htm", "-",
      "ms-its:/srv/help/cpu.chm::/p4.htm");
  row("first :: splits", "ms-its:a.chm::/b::c.htm", false, "a.chm", "/b::c.htm", "-", "ms-its:a.chm::/b::c.htm");
  row("no scheme, in a link", "other.chm::/page.htm", true, "other.chm", "/page.htm", "-",
      "ms-its:other.chm::/page.htm");
  // The two escapes decode to the bytes D1 8F, one Cyrillic letter in UTF-8, which formatting
  // writes back unescaped.
  row("Cyrillic page", "ms-its:cpu.chm::/%D1%8F.htm", false, "cpu.chm", "/\xD1\x8F.htm", "-",
      "ms-its:cpu.chm::/\xD1\x8F.htm");

  // Adds a row that must not parse. The empty values only fill the remaining columns, as the test
  // returns before fetching them.
  auto refused = [](const char* name, const char* text, bool optional) {
    QTest::newRow(name) << QByteArray(text) << optional << false << QByteArray() << QByteArray() << QByteArray()
                        << QByteArray();
  };
  refused("no separator", "ms-its:cpu.chm", false);
  refused("no scheme where one is needed", "cpu.chm::/p4.htm", false);
  // The text does contain "::", so the refusal here comes from the scheme and not from a missing
  // separator.
  refused("other scheme", "http://example.com/a::b", false);
  refused("empty", "", true);
}

void TestItsAddress::parsesAndRoundTrips() {
  QFETCH(QByteArray, text);
  QFETCH(bool, schemeOptional);
  QFETCH(bool, parses);
  const auto parts =
      tv::ParseItsAddress(text.toStdString(), schemeOptional ? ItsScheme::Optional : ItsScheme::Required);
  // QCOMPARE leaves the function on a mismatch, so past the next line parts is known to hold a
  // value.
  QCOMPARE(parts.has_value(), parses);
  if (!parses) return;
  QFETCH(QByteArray, book);
  QFETCH(QByteArray, path);
  QFETCH(QByteArray, fragment);
  QFETCH(QByteArray, formatted);
  QCOMPARE(QByteArray::fromStdString(parts->book), book);
  QCOMPARE(QByteArray::fromStdString(parts->path), path);
  QCOMPARE(parts->hasFragment, fragment != "-");
  if (parts->hasFragment) QCOMPARE(QByteArray::fromStdString(parts->fragment), fragment);
  const std::string out = tv::FormatItsAddress(*parts);
  QCOMPARE(QByteArray::fromStdString(out), formatted);
  // The formatted text carries a scheme even when the input had none, so it is parsed here without
  // asking for ItsScheme::Optional.
  const auto again = tv::ParseItsAddress(out);
  QVERIFY(again.has_value());
  // Compares parts rather than text, since formatting normalises the scheme, slashes and escapes.
  QVERIFY(*again == *parts);
}

void TestItsAddress::decodesOnlyValidEscapes_data() {
  QTest::addColumn<QByteArray>("text");
  QTest::addColumn<QByteArray>("decoded");
  QTest::newRow("space") << QByteArray("a%20b") << QByteArray("a b");
  QTest::newRow("lower-case hex") << QByteArray("%d1%8f") << QByteArray("\xD1\x8F");
  QTest::newRow("lone percent") << QByteArray("100%") << QByteArray("100%");
  // An escape needs two hex digits; with one left before the end, the text passes through
  // unchanged.
  QTest::newRow("one digit at the end") << QByteArray("a%2") << QByteArray("a%2");
  QTest::newRow("not hex") << QByteArray("%G1%zz") << QByteArray("%G1%zz");
  // %25 gives "%", and the "41" after it is not looked at again; a second pass would turn the
  // result into "A".
  QTest::newRow("escaped percent is decoded once") << QByteArray("%2541") << QByteArray("%41");
}

void TestItsAddress::decodesOnlyValidEscapes() {
  QFETCH(QByteArray, text);
  QFETCH(QByteArray, decoded);
  QCOMPARE(QByteArray::fromStdString(tv::DecodePercent(text.toStdString())), decoded);
}

void TestItsAddress::indexValuesReadAsTheViewShowsThem_data() {
  QTest::addColumn<QByteArray>("value");
  QTest::addColumn<bool>("parses");
  QTest::addColumn<QByteArray>("book");
  QTest::addColumn<QByteArray>("path");
  QTest::newRow("book and page") << QByteArray("cpu.chm::/p4.htm") << true << QByteArray("cpu.chm")
                                 << QByteArray("/p4.htm");
  QTest::newRow("first :: splits") << QByteArray("a.chm::/b::c.htm") << true << QByteArray("a.chm")
                                   << QByteArray("/b::c.htm");
  // The view shows "ms-its:ms-its:..." and strips one scheme.
  QTest::newRow("a value with its own scheme") << QByteArray("ms-its:a.chm::/p.htm") << true
                                               << QByteArray("ms-its:a.chm") << QByteArray("/p.htm");
  // These bytes are not valid UTF-8, so the row shows that the book name passes through without
  // conversion.
  QTest::newRow("Windows-1251 book name") << QByteArray("\xCF\xF0.chm::/p.htm") << true
                                          << QByteArray("\xCF\xF0.chm") << QByteArray("/p.htm");
  // An empty book is accepted as long as the separator is there, unlike a value with no "::" at
  // all.
  QTest::newRow("no book") << QByteArray("::/p.htm") << true << QByteArray() << QByteArray("/p.htm");
  QTest::newRow("no separator") << QByteArray("cpu.chm") << false << QByteArray() << QByteArray();
  QTest::newRow("empty") << QByteArray() << false << QByteArray() << QByteArray();
}

void TestItsAddress::indexValuesReadAsTheViewShowsThem() {
  QFETCH(QByteArray, value);
  QFETCH(bool, parses);
  const auto parts = tv::ParseIndexValueAddress(value.toStdString());
  QCOMPARE(parts.has_value(), parses);
  if (!parses) return;
  QFETCH(QByteArray, book);
  QFETCH(QByteArray, path);
  QCOMPARE(QByteArray::fromStdString(parts->book), book);
  QCOMPARE(QByteArray::fromStdString(parts->path), path);
}

// No application object is created, as the functions work on plain strings. The moc output is
// included after it because the Q_OBJECT class is defined in this .cpp file.
QTEST_APPLESS_MAIN(TestItsAddress)
#include "tst_itsaddress.moc"
