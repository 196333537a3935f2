// Runs the pixmill binary as a user would: standard input from /dev/null, its outputs captured.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "../common/test_files.h"

extern char** environ;

namespace pixmill::test {

inline const std::string kPixmillBinary = std::string(PIXMILL_BINARY_DIR) + "/pixmill";

struct TPixmillRun {
  int Status = -1;  // exit status, or 128 + the signal that ended it
  std::string Out;
  std::string Err;
};

// Starts the binary with both outputs going to the files; with a non-empty `config`,
// XDG_CONFIG_HOME points there. Returns the process id (0 when it could not be started).
inline pid_t SpawnPixmill(const std::vector<std::string>& args, const std::string& outPath, const std::string& errPath,
                          const std::string& config = "") {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (config.empty() || std::string(*e).rfind("XDG_CONFIG_HOME=", 0) != 0) env.push_back(*e);
  }
  if (!config.empty()) env.push_back("XDG_CONFIG_HOME=" + config);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> all{kPixmillBinary};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  if (posix_spawn(&pid, kPixmillBinary.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) pid = 0;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

inline int WaitStatus(pid_t pid) {
  int status = 0;
  if (pid == 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs the binary to its end.
inline TPixmillRun RunPixmill(const std::vector<std::string>& args, const std::string& config = "") {
  TTempDir io;
  TPixmillRun r;
  r.Status = WaitStatus(SpawnPixmill(args, io.File("stdout"), io.File("stderr"), config));
  r.Out = ReadAll(io.File("stdout"));
  r.Err = ReadAll(io.File("stderr"));
  return r;
}

}  // namespace pixmill::test
