// What the error box says: our own failures in Russian, from their kind and
// the names they carry; the texts users know word for word, and anything
// not ours, as they are.
#include <QtTest>

#include <cerrno>
#include <stdexcept>

#include "Catalogue.h"
#include "ChmArchive.h"
#include "Error.h"
#include "ErrorBox.h"
#include "Outline.h"
#include "StoreError.h"

using tv::Error;
using tv::ErrorKind;

// Two ways in: a table of errors built by hand, one row per wording, and one slot where the store,
// the book reader and the outline loader throw errors of their own.
class TestErrorBox final : public QObject {
  Q_OBJECT
 private slots:
  void ownKindsInRussian_data();
  void ownKindsInRussian();
  void realFailuresOfTheLibraries();
};

void TestErrorBox::ownKindsInRussian_data() {
  // The kind travels as a plain int, which a test table can hold without registering the enum, and
  // ownKindsInRussian casts it back.
  QTest::addColumn<int>("kind");
  QTest::addColumn<QString>("subject");
  QTest::addColumn<QString>("detail");
  QTest::addColumn<int>("systemError");
  QTest::addColumn<QString>("english");
  QTest::addColumn<QString>("shown");
  // The values are streamed in the order of the columns above; a new column has to be added in
  // both places, at the same position.
  auto row = [](const char* name, ErrorKind kind, const char* subject, const char* detail, int err,
                const char* english, const char* shown) {
    QTest::newRow(name) << int(kind) << QString::fromUtf8(subject) << QString::fromUtf8(detail) << err
                        << QString::fromUtf8(english) << QString::fromUtf8(shown);
  };
  // The system error picks the ending of the sentence. Rows whose English text is just "x" show
  // that this text plays no part once a subject is named.
  row("missing", ErrorKind::MissingFile, "a.tvd", "", ENOENT, "Cannot open \"a.tvd\": no such file",
      "Не удалось открыть \"a.tvd\": файл не найден.");
  row("no access", ErrorKind::MissingFile, "a.tvd", "", EACCES, "x", "Не удалось открыть \"a.tvd\": нет доступа.");
  // An errno without a wording of its own is shown by number: EBADF is 9 on Linux.
  row("unknown errno", ErrorKind::MissingFile, "a.tvd", "", EBADF, "x",
      "Не удалось открыть \"a.tvd\": системная ошибка 9.");
  row("not a catalogue", ErrorKind::NotCompound, "Новая.tvd", "", 0, "x",
      "Не удалось открыть \"Новая.tvd\": это не файл каталога.");
  row("locked", ErrorKind::Locked, "Main.tvd", "", 0, "x", "Файл \"Main.tvd\" занят другой программой.");
  // The detail carries the stream's name here, and this sentence ends without a full stop, unlike
  // most of its neighbours.
  row("no stream", ErrorKind::MissingStream, "Main.tvd", "Index", 0, "x",
      "Не удалось прочитать \"Main.tvd\": нет потока \"Index\"");
  row("write", ErrorKind::WriteFailed, "Main.tvd", "", ENOSPC, "x",
      "Не удалось записать \"Main.tvd\": на диске нет места.");
  row("not a CHM", ErrorKind::NotChm, "a.chm", "", 0, "x", "Не удалось открыть \"a.chm\": это не файл CHM.");
  row("other file there", ErrorKind::Exists, "lcl.chm", "", 0, "x",
      "В рабочей папке уже есть другой файл \"lcl.chm\"");
  // Known word for word, or naming nothing to put in other words.
  row("level", ErrorKind::InvalidLevel, "", "", 0, "Invalid level (2) for item \"B\"",
      "Invalid level (2) for item \"B\"");
  // The full stop is added after a letter; the "level" and "placement" texts end in a quote mark
  // and stay as they are.
  row("duplicates", ErrorKind::Duplicate, "", "", 0, "String list does not allow duplicates",
      "String list does not allow duplicates.");
  row("index", ErrorKind::InvalidIndex, "", "", 0, "Invalid index", "Invalid index.");
  row("placement", ErrorKind::Settings, "", "", 0, "Failed to set data for 'Width'",
      "Failed to set data for 'Width'");
  // WriteFailed has a Russian sentence, but with an empty subject there is no name to put in it,
  // so the English text is shown with a full stop.
  row("no name", ErrorKind::WriteFailed, "", "", 0, "Cannot write: disk full", "Cannot write: disk full.");
}

void TestErrorBox::ownKindsInRussian() {
  QFETCH(int, kind);
  QFETCH(QString, subject);
  QFETCH(QString, detail);
  QFETCH(int, systemError);
  QFETCH(QString, english);
  QFETCH(QString, shown);
  // The constructor takes the English text before the subject and the detail, which is not the
  // order of the columns.
  const Error error(static_cast<ErrorKind>(kind), english.toStdString(), subject.toStdString(),
                    detail.toStdString(), systemError);
  QCOMPARE(tv::ErrorText(error), shown);
}

void TestErrorBox::realFailuresOfTheLibraries() {
  const QString missing = QDir::temp().filePath(QStringLiteral("torvane-no-such-file.tvd"));
  try {
    tv::Catalogue::Open(missing.toStdString());
    // Ends the slot as failed; without it a call that throws nothing would pass unnoticed.
    QFAIL("opened a missing file");
  } catch (const tv::StoreError& e) {
    // what() keeps the English text while ErrorText words the same exception in Russian; both
    // quote the whole path.
    QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Cannot open \"%1\": no such file").arg(missing));
    QCOMPARE(tv::ErrorText(e), QStringLiteral("Не удалось открыть \"%1\": файл не найден.").arg(missing));
  }
  try {
    // The bytes come from memory, so "a.chm" is just the name the messages quote.
    tv::ChmArchive::OpenBytes("not a book", "a.chm");
    QFAIL("opened a text as a book");
  } catch (const tv::ChmError& e) {
    QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Cannot open \"a.chm\": not a CHM file"));
    QCOMPARE(tv::ErrorText(e), QStringLiteral("Не удалось открыть \"a.chm\": это не файл CHM."));
  }
  try {
    tv::Outline outline;
    // A has no TAB and is at level 0; B has two and is at level 2, where level 1 is the deepest a
    // child of A can be.
    tv::LoadOutline("A\r\n\t\tB\r\n", outline);
    QFAIL("loaded a bad level");
  } catch (const tv::StoreError& e) {
    QCOMPARE(tv::ErrorText(e), QStringLiteral("Invalid level (2) for item \"B\""));
  }
  // An exception that is not one of the program's own goes through word for word.
  QCOMPARE(tv::ErrorText(std::runtime_error("Failed to set data for 'Width'")),
           QStringLiteral("Failed to set data for 'Width'"));
}

QTEST_APPLESS_MAIN(TestErrorBox)
#include "tst_errorbox.moc"
