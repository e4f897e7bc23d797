/*
 * Binds the child's three standard streams to files in a temporary folder, starts it with a
 * rebuilt environment and waits for it to end before reading the output files back. The folder
 * lives as long as the call, so the result carries copies of the bytes. The catalogue helpers
 * prepare fixtures for such runs: text is converted to Windows-1251 first, then written stream by
 * stream and committed. Failures of the harness itself are thrown, while a failing child is
 * reported through the result.
 */
#include "Harness.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "Catalogue.h"
#include "Collation.h"

extern char** environ;

namespace tvdtest {

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

Result RunTvd(const std::vector<std::string>& args, const std::string& input,
              unsigned long fileSizeLimit) {
  // Files rather than pipes: no chance of a deadlock on a full pipe.
  const TempDir io;
  const std::string inPath = io.Path("stdin"), outPath = io.Path("stdout"),
                    errPath = io.Path("stderr");
  // Needed even for empty input: the child opens this file without O_CREAT, so it must exist
  // before the spawn.
  WriteFile(inPath, input);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, inPath.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

  std::vector<std::string> words{TVD_PATH};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into the strings of words, so words must not grow or change from here until the
  // spawn.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view v(*e);
    // An inherited LC_ALL has to go, or the environment would hold two entries of that name once
    // ours is added.
    if (!v.starts_with("LC_ALL=") && !v.starts_with("LC_COLLATE=") && !v.starts_with("LANG="))
      env.emplace_back(v);
  }
  env.emplace_back("LC_ALL=C.UTF-8");
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  // The child inherits the limit; this process lowers it only around the
  // spawn, writing nothing meanwhile.
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  if (fileSizeLimit != 0) {
    rlimit limited = saved;
    // Lowering the soft limit alone lets this process raise it again without privilege. The limit
    // holds for the captured stdout and stderr too, as they are regular files.
    limited.rlim_cur = fileSizeLimit;
    ::setrlimit(RLIMIT_FSIZE, &limited);
  }
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, TVD_PATH, &actions, nullptr, argv.data(), envp.data());
  // Restored before rc is looked at, so a failed spawn cannot throw with the limit still lowered.
  if (fileSizeLimit != 0) ::setrlimit(RLIMIT_FSIZE, &saved);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number and need not set errno.
  if (rc != 0) throw std::runtime_error(std::string("posix_spawn: ") + std::strerror(rc));
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  Result result;
  // A child ended by a signal, such as SIGXFSZ on passing the size limit, has no exit status and
  // gives -1.
  result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = ReadFile(outPath);
  result.err = ReadFile(errPath);
  return result;
}

void WriteCatalogue(const std::string& path,
                    std::initializer_list<std::pair<std::string, std::string>> streams) {
  tv::CatalogueWriter writer(path);
  for (const auto& [name, bytes] : streams) writer.WriteStream(name, bytes);
  writer.Commit();
}

std::string Cp(const std::string& utf8) { return tv::Utf8ToCp1251(utf8); }

void WriteTextCatalogue(const std::string& path, const std::string& version, const std::string& index,
                        const std::string& tree) {
  WriteCatalogue(path, {{"Version", Cp(version)}, {"Index", Cp(index)}, {"Tree", Cp(tree)}});
}

}  // namespace tvdtest
