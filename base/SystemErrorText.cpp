#include "SystemErrorText.h"

#include <cstring>

namespace tv {
namespace {

// GNU strerror_r returns the text (perhaps not in buffer); POSIX's fills
// buffer and returns 0.
[[maybe_unused]] const char* Chosen(const char* text, const char*) { return text; }
[[maybe_unused]] const char* Chosen(int rc, const char* buffer) { return rc == 0 ? buffer : "Unknown error"; }

}  // namespace

std::string SystemErrorText(int err) {
  char buffer[256] = "";
  return Chosen(strerror_r(err, buffer, sizeof buffer), buffer);
}

}  // namespace tv
