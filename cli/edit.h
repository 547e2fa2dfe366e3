#pragma once
// `lumaband edit`: the Preset Editor on a picture, opened through the effect's own
// "Open Editor..." button.
#include <string>
#include <vector>

namespace lmb::cli {

extern const char* const kEditHelp;

// Returns the exit code: 0 after "Save & Close", 1 when the editor was cancelled or closed.
// Throws UsageError or CliError for everything else.
int cmd_edit(const std::vector<std::string>& args);

}  // namespace lmb::cli
