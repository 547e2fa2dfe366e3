#pragma once
// `lumaband edit`: the Preset Editor on a picture, opened through the effect's own
// "Open Editor..." button.
#include <string>
#include <vector>

#include "cli/options.h"

namespace lmb::cli {

// The command's own options and description, for its help, manual page and completion.
extern const std::vector<OptionDoc> kEditOptions;
extern const char* const kEditDetails;

// Returns the exit code: 0 after "Save & Close", 1 when the editor was cancelled or closed.
// Throws UsageError or CliError for everything else.
int cmd_edit(const CommandLine& line);

}  // namespace lmb::cli
