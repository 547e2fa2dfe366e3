#include "model/render.h"

#include <array>
#include <cmath>

namespace lmb {

namespace {

// trunc(v × 1024) clamped to 0..1023; NaN lands on 0.
inline int table_index(float v) {
  const float f = v * 1024.0f;
  if (!(f >= 0.0f)) return 0;
  if (f >= 1023.0f) return Plugin::TABLE_SIZE - 1;
  return static_cast<int>(f);
}

inline float measure(int saturation, float r, float g, float b) {
  if (saturation == 1 || saturation == 2) {
    const float mx = max3(r, g, b);
    const float mn = min3(r, g, b);
    const float d = mx - mn;
    const float s = mx + mn;
    const float l = 0.5f * s;
    if (d == 0.0f) return 0.0f;
    if (saturation == 2) return d / (1.0f - std::fabs((l + l) - 1.0f));
    if (l > 0.5f) return d / s;
    return d / ((2.0f - mx) - mn);
  }
  return (0.7152f * g + 0.2126f * r) + 0.0722f * b;
}

inline void invert(float* dst) {
  dst[0] = 1.0f - dst[0];
  dst[1] = 1.0f - dst[1];
  dst[2] = 1.0f - dst[2];
}

// The whole per-pixel mapping; inlined into the pixel callbacks.
inline void map_pixel(Plugin& m, int x, int y, int w, int h, const float* src, float* dst,
                      bool hide_scale_when_small) {
  if (w != m.cached_width || h != m.cached_height) m.update_geometry(w, h);

  const float v = measure(m.saturation, src[0], src[1], src[2]);
  const uint32_t e = m.table[table_index(v)];
  const float inv = m.inv255;
  const float cr = static_cast<float>(e >> 24) * inv;
  const float cg = static_cast<float>((e >> 16) & 255u) * inv;
  const float cb = static_cast<float>((e >> 8) & 255u) * inv;
  const float ca = static_cast<float>(e & 255u) * inv;
  const float t = m.transparency;
  const float keep = 1.0f - t * ca;
  dst[0] = (cr * t) * ca + src[0] * keep;
  dst[1] = (cg * t) * ca + src[1] * keep;
  dst[2] = (cb * t) * ca + src[2] * keep;
  dst[3] = 1.0f;

  if (m.small_frame && hide_scale_when_small) return;
  if (m.scale != 1) return;

  const int left = m.left;
  const int bottom = m.bottom;
  if (left - 2 < x && x < left + m.strip_w + 2 && bottom - 2 < y && y < bottom + m.strip_h + 2) {
    if (left < x && x < left + m.strip_w && bottom < y && y < bottom + m.strip_h) {
      const float j = static_cast<float>(y - bottom) * 1024.0f / static_cast<float>(m.strip_h - 1);
      int idx = Plugin::TABLE_SIZE - 1;
      if (!(j >= 0.0f)) idx = 0;
      else if (j < 1023.0f) idx = static_cast<int>(j);
      const uint32_t s = m.table[idx];
      dst[0] = static_cast<float>(s >> 24) * inv;
      dst[1] = static_cast<float>((s >> 16) & 255u) * inv;
      dst[2] = static_cast<float>((s >> 8) & 255u) * inv;
    } else {
      invert(dst);
    }
    dst[3] = 1.0f;
    return;
  }

  if (3 <= y && y < h - 2 && x < left - 2) {
    const float col = static_cast<float>(x) * m.fx;
    const float down = static_cast<float>(y) * m.fy;
    // Only columns 0..83 and rows 0..1079 of the bitmap hold ink.
    if (col >= 0.0f && col < static_cast<float>(SCALE_DATA_WIDTH) && down >= 1.0f &&
        down < static_cast<float>(SCALE_DATA_HEIGHT + 1)) {
      const int row = SCALE_DATA_HEIGHT - static_cast<int>(down);
      if (scale_data8()[row * SCALE_DATA_WIDTH + static_cast<int>(col)]) invert(dst);
    }
  }
}

constexpr std::array<float, 256> make_unit8() {
  std::array<float, 256> a{};
  for (int i = 0; i < 256; ++i) a[static_cast<std::size_t>(i)] = static_cast<float>(i) / 255.0f;
  return a;
}
// channel / 255 for every 8-bit value, so the callback needs no division.
constexpr std::array<float, 256> UNIT8 = make_unit8();

// trunc(d × full) with d held to 0..1: values from settings outside their range (or NaN)
// must not overflow the integer conversion.
inline int to_channel(float d, float full) {
  float p = d * full;
  p = p > 0.0f ? p : 0.0f;
  p = p < full ? p : full;
  return static_cast<int>(p);
}

}  // namespace

void Plugin::update_geometry(int width, int height) {
  cached_width = width;
  cached_height = height;
  sx = 5.2e-4f * static_cast<float>(width);
  sy = 9.25e-4f * static_cast<float>(height);
  fx = 1920.0f / static_cast<float>(width);
  fy = 1080.0f / static_cast<float>(height);
  left = static_cast<int32_t>(sx * 84.0f) + 2;
  bottom = static_cast<int32_t>(88.0f * sy) + 3;
  strip_w = 30;
  strip_h = static_cast<int32_t>(sy * 902.0f);
  small_frame = width < 720;
}

void Plugin::render(int x, int y, int width, int height, const float* src, float* dst,
                    bool hide_scale_when_small) {
  map_pixel(*this, x, y, width, height, src, dst, hide_scale_when_small);
}

}  // namespace lmb

PF_Err Render8(void* refcon, A_long x, A_long y, PF_Pixel* in, PF_Pixel* out) {
  const auto* ctx = static_cast<const RenderContext*>(refcon);
  if (!ctx || !ctx->model) return PF_Err_NONE;
  using lmb::UNIT8;
  const float src[4] = {UNIT8[in->red], UNIT8[in->green], UNIT8[in->blue], UNIT8[in->alpha]};
  float dst[4];
  lmb::map_pixel(*ctx->model, x, ctx->height - 1 - y, ctx->width, ctx->height, src, dst, true);
  out->red = static_cast<A_u_char>(lmb::to_channel(dst[0], 255.0f));
  out->green = static_cast<A_u_char>(lmb::to_channel(dst[1], 255.0f));
  out->blue = static_cast<A_u_char>(lmb::to_channel(dst[2], 255.0f));
  out->alpha = static_cast<A_u_char>(lmb::to_channel(dst[3], 255.0f));
  return PF_Err_NONE;
}

PF_Err Render16(void* refcon, A_long x, A_long y, PF_Pixel16* in, PF_Pixel16* out) {
  const auto* ctx = static_cast<const RenderContext*>(refcon);
  if (!ctx || !ctx->model) return PF_Err_NONE;
  constexpr float unit = 1.0f / 32768.0f;
  constexpr float full = 32768.0f;
  const float src[4] = {static_cast<float>(in->red) * unit, static_cast<float>(in->green) * unit,
                        static_cast<float>(in->blue) * unit, static_cast<float>(in->alpha) * unit};
  float dst[4];
  lmb::map_pixel(*ctx->model, x, ctx->height - 1 - y, ctx->width, ctx->height, src, dst, true);
  out->red = static_cast<A_u_short>(lmb::to_channel(dst[0], full));
  out->green = static_cast<A_u_short>(lmb::to_channel(dst[1], full));
  out->blue = static_cast<A_u_short>(lmb::to_channel(dst[2], full));
  out->alpha = static_cast<A_u_short>(lmb::to_channel(dst[3], full));
  return PF_Err_NONE;
}
