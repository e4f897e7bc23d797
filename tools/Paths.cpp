#include "Paths.h"

#include <filesystem>
#include <system_error>

namespace tv::tvd {

bool PathTaken(const std::string& path) {
  std::error_code ec;
  // symlink_status: a dangling link is still something we would replace.
  const auto status = std::filesystem::symlink_status(path, ec);
  return !ec && status.type() != std::filesystem::file_type::not_found;
}

}  // namespace tv::tvd
