#pragma once
// Chromium reads its command line from QTWEBENGINE_CHROMIUM_FLAGS when the
// first web view starts; ours are added before the application exists.
#include <QByteArray>
#include <QtGlobal>

namespace tv {

// Appends flags unless the variable already holds unlessGiven (the user's
// own choice, or ours from an earlier call).
inline void AddChromiumFlags(const char* flags, const char* unlessGiven) {
  QByteArray line = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  if (line.contains(unlessGiven)) return;
  if (!line.isEmpty()) line += ' ';
  line += flags;
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", line);
}

}  // namespace tv
