// Addresses through the scheme handler and back: whatever the tree or the
// find hands the view comes back from the internal address as the same
// "ms-its:" text, with the page path's "#", "?" and "%XX" intact.
#include <QtTest>
#include <memory>

#include "BookAccess.h"
#include "ChmScheme.h"

// One table follows book addresses to the internal form and back, the other the addresses carried
// inside error pages. Neither needs a browser: a second parse of the encoded text stands in for
// the request.
class TestItsMapping final : public QObject {
  Q_OBJECT
 private slots:
  void roundTripsThroughTheInternalAddress_data();
  void roundTripsThroughTheInternalAddress();
  void errorPagesKeepTheAddress_data();
  void errorPagesKeepTheAddress();
};

void TestItsMapping::roundTripsThroughTheInternalAddress_data() {
  QTest::addColumn<QString>("address");
  QTest::addColumn<QString>("internalPath");  // as the browser will ask for it
  QTest::addColumn<QString>("back");
  QTest::newRow("plain") << "ms-its:cpu.chm::/p4.htm" << "/p4.htm" << "ms-its:cpu.chm::/p4.htm";
  // The fragment is no part of the path, yet it has to survive the way back.
  QTest::newRow("fragment") << "ms-its:cpu.chm::/p4.htm#cache" << "/p4.htm" << "ms-its:cpu.chm::/p4.htm#cache";
  // Decoding %23 would give a "#", and the rest of the page's name would turn into a fragment.
  QTest::newRow("%23 in the page") << "ms-its:cpu.chm::/a%23b.htm" << "/a%23b.htm" << "ms-its:cpu.chm::/a%23b.htm";
  // The one row that comes back changed: a raw "?" would start a query, so it is escaped as %3F
  // and stays escaped.
  QTest::newRow("? in the page") << "ms-its:cpu.chm::/a?b.htm" << "/a%3Fb.htm" << "ms-its:cpu.chm::/a%3Fb.htm";
  QTest::newRow("%25 in the page") << "ms-its:cpu.chm::/100%25.htm" << "/100%25.htm"
                                   << "ms-its:cpu.chm::/100%25.htm";
  // Before the "::" the "#" belongs to the book's name, so it neither starts a fragment nor shows
  // in the path.
  QTest::newRow("# in the book") << "ms-its:a#b.chm::/p.htm" << "/p.htm" << "ms-its:a#b.chm::/p.htm";
  QTest::newRow("%20 in the book") << "ms-its:a%20b.chm::/p.htm" << "/p.htm" << "ms-its:a%20b.chm::/p.htm";
  // Each of the nine letters becomes two UTF-8 bytes in the path, and the way back gives letters
  // again, not escapes.
  QTest::newRow("Cyrillic page") << QStringLiteral("ms-its:cpu.chm::/процессор.htm")
                                 << "/%D0%BF%D1%80%D0%BE%D1%86%D0%B5%D1%81%D1%81%D0%BE%D1%80.htm"
                                 << QStringLiteral("ms-its:cpu.chm::/процессор.htm");
}

void TestItsMapping::roundTripsThroughTheInternalAddress() {
  QFETCH(QString, address);
  QFETCH(QString, internalPath);
  QFETCH(QString, back);
  tv::ChmSchemeHandler handler(std::make_shared<const tv::BookAccess>(QDir::currentPath()));
  const auto internal = handler.ToInternal(address);
  // Ends the slot when the address has no internal form, so the dereferences below always have a
  // value.
  QVERIFY(internal.has_value());
  QCOMPARE(internal->scheme(), QStringLiteral("chm"));
  QCOMPARE(internal->path(QUrl::FullyEncoded), internalPath);
  QCOMPARE(handler.ToItsAddress(*internal), back);
  // What the browser sends back is the URL's encoded text, parsed anew.
  QCOMPARE(handler.ToItsAddress(QUrl(internal->toString(QUrl::FullyEncoded))), back);
}

void TestItsMapping::errorPagesKeepTheAddress_data() {
  QTest::addColumn<QString>("address");
  // "#", "?", "&" and "=" all have a meaning in a URL, and "%41" in the next row must not turn
  // into "A"; the address has to be escaped whole inside the error page's URL.
  QTest::newRow("unknown scheme") << "ms-help://MS.VSCC/a#b?c&d=e";
  QTest::newRow("Cyrillic and percent") << QStringLiteral("ms-its:/нет/x%41.chm::/p.htm");
}

void TestItsMapping::errorPagesKeepTheAddress() {
  QFETCH(QString, address);
  tv::ChmSchemeHandler handler(std::make_shared<const tv::BookAccess>(QDir::currentPath()));
  const QUrl url = tv::ChmSchemeHandler::ErrorUrl(address, tv::Refusal::Scheme);
  QVERIFY(url.isValid());
  QCOMPARE(handler.ToItsAddress(QUrl(url.toString(QUrl::FullyEncoded))), address);
}

// Runs with a core application and needs no display.
QTEST_GUILESS_MAIN(TestItsMapping)
#include "tst_itsmapping.moc"
