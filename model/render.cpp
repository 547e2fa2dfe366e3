// Sections: Mapping, Host callbacks, Variants, Packed RGBA frames, Load-time pick.
#include "model/render.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#if defined(__SSE2__) && !defined(LMB_NO_SIMD)
#include <emmintrin.h>
#endif

#include "model/mapping_constants.h"
#include "model/render_isa.h"

// The rarely taken paths stay one out-of-line function each, never specialised into
// clones for a caller. Clang makes no such clones and does not know the attribute.
#if defined(__clang__)
#define LMB_OUT_OF_LINE gnu::noinline
#else
#define LMB_OUT_OF_LINE gnu::noinline, gnu::noclone
#endif

namespace lmb {

namespace {

// === Mapping ===

// Four float lanes; GCC and Clang map them to SIMD registers on every target. Each lane
// does the same single-precision operation a scalar would, so results stay bit-exact.
typedef float v4f __attribute__((vector_size(16)));

// trunc(v × 1024) clamped to 0..1023; NaN lands on 0.
constexpr int table_index(float v) {
  float f = v * kTableSizeF;
  f = f > 0.0f ? f : 0.0f;
  f = f < kTableSizeF - 1.0f ? f : kTableSizeF - 1.0f;
  return static_cast<int>(f);
}

// c ? a : b without a jump: lightness and grey pixels follow the picture, so a branch on
// them would be mispredicted all over textured footage.
constexpr float select(bool c, float a, float b) {
  const uint32_t mask = 0u - static_cast<uint32_t>(c);
  return std::bit_cast<float>((std::bit_cast<uint32_t>(a) & mask) | (std::bit_cast<uint32_t>(b) & ~mask));
}

// Saturation I (1) or II (2) from the largest and the smallest channel.
constexpr float saturation_of(int saturation, float mx, float mn) {
  const float d = mx - mn;
  const float s = mx + mn;
  const float l = 0.5f * s;
  const float den = saturation == 2 ? 1.0f - std::fabs((l + l) - 1.0f) : select(l > 0.5f, s, (2.0f - mx) - mn);
  // A grey pixel divides 0 by 0 here; the select throws that away.
  return select(d == 0.0f, 0.0f, d / den);
}

inline float measure(int saturation, float r, float g, float b) {
  if (saturation == 1 || saturation == 2) return saturation_of(saturation, max3(r, g, b), min3(r, g, b));
  return (kLumaGreen * g + kLumaRed * r) + kLumaBlue * b;
}

// Overlay of a table colour over a source whose red, green and blue sit in lanes 1..3
// (the host's channel order); lane 0 comes out meaningless.
inline v4f blend(const Plugin::Overlay& o, v4f src) {
  v4f terms;
  __builtin_memcpy(&terms, &o, sizeof terms);
  return terms + src * o.keep;
}

inline v4f overlay_pixel(const Plugin& m, v4f src) {
  return blend(m.overlay_terms()[table_index(measure(m.saturation, src[1], src[2], src[3]))], src);
}

inline v4f overlay_measured(const Plugin& m, v4f src, float v) { return blend(m.overlay_terms()[table_index(v)], src); }

inline void invert(float* dst) {
  dst[0] = 1.0f - dst[0];
  dst[1] = 1.0f - dst[1];
  dst[2] = 1.0f - dst[2];
}

// Scale strip, outline and labels over an already mapped pixel.
void draw_scale(const Plugin& m, int x, int y, int h, float* dst) {
  const int left = m.left;
  const int bottom = m.bottom;
  if (left - 2 < x && x < left + m.strip_w + 2 && bottom - 2 < y && y < bottom + m.strip_h + 2) {
    if (left < x && x < left + m.strip_w && bottom < y && y < bottom + m.strip_h) {
      const float j = static_cast<float>(y - bottom) * kTableSizeF / static_cast<float>(m.strip_h - 1);
      int idx = Plugin::TABLE_SIZE - 1;
      if (!(j >= 0.0f)) idx = 0;
      else if (j < kTableSizeF - 1.0f) idx = static_cast<int>(j);
      const uint32_t s = m.table[idx];
      dst[0] = static_cast<float>(s >> 24) * m.inv255;
      dst[1] = static_cast<float>((s >> 16) & 255u) * m.inv255;
      dst[2] = static_cast<float>((s >> 8) & 255u) * m.inv255;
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
      if (scale_labels8(m.saturation)[row * SCALE_DATA_WIDTH + static_cast<int>(col)]) invert(dst);
    }
  }
}

// The whole mapping of one pixel, scale included; `measured` a measure read elsewhere (the
// stops of the pixel's scene light), or null for the pixel's own.
void map_pixel(Plugin& m, int x, int y, int w, int h, const float* src, float* dst, bool hide_scale_when_small,
               const float* measured = nullptr) {
  if (w != m.cached_width || h != m.cached_height) m.update_geometry(w, h);

  const v4f s{0.0f, src[0], src[1], src[2]};
  const v4f d = measured ? overlay_measured(m, s, *measured) : overlay_pixel(m, s);
  dst[0] = d[1];
  dst[1] = d[2];
  dst[2] = d[3];
  dst[3] = 1.0f;

  if (m.scale == 1 && !(m.small_frame && hide_scale_when_small)) draw_scale(m, x, y, h, dst);
}

// trunc(d × full) clamped to 0..full; values beyond (only settings outside their range
// produce them) or NaN must not overflow the integer conversion.
inline int to_channel(float d, float full) {
  float p = d * full;
  p = p > 0.0f ? p : 0.0f;
  p = p < full ? p : full;
  return static_cast<int>(p);
}

// Host pixels as float lanes alpha, red, green, blue: channel / 255 or channel × 2⁻¹⁵.
inline v4f source(const PF_Pixel* in) {
  return v4f{static_cast<float>(in->alpha), static_cast<float>(in->red), static_cast<float>(in->green),
             static_cast<float>(in->blue)} /
         255.0f;
}
inline v4f source(const PF_Pixel16* in) {
  return v4f{static_cast<float>(in->alpha), static_cast<float>(in->red), static_cast<float>(in->green),
             static_cast<float>(in->blue)} *
         (1.0f / 32768.0f);
}

// Output colour from lanes 1..3; the mapping's alpha is always 1.
inline void store(v4f d, PF_Pixel* out) {
  out->alpha = 255;
  out->red = static_cast<A_u_char>(to_channel(d[1], 255.0f));
  out->green = static_cast<A_u_char>(to_channel(d[2], 255.0f));
  out->blue = static_cast<A_u_char>(to_channel(d[3], 255.0f));
}
inline void store(v4f d, PF_Pixel16* out) {
  out->alpha = 32768;
  out->red = static_cast<A_u_short>(to_channel(d[1], 32768.0f));
  out->green = static_cast<A_u_short>(to_channel(d[2], 32768.0f));
  out->blue = static_cast<A_u_short>(to_channel(d[3], 32768.0f));
}

// LMB_NO_SIMD selects the portable path on x86 too, so it can be tested here.
#if defined(__SSE2__) && !defined(LMB_NO_SIMD)
// The same operations spelled with SSE2, so that a pixel is loaded, converted and stored
// as one unit. Saturating packs clamp exactly like to_channel.
inline v4f source_fast(const PF_Pixel16* in) {
  const __m128i wide = _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in)), _mm_setzero_si128());
  return _mm_mul_ps(_mm_cvtepi32_ps(wide), _mm_set1_ps(1.0f / 32768.0f));
}
inline void store_fast(v4f d, PF_Pixel* out) {
  // Out-of-range lanes convert to INT_MIN and saturate to 0, like NaN in to_channel.
  // Lane 0 (alpha, set below) takes 0, not 255: the compiler would build an all-255
  // vector from a scalar with an extra shuffle instead of reading it from memory.
  __m128i c = _mm_cvttps_epi32(_mm_mul_ps(d, _mm_setr_ps(0.0f, 255.0f, 255.0f, 255.0f)));
  c = _mm_packs_epi32(c, c);
  c = _mm_packus_epi16(c, c);
  // Alpha 255, and the store straight from the vector register: no trip through an
  // integer register at the end of the pixel's longest chain.
  _mm_storeu_si32(out, _mm_or_si128(c, _mm_cvtsi32_si128(0xFF)));
}
inline void store_fast(v4f d, PF_Pixel16* out) {
  const __m128 full = _mm_set1_ps(32768.0f);
  const __m128 p = _mm_min_ps(_mm_max_ps(_mm_mul_ps(d, full), _mm_setzero_ps()), full);
  // 0..32768 does not fit a signed 16-bit pack: shift it down, pack, shift back.
  __m128i c = _mm_sub_epi32(_mm_cvttps_epi32(p), _mm_set1_epi32(32768));
  c = _mm_xor_si128(_mm_packs_epi32(c, c), _mm_set1_epi16(static_cast<short>(0x8000)));
  uint64_t bits = static_cast<uint64_t>(_mm_cvtsi128_si64(c));
  bits = (bits & ~uint64_t{0xFFFF}) | 32768u;  // alpha full
  __builtin_memcpy(out, &bits, sizeof bits);
}
#else
template <class Pixel>
inline v4f source_fast(const Pixel* in) {
  return source(in);
}

template <class Pixel>
inline void store_fast(v4f d, Pixel* out) {
  store(d, out);
}
#endif

// The row an 8-bit channel value picks, one table per channel: value / 255 in the
// channel's own lane (1 red, 2 green, 3 blue, as in the host's pixel), its luminosity
// term scaled to table entries in lane 0, and 0 elsewhere. A pixel's three rows add up to
// the pixel as floats and, in lane 0, to its luminosity × 1024 summed in the measure's
// own order (x + 0 is x): one lookup per channel replaces the divide and the weighting.
// Scaling by a power of two commutes with float rounding, so lane 0 is exactly v × 1024.
// Worked out by the compiler, which rounds float arithmetic as the processor does.
struct alignas(16) ChannelRow {
  float lane[4];
};
struct ChannelRows {
  ChannelRow red[256];
  ChannelRow green[256];
  ChannelRow blue[256];
};
constexpr ChannelRows make_channel_rows() {
  ChannelRows t{};
  for (int i = 0; i < 256; ++i) {
    const float v = static_cast<float>(i) / 255.0f;
    t.red[i] = {{(kLumaRed * v) * kTableSizeF, v, 0.0f, 0.0f}};
    t.green[i] = {{(kLumaGreen * v) * kTableSizeF, 0.0f, v, 0.0f}};
    t.blue[i] = {{(kLumaBlue * v) * kTableSizeF, 0.0f, 0.0f, v}};
  }
  return t;
}
constexpr ChannelRows ROWS = make_channel_rows();

// The row `offset` bytes into a table: value × 16.
inline v4f row(const ChannelRow* table, std::size_t offset) {
  v4f v;
  __builtin_memcpy(&v, reinterpret_cast<const char*>(table) + offset, sizeof v);
  return v;
}

// Table entry of both saturation measures for every pair of 8-bit extremes, at
// [measure − 1][largest << 8 | smallest]: the measures read the extremes only, and
// channel / 255 keeps the order of the bytes. Same functions as the float mapping,
// evaluated by the compiler; 256 KiB, of which a picture touches the few pairs near its
// colours.
struct SaturationEntries {
  uint16_t at[2][256 * 256];
};
constexpr SaturationEntries make_saturation_entries() {
  SaturationEntries t{};
  for (int measure = 1; measure <= 2; ++measure) {
    for (int hi = 1; hi < 256; ++hi) {
      // Greys (hi == lo) stay at entry 0; the compiler refuses their 0 / 0.
      for (int lo = 0; lo < hi; ++lo) {
        const float v = saturation_of(measure, static_cast<float>(hi) / 255.0f, static_cast<float>(lo) / 255.0f);
        t.at[measure - 1][hi << 8 | lo] = static_cast<uint16_t>(table_index(v));
      }
    }
  }
  return t;
}
constexpr SaturationEntries SATURATION = make_saturation_entries();

// Row offsets (value × 16) of an 8-bit pixel's red, green and blue, from one load.
struct RowOffsets {
  std::size_t r, g, b;
};
inline RowOffsets row_offsets(const PF_Pixel* in) {
  static_assert(sizeof(ChannelRow) == 16 && sizeof(PF_Pixel) == 4);
  if constexpr (std::endian::native == std::endian::little) {
    uint32_t bits;  // alpha, red, green, blue from the low byte up
    __builtin_memcpy(&bits, in, sizeof bits);
    return {(bits >> 4) & 0xFF0u, (bits >> 12) & 0xFF0u, (bits >> 20) & 0xFF0u};
  } else {
    return {std::size_t{in->red} << 4, std::size_t{in->green} << 4, std::size_t{in->blue} << 4};
  }
}
inline v4f pixel_rows(RowOffsets o) { return (row(ROWS.green, o.g) + row(ROWS.red, o.r)) + row(ROWS.blue, o.b); }

// Lane 0 of pixel_rows lies in 0..1024 exactly; the overlay's extra entry stands for 1024.
inline const Plugin::Overlay& luminosity_entry(const Plugin& m, v4f rows) {
  return m.overlay_terms()[static_cast<int64_t>(rows[0])];
}

// Overlay entry of a pixel under any measure, and the pixel as floats.
inline const Plugin::Overlay& entry_fast(const Plugin& m, const PF_Pixel* in, v4f& src) {
  const RowOffsets o = row_offsets(in);
  src = pixel_rows(o);
  const int sat = m.saturation;
  if (sat == 1 || sat == 2) {
    // The extremes compared as offsets: value × 16 keeps their order.
    const std::size_t gb_hi = o.g > o.b ? o.g : o.b, gb_lo = o.g < o.b ? o.g : o.b;
    const std::size_t hi = o.r > gb_hi ? o.r : gb_hi, lo = o.r < gb_lo ? o.r : gb_lo;
    return m.overlay_terms()[SATURATION.at[sat - 1][hi << 4 | lo >> 4]];
  }
  return luminosity_entry(m, src);
}
inline const Plugin::Overlay& entry_fast(const Plugin& m, const PF_Pixel16* in, v4f& src) {
  src = source_fast(in);
  return m.overlay_terms()[table_index(measure(m.saturation, src[1], src[2], src[3]))];
}

// === Host callbacks ===

// A frame size the geometry was not made for: the whole float mapping, which brings the
// geometry up to date. Kept out of line, and reached by a tail call, so the common path
// needs no stack frame.
template <class Pixel>
[[LMB_OUT_OF_LINE]] PF_Err map_full(void* refcon, int x, int y, Pixel* in, Pixel* out) {
  const auto& ctx = *static_cast<const RenderContext*>(refcon);
  const v4f s = source(in);
  const float src[3] = {s[1], s[2], s[3]};
  float dst[4];
  map_pixel(*ctx.model, x, ctx.height - 1 - y, ctx.width, ctx.height, src, dst, true);
  store(v4f{dst[3], dst[0], dst[1], dst[2]}, out);
  return PF_Err_NONE;
}

// Every pixel the shortest path below leaves: any measure, with the scale drawn over the
// overlay as map_pixel draws it left of overlay_only_from. Built out of line once per
// instruction set (map_fast_*) and reached by a tail call, like map_full.
template <class Pixel>
[[LMB_OUT_OF_LINE]] PF_Err store_with_scale(const Plugin& m, int x, int y, v4f d, Pixel* out) {
  float dst[4] = {d[1], d[2], d[3], 1.0f};
  draw_scale(m, x, m.cached_height - 1 - y, m.cached_height, dst);
  store_fast(v4f{dst[3], dst[0], dst[1], dst[2]}, out);
  return PF_Err_NONE;
}
template <class Pixel>
[[gnu::always_inline]] inline PF_Err map_fast(const Plugin& m, int x, int y, const Pixel* in, Pixel* out) {
  v4f src;
  const Plugin::Overlay& o = entry_fast(m, in, src);
  const v4f d = blend(o, src);
  // The scale's own drawing out of line too: saturation measures come here for every
  // pixel and need no stack frame.
  if (x < m.overlay_only_from && m.scale == 1 && !m.small_frame) [[unlikely]]
    return store_with_scale(m, x, y, d, out);
  store_fast(d, out);
  return PF_Err_NONE;
}

template <class Pixel>
[[LMB_OUT_OF_LINE]] PF_Err map_fast_base(const Plugin& m, int x, int y, const Pixel* in, Pixel* out) {
  return map_fast(m, x, y, in, out);
}

template <class Pixel>
using FastPath = PF_Err (*)(const Plugin&, int, int, const Pixel*, Pixel*);

// The host's pixel call. Render8 checks one column bound for both the scale and the
// measure, and maps the rest by luminosity without a further branch; every check costs
// a share of a few nanoseconds per pixel.
template <class Pixel, FastPath<Pixel> fast>
[[gnu::always_inline]] inline PF_Err map_callback(void* refcon, int x, int y, Pixel* in, Pixel* out) {
  const auto* ctx = static_cast<const RenderContext*>(refcon);
  if (!ctx || !ctx->model) [[unlikely]]
    return PF_Err_NONE;
  const Plugin& m = *ctx->model;
  if (ctx->width != m.cached_width || ctx->height != m.cached_height) [[unlikely]]
    return map_full(refcon, x, y, in, out);
  if constexpr (std::is_same_v<Pixel, PF_Pixel>) {
    if (x < m.luminosity_from) [[unlikely]]
      return fast(m, x, y, in, out);
    const v4f src = pixel_rows(row_offsets(in));
    store_fast(blend(luminosity_entry(m, src), src), out);
  } else {
    if (x < m.overlay_only_from) [[unlikely]]
      return fast(m, x, y, in, out);
    v4f src;
    const Plugin::Overlay& o = entry_fast(m, in, src);
    store_fast(blend(o, src), out);
  }
  return PF_Err_NONE;
}

// Keeps luminosity_from in step with the geometry and the measure.
void refresh_luminosity_from(Plugin& m) {
  m.luminosity_from = m.saturation == 1 || m.saturation == 2 ? INT32_MAX : m.overlay_only_from;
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
  overlay_only_from = left + strip_w + 2;
  small_frame = width < 720;
  refresh_luminosity_from(*this);
}

void Plugin::update_overlay() {
  // Locals, not members, in the loop: the compiler cannot tell the overlay's stores from
  // this object's fields and would reload them (and, in checked builds, check them) per entry.
  const float t = transparency;
  const float to_unit = inv255;
  const uint32_t* const entries = table;
  Overlay* const terms = overlay.get();
  for (int k = 0; k < TABLE_SIZE; ++k) {
    const uint32_t e = entries[k];
    const float cr = static_cast<float>(e >> 24) * to_unit;
    const float cg = static_cast<float>((e >> 16) & 255u) * to_unit;
    const float cb = static_cast<float>((e >> 8) & 255u) * to_unit;
    const float ca = static_cast<float>(e & 255u) * to_unit;
    Overlay& o = terms[k];
    o.keep = 1.0f - t * ca;
    o.add[0] = (cr * t) * ca;
    o.add[1] = (cg * t) * ca;
    o.add[2] = (cb * t) * ca;
  }
  overlay[TABLE_SIZE] = overlay[TABLE_SIZE - 1];
  refresh_luminosity_from(*this);
}

void Plugin::render(int x, int y, int width, int height, const float* src, float* dst,
                    bool hide_scale_when_small) {
  map_pixel(*this, x, y, width, height, src, dst, hide_scale_when_small);
}

}  // namespace lmb

// === Variants ===

namespace lmb {
namespace {

// Each callback built twice: for the baseline every x86-64 runs, and with AVX2, whose
// three-operand forms and broadcast loads leave fewer instructions per pixel. Same
// operations in the same order: the results are the same bytes.
PF_Err render8_base(void* refcon, A_long x, A_long y, PF_Pixel* in, PF_Pixel* out) {
  return map_callback<PF_Pixel, map_fast_base>(refcon, x, y, in, out);
}
PF_Err render16_base(void* refcon, A_long x, A_long y, PF_Pixel16* in, PF_Pixel16* out) {
  return map_callback<PF_Pixel16, map_fast_base>(refcon, x, y, in, out);
}
#if LMB_RENDER_AVX2
template <class Pixel>
[[gnu::target("avx2"), LMB_OUT_OF_LINE]] PF_Err map_fast_avx2(const Plugin& m, int x, int y,
                                                                         const Pixel* in, Pixel* out) {
  return map_fast(m, x, y, in, out);
}
[[gnu::target("avx2")]] PF_Err render8_avx2(void* refcon, A_long x, A_long y, PF_Pixel* in, PF_Pixel* out) {
  return map_callback<PF_Pixel, map_fast_avx2>(refcon, x, y, in, out);
}
[[gnu::target("avx2")]] PF_Err render16_avx2(void* refcon, A_long x, A_long y, PF_Pixel16* in, PF_Pixel16* out) {
  return map_callback<PF_Pixel16, map_fast_avx2>(refcon, x, y, in, out);
}
#endif

constexpr RenderVariant VARIANTS[] = {
#if LMB_RENDER_AVX2
    {"avx2", render8_avx2, render16_avx2, rgba::map_overlay_avx2},
#endif
    {"baseline", render8_base, render16_base, rgba::map_overlay_baseline},
};

}  // namespace

bool RenderVariant::runs_here() const {
#if LMB_RENDER_AVX2
  if (render8 == render8_avx2) return cpu_has_avx2();
#endif
  return true;
}

std::span<const RenderVariant> render_variants() { return VARIANTS; }

}  // namespace lmb

// === Packed RGBA frames ===
// frei0r hosts hand over packed RGBA8 frames (red first, rows top-down, no padding). Mapping
// them here, straight from the host's buffer into the host's, spares two whole-frame passes
// into and out of the callbacks' alpha-first order; the bytes are the callbacks' own.

namespace lmb {

namespace rgba {

namespace {

inline PF_Pixel host_pixel(const uint8_t* p) { return PF_Pixel{p[3], p[0], p[1], p[2]}; }
inline void put(const PF_Pixel& pixel, uint8_t* p) {
  p[0] = pixel.red;
  p[1] = pixel.green;
  p[2] = pixel.blue;
  p[3] = pixel.alpha;
}

// Whether a row of the label bitmap holds any ink: most rows lie between labels.
bool has_ink(const uint8_t* ink) {
  uint64_t any = 0;
  int col = 0;
  for (; col + 8 <= SCALE_DATA_WIDTH; col += 8) {
    uint64_t bytes;
    std::memcpy(&bytes, ink + col, sizeof bytes);
    any |= bytes;
  }
  for (; col < SCALE_DATA_WIDTH; ++col) any |= ink[col];
  return any != 0;
}

// Host row `y` again where the scale may cover it, from the row's first `saved` source
// pixels; the rest of the row keeps the overlay. Which pixels: the outline and strip columns
// of the rows they span, and the pixels whose label bitmap byte is ink, found as draw_scale
// finds them (it decides each of these pixels itself).
void redraw_scale(const Plugin& m, const uint8_t* source, uint8_t* row, int saved, int y) {
  const auto redraw = [&](int x) {
    const PF_Pixel pixel = host_pixel(source + 4 * x);
    v4f src;
    const Plugin::Overlay& o = entry_fast(m, &pixel, src);
    PF_Pixel mapped;
    store_with_scale(m, x, y, blend(o, src), &mapped);
    put(mapped, row + 4 * x);
  };
  const int h = m.cached_height, up = h - 1 - y;
  if (m.bottom - 2 < up && up < m.bottom + m.strip_h + 2) {
    // Inside the strip draw_scale gives every pixel of a row the row's table colour, whatever
    // its source: the first one is drawn, the others are copies of it.
    const bool strip_row = m.bottom < up && up < m.bottom + m.strip_h;
    for (int x = std::max(m.left - 1, 0), end = std::min(m.left + m.strip_w + 2, saved); x < end; ++x) {
      if (strip_row && m.left + 1 < x && x < m.left + m.strip_w) std::memcpy(row + 4 * x, row + 4 * (x - 1), 4);
      else redraw(x);
    }
  }
  if (3 <= up && up < h - 2) {
    const float down = static_cast<float>(up) * m.fy;
    if (!(down >= 1.0f && down < static_cast<float>(SCALE_DATA_HEIGHT + 1))) return;
    const uint8_t* ink = scale_labels8(m.saturation) + (SCALE_DATA_HEIGHT - static_cast<int>(down)) * SCALE_DATA_WIDTH;
    if (!has_ink(ink)) return;
    for (int x = 0, end = std::min(m.left - 2, saved); x < end; ++x) {
      const float col = static_cast<float>(x) * m.fx;
      if (col >= 0.0f && col < static_cast<float>(SCALE_DATA_WIDTH) && ink[static_cast<int>(col)]) redraw(x);
    }
  }
}

// Rows [first, last) of a packed frame. The overlay needs no position, so without the scale a
// band is one run of pixels. With it, each row's first pixels are kept before the overlay
// pass, which may write over them (a host may hand the same buffer for input and output).
void map_rows(const Plugin& m, RgbaOverlay overlay, const uint8_t* in, uint8_t* out, int width, int first, int last,
              uint8_t* kept, int saved) {
  const std::size_t pitch = std::size_t(width) * 4;
  if (!saved) {
    overlay(m, in + first * pitch, out + first * pitch, std::size_t(last - first) * std::size_t(width));
    return;
  }
  for (int y = first; y < last; ++y) {
    const uint8_t* src = in + std::size_t(y) * pitch;
    uint8_t* dst = out + std::size_t(y) * pitch;
    std::memcpy(kept, src, std::size_t(saved) * 4);
    overlay(m, src, dst, std::size_t(width));
    redraw_scale(m, kept, dst, saved, y);
  }
}

}  // namespace

void map_overlay_baseline(const Plugin& m, const uint8_t* in, uint8_t* out, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const PF_Pixel pixel = host_pixel(in + 4 * i);
    v4f src;
    const Plugin::Overlay& o = entry_fast(m, &pixel, src);
    PF_Pixel mapped;
    store_fast(blend(o, src), &mapped);
    put(mapped, out + 4 * i);
  }
}

}  // namespace rgba

void render_rgba8(Plugin& m, const uint8_t* in, uint8_t* out, int width, int height, unsigned threads,
                  const RenderVariant& variant) {
  if (width <= 0 || height <= 0) return;
  // Before the bands start: they only read the geometry.
  if (width != m.cached_width || height != m.cached_height) m.update_geometry(width, height);
  threads = std::clamp(threads, 1u, unsigned(std::max(height / 16, 1)));
  const int saved = m.scale == 1 && !m.small_frame ? std::clamp(m.overlay_only_from, 0, width) : 0;
  std::vector<uint8_t> kept(std::size_t(saved) * 4 * threads);
  const auto band = [&](unsigned i) { return int(int64_t(height) * i / threads); };
  const auto run = [&](unsigned i) {
    rgba::map_rows(m, variant.map_rgba, in, out, width, band(i), band(i + 1), kept.data() + std::size_t(saved) * 4 * i,
                   saved);
  };
  std::vector<std::thread> helpers;
  helpers.reserve(threads - 1);
  for (unsigned i = 1; i < threads; ++i) {
    try {
      helpers.emplace_back(run, i);
    } catch (const std::system_error&) {
      run(i);  // no thread to spare
    }
  }
  run(0);
  for (auto& helper : helpers) helper.join();
}

int table_entry(const Plugin& m, const float* rgb, const float* measured) {
  if (measured) return table_index(m.saturation == kMeasureStops ? stops_measure(*measured) : *measured);
  return table_index(measure(m.saturation, rgb[0], rgb[1], rgb[2]));
}

namespace {
template <class Store>
void map_floats(Plugin& m, const float* rgb, const float* luminance, int width, int height, int y,
                Store&& store_pixel) {
  const int up = height - 1 - y;
  const bool stops = m.saturation == kMeasureStops && luminance;
  // The nits measure comes as it is read: the table index takes NaN to entry 0.
  const bool nits = m.saturation == kMeasureNits && luminance;
  for (int x = 0; x < width; ++x, rgb += 3) {
    float dst[4];
    const float v = stops ? stops_measure(luminance[x]) : nits ? luminance[x] : 0.0f;
    map_pixel(m, x, up, width, height, rgb, dst, true, stops || nits ? &v : nullptr);
    store_pixel(x, v4f{dst[3], dst[0], dst[1], dst[2]});
  }
}
}  // namespace

void map_float_row(Plugin& m, const float* rgb, uint8_t* rgba, int width, int height, int y,
                   const float* luminance) {
  map_floats(m, rgb, luminance, width, height, y, [&](int x, v4f d) {
    PF_Pixel p;
    store(d, &p);
    rgba::put(p, rgba + 4 * x);
  });
}
void map_float_row(Plugin& m, const float* rgb, PF_Pixel* out, int width, int height, int y,
                   const float* luminance) {
  map_floats(m, rgb, luminance, width, height, y, [&](int x, v4f d) { store(d, out + x); });
}
void map_float_row(Plugin& m, const float* rgb, PF_Pixel16* out, int width, int height, int y,
                   const float* luminance) {
  map_floats(m, rgb, luminance, width, height, y, [&](int x, v4f d) { store(d, out + x); });
}

void render_rgba8(Plugin& m, const uint8_t* in, uint8_t* out, int width, int height, unsigned threads) {
  // The first variant listed that the processor runs; chosen on the first frame.
  static const RenderVariant& best =
      *std::find_if(std::begin(VARIANTS), std::end(VARIANTS), [](const RenderVariant& v) { return v.runs_here(); });
  render_rgba8(m, in, out, width, height, threads, best);
}

}  // namespace lmb

// === Load-time pick ===

#if LMB_RENDER_AVX2
// The pick is made once, when the program or module is loaded: the host takes the
// callbacks' addresses, so every pixel goes straight to the chosen one. Resolvers run
// before the sanitizers are set up, so nothing in them may be instrumented.
#define LMB_RESOLVER __attribute__((no_sanitize("address", "undefined", "thread")))
extern "C" {
LMB_RESOLVER static decltype(&Render8) lmb_resolve_render8() {
  return lmb::cpu_has_avx2() ? lmb::render8_avx2 : lmb::render8_base;
}
LMB_RESOLVER static decltype(&Render16) lmb_resolve_render16() {
  return lmb::cpu_has_avx2() ? lmb::render16_avx2 : lmb::render16_base;
}
}
PF_Err Render8(void*, A_long, A_long, PF_Pixel*, PF_Pixel*) __attribute__((ifunc("lmb_resolve_render8")));
PF_Err Render16(void*, A_long, A_long, PF_Pixel16*, PF_Pixel16*) __attribute__((ifunc("lmb_resolve_render16")));
#else
PF_Err Render8(void* refcon, A_long x, A_long y, PF_Pixel* in, PF_Pixel* out) {
  return lmb::render8_base(refcon, x, y, in, out);
}
PF_Err Render16(void* refcon, A_long x, A_long y, PF_Pixel16* in, PF_Pixel16* out) {
  return lmb::render16_base(refcon, x, y, in, out);
}
#endif
