#include "Application.h"

#include <unistd.h>

#include <QIcon>

#include "ErrorBox.h"
#include "ProcessStart.h"
#include "QtLog.h"
#include "Rendering.h"
#include "TopicView.h"
#include "Translations.h"
#include "VersionInfo.h"

namespace tv {

void TApplication::PrepareProcess() {
  PrepareProgram("torvane");
  RouteQtLog("torvane");
  ChooseRendering();
  // Chromium refuses to start as root unless its sandbox is off.
  if (geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  RegisterTopicSchemes();
  PreparePageProcesses();
  PrepareRussian();
}

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(QStringLiteral(TORVANE_PRODUCT));
  setApplicationVersion(QStringLiteral(TORVANE_VERSION_TEXT));
  setOrganizationName(QStringLiteral(TORVANE_COMPANY));

  QIcon icon;
  for (const char* size : {"16", "32", "48"}) {
    icon.addFile(QStringLiteral(":/torvane/icons/torvane-%1.png").arg(QLatin1String(size)));
  }
  setWindowIcon(icon);

  InstallRussian(*this);
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
  bool handled = false;
  Guarded([&] { handled = QApplication::notify(receiver, event); });
  return handled;
}

}  // namespace tv
