#include "Application.h"

#include "ErrorBox.h"

namespace tv {

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(QStringLiteral("Torvane"));
  setOrganizationName(QStringLiteral("Quillfen"));
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
  bool handled = false;
  Guarded([&] { handled = QApplication::notify(receiver, event); });
  return handled;
}

}  // namespace tv
