// The About window: its banner decoded from the compiled-in JPEG, and the
// addresses its links hand to the shell.
#include <QCoreApplication>
#include <QFile>
#include <QImageReader>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include "About.h"
#include "AboutSettings.h"

class TestAbout final : public QObject {
  Q_OBJECT

 private slots:
  void bannerIsAProgressiveJpegOfTheWindowsWidth() {
    QFile file(QStringLiteral(":/torvane/banner.jpg"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QVERIFY2(bytes.size() > 3000 && bytes.size() < 8000, qPrintable(QString::number(bytes.size())));
    // SOF2 is the progressive frame header.
    QVERIFY(bytes.contains(QByteArray("\xff\xc2", 2)));
    QVERIFY(!bytes.contains(QByteArray("\xff\xc0", 2)));

    QImageReader reader(QStringLiteral(":/torvane/banner.jpg"));
    QCOMPARE(reader.format(), QByteArray("jpeg"));
    const QImage image = reader.read();
    QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
    QCOMPARE(image.size(), QSize(491, 108));

    tv::TAboutForm about;
    QCOMPARE(about.Image1->pixmap().size(), QSize(491, 108));
    QCOMPARE(about.Image1->geometry(), QRect(-1, 0, 491, 108));
  }

  void showsAndCloses() {
    tv::TAboutForm about;
    bool wasVisible = false;
    QTimer::singleShot(0, &about, [&] {
      wasVisible = QTest::qWaitForWindowExposed(&about);
      about.close();
    });
    about.ShowModal();
    QVERIFY(wasVisible);
    QCOMPARE(about.windowTitle(), QStringLiteral("About"));
    QCOMPARE(about.size(), QSize(490, 345));
    QCOMPARE(about.palette().color(QPalette::Window), QColor(Qt::white));
    QCOMPARE(about.StaticText1->text(), QStringLiteral("Torvane Compendium v.1.21"));
    QCOMPARE(about.StaticText2->text(), QStringLiteral("Домашняя страница:"));
    QCOMPARE(about.StaticText3->text(), QStringLiteral("Пишите мне на:"));
  }

  void linkClicksHandTheirAddressToTheShell_data() {
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("address");
    const QString subject = QStringLiteral("?Subject=From AboutBox of Torvane 1.21");
    QTest::newRow("home page") << "Label1" << QString::fromUtf8(tv::about::kMakerHomePage);
    QTest::newRow("maker's mail, the other address")
        << "Label2" << QStringLiteral("mailto:") + QLatin1String(tv::about::kMakerMailTarget) + subject;
    QTest::newRow("contributor's page")
        << "Label4" << QString::fromUtf8(tv::about::kContributorHomePage);
    QTest::newRow("contributor's mail")
        << "Label5" << QStringLiteral("mailto:") + QLatin1String(tv::about::kContributorMail) + subject;
  }
  void linkClicksHandTheirAddressToTheShell() {
    QFETCH(QString, label);
    QFETCH(QString, address);
    tv::TAboutForm about;
    QList<QUrl> opened;
    about.SetShell([&](const QUrl& url) {
      opened.append(url);
      throw std::runtime_error("no handler");  // a failing shell is not reported
    });
    auto* link = about.findChild<QLabel*>(label);
    QVERIFY(link);
    QCOMPARE(link->cursor().shape(), Qt::PointingHandCursor);
    QVERIFY(link->font().underline());
    QCOMPARE(link->palette().color(QPalette::WindowText), QColor(Qt::blue));
    bool stillVisible = false;
    QTimer::singleShot(0, &about, [&] {
      if (QTest::qWaitForWindowExposed(&about)) {
        QTest::mouseClick(link, Qt::LeftButton);
        // Whatever the click queued has run: a close it asked for shows.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        stillVisible = about.isVisible();
      }
      about.close();
    });
    about.ShowModal();
    QCOMPARE(opened.size(), 1);
    QCOMPARE(opened.front(), QUrl(address));
    QVERIFY(opened.front().scheme() == QLatin1String("http") || opened.front().scheme() == QLatin1String("mailto"));
    QVERIFY(stillVisible);
  }
};

QTEST_MAIN(TestAbout)
#include "tst_about.moc"
