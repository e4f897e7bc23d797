#pragma once
// Messages of the libraries underneath (GLib's log, which libgsf writes its
// warnings and assertion failures to) never reach the user's terminal on
// their own: every program of ours reports its own errors in its own words.
// With TORVANE_DEBUG set to anything but "" or "0" they are written to
// standard error, one "PROGRAM: debug: ..." line each, for whoever is
// tracking a fault down.
#include <string_view>

namespace tv {

// Whether TORVANE_DEBUG asks for library messages (read once).
bool DebugLogging();

// Writes one line to standard error when DebugLogging(); otherwise drops it.
// Safe from any thread.
void DebugLine(std::string_view source, std::string_view text);

// Routes GLib's log through DebugLine. program names the lines ("tvd",
// "torvane"); the first call wins, later ones do nothing. Call early, before
// any library work.
void RouteGLibLog(std::string_view program);

// The name given to RouteGLibLog ("torvane" before any call).
std::string_view LogProgramName();

}  // namespace tv
