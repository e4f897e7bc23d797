#pragma once
// Where web and mail links the user clicks are sent: the desktop's own
// handler in the program, something that records them in tests.
#include <QUrl>
#include <functional>

namespace tv {

using Opener = std::function<void(const QUrl&)>;

// QDesktopServices::openUrl.
Opener DesktopOpener();

}  // namespace tv
