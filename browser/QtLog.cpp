/*
 * Takes over Qt's message handler so that ordinary messages go to DebugLine and a fatal one
 * straight to standard error, and quiets Chromium with flags unless debug logging is on.
 */
#include "QtLog.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <cstdio>

#include "ChromiumFlags.h"
#include "LibraryLog.h"

namespace tv {
namespace {

void OnQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  const QByteArray text = message.toUtf8();
  const char* category = context.category && *context.category ? context.category : "qt";
  if (type == QtFatalMsg) {
    std::fprintf(stderr, "%s: %s: %s\n", LogProgramName().data(), category, text.constData());
    // Flushed before returning, because Qt ends the program once the handler is back from a fatal
    // message.
    std::fflush(stderr);
    return;
  }
  DebugLine(category, std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
}

}  // namespace

void RouteQtLog(std::string_view program) {
  RouteGLibLog(program);
  qInstallMessageHandler(OnQtMessage);
  if (!DebugLogging()) {
    // Chromium logs to standard error on its own, from every process.
    AddChromiumFlags("--disable-logging --log-level=3", "--log-level");
  }
}

}  // namespace tv
