#include "LibraryLog.h"

#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace tv {
namespace {

std::mutex& WriteMutex() {
  static std::mutex mutex;
  return mutex;
}

std::string& ProgramName() {
  static std::string name = "torvane";
  return name;
}

const char* LevelName(GLogLevelFlags level) {
  if (level & G_LOG_LEVEL_ERROR) return "error";
  if (level & G_LOG_LEVEL_CRITICAL) return "critical";
  if (level & G_LOG_LEVEL_WARNING) return "warning";
  if (level & G_LOG_LEVEL_MESSAGE) return "message";
  if (level & G_LOG_LEVEL_INFO) return "info";
  return "debug";
}

// Plain g_log() calls (libgsf's g_return_if_fail among them).
void OnGLibLog(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
  std::string text = LevelName(level);
  text += ": ";
  text += message ? message : "";
  DebugLine(domain && *domain ? domain : "glib", text);
}

// Structured logging, which newer code uses instead.
GLogWriterOutput OnGLibStructured(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
  const char* domain = "glib";
  std::string message;
  for (gsize i = 0; i < count; ++i) {
    if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0 && fields[i].length < 0)
      domain = static_cast<const char*>(fields[i].value);
    else if (std::strcmp(fields[i].key, "MESSAGE") == 0)
      message = fields[i].length < 0 ? std::string(static_cast<const char*>(fields[i].value))
                                     : std::string(static_cast<const char*>(fields[i].value),
                                                   static_cast<std::size_t>(fields[i].length));
  }
  OnGLibLog(domain, level, message.c_str(), nullptr);
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

bool DebugLogging() {
  static const bool on = [] {
    const char* value = std::getenv("TORVANE_DEBUG");
    return value && *value && std::strcmp(value, "0") != 0;
  }();
  return on;
}

void DebugLine(std::string_view source, std::string_view text) {
  if (!DebugLogging()) return;
  std::string line(LogProgramName());
  line += ": debug: ";
  line += source;
  line += ": ";
  line += text;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  line += '\n';
  const std::lock_guard lock(WriteMutex());
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void RouteGLibLog(std::string_view program) {
  static std::once_flag once;
  std::call_once(once, [program] {
    ProgramName() = std::string(program);
    g_log_set_default_handler(OnGLibLog, nullptr);
    // GLib allows a writer to be set only once per process.
    g_log_set_writer_func(OnGLibStructured, nullptr, nullptr);
  });
}

std::string_view LogProgramName() { return ProgramName(); }

}  // namespace tv
