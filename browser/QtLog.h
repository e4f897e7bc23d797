#pragma once
// The viewer's terminal stays silent: Qt's log (QtWebEngine's start-up
// report, "Sandboxing disabled by user.", a page's console messages),
// GLib's log and Chromium's own logging go through DebugLine (LibraryLog.h),
// which writes them only when TORVANE_DEBUG asks for it. A fatal Qt message
// is still written, since the program dies of it.
#include <string_view>

namespace tv {

// Call first in main, before the QApplication exists: Chromium reads its
// flags when the first web view starts.
void RouteQtLog(std::string_view program);

}  // namespace tv
