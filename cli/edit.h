#pragma once
// `lumaband edit`: the Preset Editor on a picture, opened through the effect's own
// "Open Editor..." button.
#include <string>
#include <vector>

#include "cli/options.h"
#include "host/frame.h"

namespace lmb::cli {

// The command's own options and description, for its help, manual page and completion.
extern const std::vector<OptionDoc> kEditOptions;
extern const char* const kEditDetails;

// Returns the exit code: 0 after "Save & Close", 1 when the editor was cancelled or closed.
// Throws UsageError or CliError for everything else.
int cmd_edit(const CommandLine& line);

// The editor on `frame` through an instance set up by `options`, once the command's
// arguments are checked; `save` is --save's file or empty. Prints what was written.
// `scene` holds a float file's colours as read (HostImage::scene), 3 floats a pixel, or is
// empty: with an input encoding the preview measures them rather than the clamped frame.
int edit_frame(const EffectOptions& options, const host::Frame& frame, const std::string& save,
               const std::vector<float>& scene = {});

}  // namespace lmb::cli
