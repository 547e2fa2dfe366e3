#pragma once
#include "cli/image_io.h"

namespace lmb::cli {

// A generated exposure chart, 16 bits per channel: grey ramp and steps, colour and
// skin-like patches, smooth gradients, clipped highlights and crushed shadows.
HostImage make_sample_chart(int width, int height);

}  // namespace lmb::cli
