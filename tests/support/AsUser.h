#pragma once
// Permission checks as a user meets them. Root reads and writes past file
// modes, and CI runs as root, so a test of "permission denied" runs its
// body in a forked child that, when it is root, hands the named paths to
// nobody and becomes nobody first. The child's report comes back over a
// pipe; gtest assertions belong in the parent, on that report.
#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace tvtest {

inline std::string RunAsUser(const std::vector<std::string>& handOver, const std::function<std::string()>& body) {
  int pipe[2];
  if (::pipe(pipe) != 0) return "cannot make a pipe";
  const pid_t child = ::fork();
  if (child < 0) return "cannot fork";
  if (child == 0) {
    ::close(pipe[0]);
    std::string report;
    if (::geteuid() == 0) {
      const uid_t nobody = 65534;
      for (const std::string& path : handOver)
        if (::chown(path.c_str(), nobody, nobody) != 0) report = "cannot hand " + path + " to nobody";
      if (report.empty() && (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
                             ::setresuid(nobody, nobody, nobody) != 0))
        report = "cannot become nobody";
    }
    if (report.empty()) {
      try {
        report = body();
      } catch (const std::exception& e) {
        report = std::string("uncaught: ") + e.what();
      }
    }
    const ssize_t written = ::write(pipe[1], report.data(), report.size());
    ::_exit(written == static_cast<ssize_t>(report.size()) ? 0 : 1);
  }
  ::close(pipe[1]);
  std::string report;
  char buffer[512];
  for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe[0]);
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "the child failed: " + report;
  return report;
}

}  // namespace tvtest
