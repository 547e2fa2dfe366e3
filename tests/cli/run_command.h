#pragma once
// Runs a program with an argument vector, feeding a file to its standard input and
// collecting its output, for end-to-end tests of the command.
#include <string>
#include <vector>

namespace lmb_test {

struct CommandResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Standard output is collected, or goes to `stdout_file` when one is given (a device, say).
CommandResult run_command(const std::vector<std::string>& argv, const std::string& stdin_file = "/dev/null",
                          const std::string& stdout_file = "");

}  // namespace lmb_test
