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

// Removes the folder being written, if any, with only unlink and rmdir of names made
// beforehand: safe in a signal handler, so that an interrupted command leaves nothing beside OUTDIR.
void remove_staging_folder() noexcept;

}  // namespace lmb::cli
