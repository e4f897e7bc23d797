// Dragging the splitter between tree and view: minimums, collapse, drag
// out again, Esc.
#include "Splitter.h"
#include "support/TestMain.h"

namespace {

struct Pane {
  QWidget* left = new QWidget;
  QWidget* right = new QWidget;
  tv::SplitPane pane{left, right};
  Pane() {
    pane.resize(600, 400);
    pane.SetLeftWidth(289);
    pane.show();
  }
  tv::SplitterHandle& handle() { return *pane.handle(); }
  // The hatched line that follows a drag.
  QWidget* line() {
    for (QWidget* child : pane.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      if (child != left && child != right && child != pane.handle()) return child;
    return nullptr;
  }
};

void Press(tv::SplitterHandle& handle) {
  QTest::mousePress(&handle, Qt::LeftButton, {}, QPoint(1, 100));
}
void MoveBy(tv::SplitterHandle& handle, int dx) {
  QMouseEvent move(QEvent::MouseMove, QPointF(1 + dx, 100), handle.mapToGlobal(QPointF(1 + dx, 100)),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&handle, &move);
}
void ReleaseBy(tv::SplitterHandle& handle, int dx) {
  QTest::mouseRelease(&handle, Qt::LeftButton, {}, QPoint(1 + dx, 100));
}

}  // namespace

class TestSplitter final : public QObject {
  Q_OBJECT

 private slots:
  void drag_data() {
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("dx");
    QTest::addColumn<int>("width");
    QTest::newRow("wider") << 289 << 61 << 350;
    QTest::newRow("narrower") << 289 << -189 << 100;
    QTest::newRow("view keeps 30") << 289 << 400 << 600 - 3 - 30;
    QTest::newRow("31 stays") << 289 << -258 << 31;
    QTest::newRow("30 collapses") << 289 << -259 << 0;
    QTest::newRow("beyond the edge collapses") << 289 << -500 << 0;
    QTest::newRow("out of collapse") << 0 << 120 << 120;
    QTest::newRow("not far enough out") << 0 << 25 << 0;
  }

  void drag() {
    QFETCH(int, start);
    QFETCH(int, dx);
    QFETCH(int, width);
    Pane p;
    QVERIFY(QTest::qWaitForWindowExposed(&p.pane));
    p.pane.SetLeftWidth(start);
    Press(p.handle());
    MoveBy(p.handle(), dx);
    QCOMPARE(p.pane.LeftWidth(), start);  // applies on release only
    QVERIFY(p.line() && p.line()->isVisible());
    QCOMPARE(p.line()->x(), std::max(width, 30));
    ReleaseBy(p.handle(), dx);
    QCOMPARE(p.pane.LeftWidth(), width);
    QVERIFY(!p.line()->isVisible());
    QCOMPARE(p.left->width(), width);
    QCOMPARE(p.handle().x(), width);
    QCOMPARE(p.right->geometry(), QRect(width + 3, 0, 600 - width - 3, 400));
  }

  void escapeCancels() {
    Pane p;
    QVERIFY(QTest::qWaitForWindowExposed(&p.pane));
    Press(p.handle());
    MoveBy(p.handle(), -100);
    QTest::keyClick(&p.handle(), Qt::Key_Escape);
    QVERIFY(!p.line()->isVisible());
    MoveBy(p.handle(), -150);
    ReleaseBy(p.handle(), -150);
    QCOMPARE(p.pane.LeftWidth(), 289);
    // The next drag works again.
    Press(p.handle());
    ReleaseBy(p.handle(), 11);
    QCOMPARE(p.pane.LeftWidth(), 300);
  }

  void treeKeepsItsWidthWhenTheWindowShrinks() {
    Pane p;
    p.pane.resize(200, 400);
    QCOMPARE(p.left->width(), 289);
    QCOMPARE(p.right->width(), 0);
    p.pane.resize(800, 400);
    QCOMPARE(p.right->geometry(), QRect(292, 0, 508, 400));
  }
};

TORVANE_GUI_TEST_MAIN(TestSplitter)
#include "tst_splitter.moc"
