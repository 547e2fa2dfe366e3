#pragma once
// The hosts' 16.16 fixed point for the model's 0..1 sliders. The transparency reaches the
// mapping through it however it comes in (a host slider, a typed or stored decimal, a
// percentage): one step to the nearest 1/65536, so that they all land on the same value.
#include <cmath>
#include <cstdint>

namespace lmb {

constexpr int32_t kFixedOne = 0x10000;

// `v` as 16.16, to the nearest step; below 0 and not-a-number give 0, above 1 gives 1. The
// nearest, not the truncation: a step printed with six decimals can read back a hair below
// itself, and 0.8 would otherwise lie on another step than the 80 % the hosts show.
inline int32_t to_fixed(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 1.0) return kFixedOne;
  return static_cast<int32_t>(std::lround(v * double(kFixedOne)));
}

// A 16.16 value on the 0..1 scale: divided in double precision, then narrowed.
inline float from_fixed(int32_t v) { return static_cast<float>(double(v) / double(kFixedOne)); }

// The transparency the mapping uses for a setting of `v`.
inline float transparency_step(float v) { return from_fixed(to_fixed(v)); }

}  // namespace lmb
