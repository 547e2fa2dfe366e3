#pragma once
// Values on the 0..1 scale as the editor's controls show them, in whole percent. A float
// that sits a hair below a whole step (0.53f × 100 = 52.99999) is that step, so what is
// shown is what was set. Limits round towards the inside; a value only shown rounds to the
// nearest step.
#include <cmath>

namespace lmb {

// The largest whole percent not above `v` (a hair below a step counts as the step).
inline int percent_floor(float v) { return int(std::floor(double(v) * 100.0 + 1e-3)); }
// The smallest whole percent not below `v` (a hair above a step counts as the step).
inline int percent_ceil(float v) { return int(std::ceil(double(v) * 100.0 - 1e-3)); }

// The nearest whole percent to `v`, halves up.
inline int percent_nearest(float v) { return int(std::floor(double(v) * 100.0 + 0.5)); }

}  // namespace lmb
