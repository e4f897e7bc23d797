#pragma once
// The application object, titled "Torvane". Handlers guard themselves; as a
// last resort an exception that reaches event delivery is shown in the
// error box here, so it never unwinds through Qt.
#include <QApplication>

namespace tv {

class TApplication final : public QApplication {
  Q_OBJECT
 public:
  // What the process needs before the application object exists: library
  // logs routed away from the terminal, writes past a file size limit failing
  // with a message (PrepareProgram), Chromium allowed to start as root,
  // the topic view's schemes registered.
  static void PrepareProcess();

  TApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace tv
