// Past a file size limit (ulimit -f) the viewer's writes fail with "file too
// large" and the old catalogue stays, instead of the process dying on
// SIGXFSZ. The case runs this program again as a child started the way the
// viewer starts, which writes a catalogue under a small limit.
#include <sys/resource.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <string>

#include "Application.h"
#include "Catalogue.h"
#include "StoreError.h"

namespace {

const char kWriterChild[] = "--write-past-limit";

// The child: prepared as the viewer is, then a commit that cannot fit.
// Prints the error it met; exits 0 on a store error, 1 if the write fit.
int WritePastLimit(const char* path) {
  tv::TApplication::PrepareProcess();
  rlimit limit{};
  limit.rlim_cur = limit.rlim_max = 4096;
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
  try {
    tv::CatalogueWriter writer(path);
    writer.WriteStream("Tree", std::string(200000, 'n'));
    writer.Commit();
  } catch (const tv::StoreError& e) {
    std::printf("%s\n", e.what());
    return 0;
  }
  return 1;
}

}  // namespace

class TestFileSizeLimit final : public QObject {
  Q_OBJECT
 private slots:
  void writeFailsWithAMessage() {
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("Main.tvd"));
    {
      QFile old(path);
      QVERIFY(old.open(QIODevice::WriteOnly));
      old.write("old");
    }
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QLatin1String(kWriterChild), path});
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);  // not killed by SIGXFSZ
    QCOMPARE(child.exitCode(), 0);
    const QByteArray said = child.readAllStandardOutput();
    QVERIFY2(said.contains("file too large"), said.constData());
    QFile old(path);
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), QByteArray("old"));
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("Main.tvd")});
  }
};

int main(int argc, char** argv) {
  if (argc > 2 && qstrcmp(argv[1], kWriterChild) == 0) return WritePastLimit(argv[2]);
  QCoreApplication app(argc, argv);
  TestFileSizeLimit test;
  return QTest::qExec(&test, argc, argv);
}

#include "tst_filesizelimit.moc"
