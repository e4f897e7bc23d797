#include "Rendering.h"

#include <QDir>
#include <QString>
#include <QtGlobal>

#include "ChromiumFlags.h"

namespace tv {

bool HasRenderNode(const std::string& folder) {
  const QDir dir(QString::fromStdString(folder));
  return !dir.entryList({QStringLiteral("renderD*")}, QDir::System | QDir::Files).isEmpty();
}

Rendering ChooseRendering() {
#if defined(Q_OS_LINUX)
  // A user who named a back end gets it.
  for (const char* name : {"QT_XCB_GL_INTEGRATION", "QT_QUICK_BACKEND", "QT_OPENGL"}) {
    if (qEnvironmentVariableIsSet(name)) return Rendering::Environment;
  }
  if (HasRenderNode()) return Rendering::OpenGl;
  // No OpenGL for Qt's windows, so no share context and no Mesa driver; the
  // web view's Qt Quick scene then draws Chromium's software frames.
  qputenv("QT_XCB_GL_INTEGRATION", "none");
  qputenv("QT_QUICK_BACKEND", "software");
  AddChromiumFlags("--disable-gpu", "--disable-gpu");
  return Rendering::Software;
#else
  return Rendering::OpenGl;
#endif
}

}  // namespace tv
