#include "Application.h"

#include <unistd.h>

#include <QIcon>
#include <QLibraryInfo>
#include <QTranslator>

#include "ErrorBox.h"
#include "ProcessStart.h"
#include "QtLog.h"
#include "Rendering.h"
#include "TopicView.h"
#include "VersionInfo.h"

namespace tv {

void TApplication::PrepareProcess() {
  PrepareProgram("torvane");
  RouteQtLog("torvane");
  ChooseRendering();
  // Chromium refuses to start as root unless its sandbox is off.
  if (geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  RegisterTopicSchemes();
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

  // Every text of ours is Russian, so Qt's own dialogs (the file dialog of
  // the add-pack window) speak Russian too, whatever the user's locale.
  auto* translator = new QTranslator(this);
  if (translator->load(QStringLiteral("qtbase_ru"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    installTranslator(translator);
  }
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
  bool handled = false;
  Guarded([&] { handled = QApplication::notify(receiver, event); });
  return handled;
}

}  // namespace tv
