#pragma once
// main() for the viewer's Qt tests: the topic view's schemes must be
// registered, and the way of drawing chosen as the viewer chooses it, before
// the application object exists, so QTEST_MAIN will not do.
#include <unistd.h>

#include <QApplication>
#include <QtTest>

#include "Rendering.h"
#include "TopicView.h"
#include "Translations.h"
#include "Workspace.h"

#define TORVANE_GUI_TEST_MAIN(TestClass)                                       \
  int main(int argc, char** argv) {                                            \
    if (geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");           \
    tvtest::IsolateSettings();                                                 \
    tv::ChooseRendering();                                                     \
    tv::RegisterTopicSchemes();                                                \
    tv::PrepareRussian();                                                      \
    QApplication app(argc, argv);                                              \
    tv::InstallRussian(app);                                                   \
    QApplication::setApplicationName(QStringLiteral("Torvane"));               \
    TestClass test;                                                            \
    return QTest::qExec(&test, argc, argv);                                    \
  }
