#pragma once
// Pixel callbacks in the form the host's pixel iteration expects, and the same mapping over
// whole packed RGBA frames; both give the same bytes for the same pixels.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

#include "AE_Effect.h"
#include "model/mapping_constants.h"
#include "model/plugin.h"

// Reference value of one frame's iteration.
struct RenderContext {
  int32_t width;
  int32_t height;
  lmb::Plugin* model;
};

// `refcon` points to a RenderContext; y is the host's top-down row. Always return 0.
PF_Err Render8(void* refcon, A_long x, A_long y, PF_Pixel* in, PF_Pixel* out);
PF_Err Render16(void* refcon, A_long x, A_long y, PF_Pixel16* in, PF_Pixel16* out);

namespace lmb {

// `count` packed RGBA pixels mapped by the overlay alone (no scale).
using RgbaOverlay = void (*)(const Plugin&, const uint8_t* in, uint8_t* out, std::size_t count);

// The pixel code as built for each instruction set this build carries. Render8, Render16
// and render_rgba8 use the best of them the processor runs; tests check every one that runs.
struct RenderVariant {
  const char* name;
  PF_Err (*render8)(void*, A_long, A_long, PF_Pixel*, PF_Pixel*);
  PF_Err (*render16)(void*, A_long, A_long, PF_Pixel16*, PF_Pixel16*);
  RgbaOverlay map_rgba;
  bool runs_here() const;
};
std::span<const RenderVariant> render_variants();

// Maps a frame of packed 8-bit RGBA pixels (red first, rows from the top down with no padding,
// as frei0r hosts hand them) from `in` to `out`: each output pixel is what Render8 makes of
// the same pixel, alpha 255. `out` is `in` or does not overlap it. Rows are shared among up to
// `threads` threads (1: only the caller's). Brings the model's scale geometry up to date for
// the frame size, so no other render of the same model may run meanwhile.
void render_rgba8(Plugin& m, const uint8_t* in, uint8_t* out, int width, int height, unsigned threads);
// The same with one given variant.
void render_rgba8(Plugin& m, const uint8_t* in, uint8_t* out, int width, int height, unsigned threads,
                  const RenderVariant& variant);

// The stops measure of scene-linear luminance `y` (see kMeasureStops), before the table's clamp.
inline float stops_measure(float y) {
  return y > 0.0f ? (std::log2(y / kGreyCard) + kStopsBelow) / kStopsSpan : 0.0f;
}

// The table entry of code values `rgb` (3 floats) under the model's measure, or of the measure
// `measured` when not null (the stops or nits another reader took), by the mapping's own rule.
int table_entry(const Plugin& m, const float* rgb, const float* measured = nullptr);

// Maps row `y` (from the top) of a `width` × `height` frame whose colours are already the
// video signal as floats (3 a pixel, red first; a log picture after its display transform):
// the measure reads the floats as they are, and the scale is drawn as the other paths draw it.
// With the stops measure it reads the row's scene luminance instead, `luminance` (one float a
// pixel), and with the nits measure the measure itself there (the ST 2084 code of each pixel's
// display luminance); the other measures do not need it.
// Call Plugin::update_geometry for the frame size first when rows are mapped in parallel.
void map_float_row(Plugin& m, const float* rgb, uint8_t* rgba, int width, int height, int y,
                   const float* luminance = nullptr);
void map_float_row(Plugin& m, const float* rgb, PF_Pixel* out, int width, int height, int y,
                   const float* luminance = nullptr);
void map_float_row(Plugin& m, const float* rgb, PF_Pixel16* out, int width, int height, int y,
                   const float* luminance = nullptr);

}  // namespace lmb
