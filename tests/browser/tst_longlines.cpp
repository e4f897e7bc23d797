// A catalogue whose outline holds a line of megabytes: the window shows, a
// click on that node and on its neighbours works, the node's text is shown
// cut while the lookup uses it whole.
#include "MainForm.h"
#include "Text1251.h"
#include "TopicTree.h"
#include "TopicView.h"
#include "TreeModel.h"
#include "support/TestMain.h"

using tvtest::MakeMainForm;
using tvtest::WorkFolder;
using tvtest::WriteCatalogue;

class TestLongLines final : public QObject {
  Q_OBJECT
 private slots:
  void hugeNodeShowsCutAndClicksWork();
};

void TestLongLines::hugeNodeShowsCutAndClicksWork() {
  WorkFolder folder;
  // 5 MB, with its tail different from a shorter neighbour's, so only the
  // whole text finds its index entry.
  const QString huge = QString(5 * 1024 * 1024, QLatin1Char('x')) + QStringLiteral("-end");
  const QString shorter = QString(tv::TreeModel::kMaxShownChars + 10, QLatin1Char('x'));
  WriteCatalogue("Main.tvd", {"v1"},
                 {huge + QStringLiteral("=cpu.chm::/huge.htm"), shorter + QStringLiteral("=cpu.chm::/short.htm"),
                  QStringLiteral("Audio=cpu.chm::/audio.htm")},
                 {QStringLiteral("Audio"), huge, shorter});
  auto form = MakeMainForm();
  form->show();
  QVERIFY(QTest::qWaitForWindowExposed(form.get()));

  QCOMPARE(form->Model()->rowCount(), 3);
  auto click = [&](const QModelIndex& index) {
    form->TreeView->scrollTo(index);
    QTest::mouseClick(form->TreeView->viewport(), Qt::LeftButton, {}, form->TreeView->visualRect(index).center());
  };
  auto nodeWithText = [&](const QString& text) {
    for (int row = 0; row < form->Model()->rowCount(); ++row) {
      const QModelIndex index = form->Model()->index(row, 0);
      if (form->Tree().Text(tv::TreeModel::NodeOf(index)) == tv::ToCp1251(text)) return index;
    }
    return QModelIndex();
  };
  const QString shown = nodeWithText(huge).data().toString();
  QCOMPARE(shown.size(), qsizetype(tv::TreeModel::kMaxShownChars + 1));
  QVERIFY(shown.endsWith(QChar(0x2026)));
  QVERIFY(shown.startsWith(QStringLiteral("xxxx")));

  click(nodeWithText(huge));
  QCOMPARE(form->Info->address(), QStringLiteral("ms-its:cpu.chm::/huge.htm"));
  click(nodeWithText(shorter));
  QCOMPARE(form->Info->address(), QStringLiteral("ms-its:cpu.chm::/short.htm"));
  click(nodeWithText(QStringLiteral("Audio")));
  QCOMPARE(form->Info->address(), QStringLiteral("ms-its:cpu.chm::/audio.htm"));
  click(nodeWithText(huge));
  QCOMPARE(form->Info->address(), QStringLiteral("ms-its:cpu.chm::/huge.htm"));
}

TORVANE_GUI_TEST_MAIN(TestLongLines)
#include "tst_longlines.moc"
