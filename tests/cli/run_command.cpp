/*
 * Spawns the program with standard output and error sent to files in a fresh temporary directory,
 * waits for it to end and reads them back. Unlike with pipes, a child that writes a lot is not
 * held up waiting for a reader.
 */
#include "run_command.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/filesystem.hpp>

#include "common/temp_home.h"

extern char** environ;

namespace lmb_test {

CommandResult run_command(const std::vector<std::string>& argv, const std::string& stdin_file,
                          const std::string& stdout_file) {
  const auto dir = boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("run-%%%%%%%%");
  boost::filesystem::create_directories(dir);
  const std::string out_path = (dir / "out").string(), err_path = (dir / "err").string();

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, stdin_file.c_str(), O_RDONLY, 0);
  // A given stdout_file must exist already, since it is opened without O_CREAT.
  if (stdout_file.empty())
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  else
    posix_spawn_file_actions_addopen(&actions, 1, stdout_file.c_str(), O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  CommandResult result;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal reports 128 plus its number, so SIGKILL (9) gives 137; a failed
    // spawn leaves -1.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  result.out = read_text(out_path);
  result.err = read_text(err_path);
  boost::system::error_code ec;
  // With ec given, a failed clean-up does not throw and lose the result.
  boost::filesystem::remove_all(dir, ec);
  return result;
}

}  // namespace lmb_test
