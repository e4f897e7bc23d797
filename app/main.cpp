// The program entry. With no arguments it shows Main.tvd in the working
// folder; with files or --own, what StartPlan.h decides (Run.h).
#include <QFile>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Application.h"
#include "Collation.h"
#include "ErrorBox.h"
#include "MainForm.h"
#include "Run.h"
#include "StartPlan.h"
#include "TopicView.h"
#include "VersionInfo.h"

int main(int argc, char** argv) {
  {
    // Before any window or display: the help and the version need neither.
    const tv::CommandLine early = tv::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (early.help) {
      std::fputs(tv::UsageText().c_str(), stdout);
      return 0;
    }
    if (early.version) {
      std::printf("torvane %s\n", TORVANE_VERSION_TEXT);
      return 0;
    }
    // Qt's own options have one dash; a long option we do not know needs no display to refuse.
    if (early.error.starts_with("unknown option --")) {
      std::fprintf(stderr, "torvane: %s\nTry 'torvane --help'.\n", early.error.c_str());
      return 2;
    }
  }

  tv::TApplication::PrepareProcess();
  tv::TApplication application(argc, argv);
  // Qt has taken its own options (-platform...) out by now.
  std::vector<std::string> args;
  const QStringList arguments = QCoreApplication::arguments();
  for (qsizetype i = 1; i < arguments.size(); ++i) args.push_back(QFile::encodeName(arguments[i]).toStdString());
  const tv::CommandLine line = tv::ParseCommandLine(args);
  if (!line.error.empty()) {
    std::fprintf(stderr, "torvane: %s\nTry 'torvane --help'.\n", line.error.c_str());
    return 2;
  }

  int result = 1;
  // The collators and the plan are worked out on threads of their own
  // while the page engine starts, for a book's page to load as soon as the
  // window is made (a start without files starts the engine with its
  // window, as it always did).
  tv::RunStart start(line);
  std::unique_ptr<QObject> engine;
  if (!line.files.empty()) engine = tv::StartPageEngine();
  tv::Guarded([&] {
    tv::Run run(start);
    engine.reset();  // the window's view holds the engine now
    if (!run.mainForm()) return;  // nothing could be opened; the boxes said why
    run.mainForm()->show();
    result = tv::TApplication::exec();
  });
  return result;
}
