#pragma once
// Conversions between file sample values and the host's pixel channels. The host's 16-bit
// full scale is 32768, so 16-bit file values are rescaled with rounding both ways.
#include <algorithm>
#include <cmath>
#include <cstdint>

namespace lmb::cli {

inline uint16_t u16_to_host(uint32_t v) { return static_cast<uint16_t>((v * 32768u + 32767u) / 65535u); }
inline uint16_t host_to_u16(uint32_t x) { return static_cast<uint16_t>((x * 65535u + 16384u) / 32768u); }

// Floats are clamped to 0..1 and quantised to 16 bits before they reach the host.
inline uint16_t float_to_u16(float f) {
  if (!(f > 0.0f)) return 0;  // also NaN
  if (f >= 1.0f) return 65535;
  return static_cast<uint16_t>(std::lround(f * 65535.0f));
}
inline float u16_to_float(uint16_t v) { return static_cast<float>(v) / 65535.0f; }

// A 0..1 float as the nearest 8-bit value, for pictures made by the command itself.
inline uint8_t float_to_u8(float f) { return static_cast<uint8_t>(std::clamp(std::lround(f * 255.0f), 0L, 255L)); }

}  // namespace lmb::cli
