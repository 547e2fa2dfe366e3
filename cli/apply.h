#pragma once
// `lumaband apply`: one image, many images into a folder, a numbered image sequence, or a raw
// RGBA stream. Every output follows the safe-output rules; failures throw CliError/UsageError.
#include <string>
#include <vector>

#include "cli/options.h"

namespace lmb::cli {

// The command's own options, for its help, manual page and completion.
extern const std::vector<OptionDoc> kApplyOptions;
extern const char* const kApplyDetails;

// Runs `lumaband apply`; returns the exit code.
int cmd_apply(const CommandLine& line);

}  // namespace lmb::cli
