#include "ProcessStart.h"

#include <csignal>

#include "LibraryLog.h"

namespace tv {

void PrepareProgram(std::string_view program) {
  std::signal(SIGXFSZ, SIG_IGN);
  RouteGLibLog(program);
}

}  // namespace tv
