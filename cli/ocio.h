#pragma once
// `lumaband ocio`: the presets as false-colour views of an OpenColorIO config, written into a
// folder that appears whole or not at all. Failures throw CliError/UsageError.
#include <string>
#include <vector>

#include "cli/options.h"

namespace lmb::cli {

// The command's own options, for its help, manual page and completion.
extern const std::vector<OptionDoc> kOcioOptions;
extern const char* const kOcioDetails;

// Runs `lumaband ocio`; returns the exit code.
int cmd_ocio(const CommandLine& line);

}  // namespace lmb::cli
