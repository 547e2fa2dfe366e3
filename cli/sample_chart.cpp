#include "cli/sample_chart.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "cli/pixel_convert.h"

namespace lmb::cli {

namespace {

struct Rgb {
  float r, g, b;
};

float srgb_like(float linear) { return std::pow(std::clamp(linear, 0.0f, 1.0f), 1.0f / 2.2f); }

Rgb hsv(float h, float s, float v) {
  const float c = v * s;
  const float hp = std::fmod(h * 6.0f, 6.0f);
  const float x = c * (1.0f - std::fabs(std::fmod(hp, 2.0f) - 1.0f));
  Rgb out{0, 0, 0};
  switch (static_cast<int>(hp)) {
    case 0: out = {c, x, 0}; break;
    case 1: out = {x, c, 0}; break;
    case 2: out = {0, c, x}; break;
    case 3: out = {0, x, c}; break;
    case 4: out = {x, 0, c}; break;
    default: out = {c, 0, x}; break;
  }
  const float m = v - c;
  return {out.r + m, out.g + m, out.b + m};
}

// The chart in normalised coordinates (u right, v down, both 0..1).
Rgb chart(float u, float v) {
  // Top: continuous grey ramp, black to white.
  if (v < 0.12f) return {u, u, u};
  // Grey steps of 5 %, 0 to 100.
  if (v < 0.22f) {
    const float step = std::min(std::floor(u * 21.0f), 20.0f) / 20.0f;
    return {step, step, step};
  }
  // Colour patches: primaries and secondaries at two levels, then skin-like tones.
  if (v < 0.42f) {
    static const std::array<Rgb, 16> patches{{
        {0.75f, 0.75f, 0.75f}, {0.75f, 0.75f, 0.0f}, {0.0f, 0.75f, 0.75f}, {0.0f, 0.75f, 0.0f},
        {0.75f, 0.0f, 0.75f},  {0.75f, 0.0f, 0.0f},  {0.0f, 0.0f, 0.75f},  {1.0f, 0.0f, 0.0f},
        {0.96f, 0.80f, 0.69f}, {0.90f, 0.70f, 0.55f}, {0.80f, 0.58f, 0.45f}, {0.70f, 0.50f, 0.38f},
        {0.55f, 0.38f, 0.28f}, {0.42f, 0.28f, 0.20f}, {0.30f, 0.20f, 0.14f}, {0.20f, 0.13f, 0.09f},
    }};
    const int row = v < 0.32f ? 0 : 1;
    const int col = std::min(static_cast<int>(u * 8.0f), 7);
    return patches[static_cast<size_t>(row * 8 + col)];
  }
  // Smooth gradients: hue across, brightness down, saturation fading at the right end.
  if (v < 0.72f) {
    const float b = 1.0f - (v - 0.42f) / 0.30f;
    const float s = u < 0.8f ? 1.0f : 1.0f - (u - 0.8f) / 0.2f;
    const Rgb c = hsv(std::min(u / 0.8f, 0.999f), s, b);
    return {srgb_like(c.r * c.r), srgb_like(c.g * c.g), srgb_like(c.b * c.b)};
  }
  // Bottom left: crushed shadows, a dark vignette with patches at and near black.
  if (u < 0.5f) {
    const float x = u / 0.5f, y = (v - 0.72f) / 0.28f;
    const float cell = std::floor(x * 6.0f) + 6.0f * std::floor(y * 2.0f);
    const float level = cell < 4.0f ? 0.0f : (cell - 3.0f) * 0.012f;
    return {level, level * 0.97f, level * 1.03f};
  }
  // Bottom right: clipped highlights, a bright sky-like gradient with a blown-out sun.
  const float x = (u - 0.5f) / 0.5f, y = (v - 0.72f) / 0.28f;
  const float dx = x - 0.62f, dy = (y - 0.45f) * 0.56f;
  const float d = std::sqrt(dx * dx + dy * dy);
  const float glow = std::clamp(1.35f - d * 3.0f, 0.0f, 1.0f);
  const float sky = 0.55f + 0.35f * (1.0f - y);
  return {std::min(1.0f, sky * 0.82f + glow), std::min(1.0f, sky * 0.9f + glow), std::min(1.0f, sky + glow)};
}

}  // namespace

HostImage make_sample_chart(int width, int height) {
  HostImage image;
  image.allocate(width, height, SampleFormat::UInt16, 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const Rgb c = chart((static_cast<float>(x) + 0.5f) / static_cast<float>(width),
                          (static_cast<float>(y) + 0.5f) / static_cast<float>(height));
      auto h = [](float f) { return u16_to_host(float_to_u16(f)); };
      *image.frame.pixel16(x, y) = PF_Pixel16{32768, h(c.r), h(c.g), h(c.b)};
    }
  }
  return image;
}

}  // namespace lmb::cli
