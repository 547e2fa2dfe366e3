#pragma once
#include <string>

#include "cli/options.h"

namespace lmb::cli {

// One picture of `input` under every built-in preset, in a 4 × 4 grid, each cell captioned
// with the preset's name. `options` (all but --preset) apply to every cell.
void make_gallery(const std::string& input, const std::string& output, const EffectOptions& options);

}  // namespace lmb::cli
