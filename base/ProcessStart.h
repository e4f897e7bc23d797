#pragma once
// What every program of ours does first, before any library work, so the
// viewer and tvd start the same way.
#include <string_view>

namespace tv {

// Routes GLib's log under program's name (RouteGLibLog) and ignores SIGXFSZ:
// past a file size limit (ulimit -f) a write then fails with EFBIG and the
// user reads "file too large", instead of the process dying unexplained with
// its temporary file left behind.
void PrepareProgram(std::string_view program);

}  // namespace tv
