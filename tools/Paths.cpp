#include "Paths.h"

#include <filesystem>
#include <system_error>

#include "Error.h"

namespace tv::tvd {

bool PathTaken(const std::string& path) {
  std::error_code ec;
  // symlink_status: a dangling link is still something we would replace.
  const auto status = std::filesystem::symlink_status(path, ec);
  return !ec && status.type() != std::filesystem::file_type::not_found;
}

void RefuseTaken(const std::string& path, bool force) {
  if (force || !PathTaken(path)) return;
  throw Error(ErrorKind::Exists, CannotMessage("write", path, "it exists; use --force to replace it"), path);
}

}  // namespace tv::tvd
