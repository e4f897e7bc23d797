#pragma once
// The system's text for an errno value ("No such file or directory"), safe
// from any thread: strerror may hand every caller the same buffer.
#include <string>

namespace tv {

std::string SystemErrorText(int err);

}  // namespace tv
