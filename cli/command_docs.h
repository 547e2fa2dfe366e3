#pragma once
// The command's documentation as data, and the three texts made from it: the help, the manual
// page lumaband(1) and the bash completion. Being made from one table, they never disagree.
#include <string>
#include <vector>

#include "cli/options.h"

namespace lmb::cli {

struct CommandDoc {
  std::string name;
  std::string summary;               // one line for the list of commands
  std::vector<std::string> usage;    // one line per form, each starting "lumaband NAME"
  std::string details;               // paragraphs separated by "\n\n"; "  " starts an example line
  std::vector<OptionDoc> options;    // the command's own options
  bool effect_options = false;       // takes the effect options as well
  std::vector<std::string> actions;  // words its first argument takes ("show", "export")
};

// `lumaband COMMAND --help`.
std::string command_help(const CommandDoc& command);
// `lumaband --help`: the commands with their summaries.
std::string overview_help(const std::vector<CommandDoc>& commands);
// lumaband(1) in man(7) roff.
std::string man_page(const std::vector<CommandDoc>& commands, const std::string& version);
// A bash completion script; preset names come from `lumaband presets --names` when completing.
std::string bash_completion(const std::vector<CommandDoc>& commands);

}  // namespace lmb::cli
