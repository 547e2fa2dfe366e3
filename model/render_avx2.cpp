// The packed RGBA overlay eight pixels at a time with AVX2: each lane does the float mapping's
// own single-precision operations in its order (no fused multiply-add: the build forbids
// contraction), so every byte equals the baseline's.
#include "model/render_isa.h"

#if LMB_RENDER_AVX2
#include <immintrin.h>

#include "model/plugin.h"
#include "model/mapping_constants.h"

namespace lmb::rgba {

namespace {

#define LMB_AVX2 gnu::target("avx2")

// Byte `c` (0 red, 1 green, 2 blue) of eight pixels as value / 255: one shuffle moves each
// pixel's byte to the low end of its lane and clears the rest; then a true division, as the
// float mapping makes, since no multiplier gives the same roundings for every byte.
template <int c>
[[LMB_AVX2, gnu::always_inline]] inline __m256 channel(__m256i pixels) {
  const __m256i low = _mm256_setr_epi8(c, -1, -1, -1, c + 4, -1, -1, -1, c + 8, -1, -1, -1, c + 12, -1, -1, -1,  //
                                       c, -1, -1, -1, c + 4, -1, -1, -1, c + 8, -1, -1, -1, c + 12, -1, -1, -1);
  return _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_shuffle_epi8(pixels, low)), _mm256_set1_ps(255.0f));
}

// trunc(v × 1024) clamped to 0..1023.
[[LMB_AVX2, gnu::always_inline]] inline __m256i table_index(__m256 v) {
  __m256 f = _mm256_mul_ps(v, _mm256_set1_ps(kTableSizeF));
  f = _mm256_min_ps(_mm256_max_ps(f, _mm256_setzero_ps()), _mm256_set1_ps(kTableSizeF - 1.0f));
  return _mm256_cvttps_epi32(f);
}

template <int kMeasure>
[[LMB_AVX2, gnu::always_inline]] inline __m256i entries(__m256 r, __m256 g, __m256 b) {
  if constexpr (kMeasure == 0) {
    // The luminosity × 1024 with the weights × 1024: scaling by a power of two commutes with
    // every rounding here, so this is trunc(v × 1024) without the multiply. Channels of bytes
    // keep it within 0..1024 exactly, which needs no clamp: the overlay's extra entry stands
    // for 1024.
    const __m256 v = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(kLumaGreen * kTableSizeF), g),
                                                 _mm256_mul_ps(_mm256_set1_ps(kLumaRed * kTableSizeF), r)),
                                   _mm256_mul_ps(_mm256_set1_ps(kLumaBlue * kTableSizeF), b));
    return _mm256_cvttps_epi32(v);
  } else {
    const __m256 mx = _mm256_max_ps(_mm256_max_ps(r, g), b);
    const __m256 mn = _mm256_min_ps(_mm256_min_ps(r, g), b);
    const __m256 d = _mm256_sub_ps(mx, mn);
    const __m256 s = _mm256_add_ps(mx, mn);
    const __m256 l = _mm256_mul_ps(_mm256_set1_ps(0.5f), s);
    const __m256 one = _mm256_set1_ps(1.0f);
    __m256 den;
    if constexpr (kMeasure == 2) {
      const __m256 t = _mm256_sub_ps(_mm256_add_ps(l, l), one);
      den = _mm256_sub_ps(one, _mm256_andnot_ps(_mm256_set1_ps(-0.0f), t));
    } else {
      const __m256 low = _mm256_sub_ps(_mm256_sub_ps(_mm256_set1_ps(2.0f), mx), mn);
      den = _mm256_blendv_ps(low, s, _mm256_cmp_ps(l, _mm256_set1_ps(0.5f), _CMP_GT_OQ));
    }
    // Greys divide 0 by 0; their lanes are set to 0 afterwards.
    const __m256 v = _mm256_div_ps(d, den);
    const __m256 grey = _mm256_cmp_ps(d, _mm256_setzero_ps(), _CMP_EQ_OQ);
    return table_index(_mm256_andnot_ps(grey, v));
  }
}

// The terms at byte offsets `lo` and `hi`, one per 128-bit half.
[[LMB_AVX2, gnu::always_inline]] inline __m256 pair(const char* terms, uint32_t lo, uint32_t hi) {
  return _mm256_set_m128(_mm_load_ps(reinterpret_cast<const float*>(terms + hi)),
                         _mm_load_ps(reinterpret_cast<const float*>(terms + lo)));
}

// add + source × keep, × 255, truncated; the saturating packs after it clamp as the
// baseline's do.
[[LMB_AVX2, gnu::always_inline]] inline __m256i level(__m256 add, __m256 source, __m256 keep) {
  return _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_add_ps(add, _mm256_mul_ps(source, keep)), _mm256_set1_ps(255.0f)));
}

// Each of eight entries' terms is one 16-byte row (keep, add red, green, blue): loaded whole
// and transposed, which is cheaper than four gathers.
template <int kMeasure>
[[LMB_AVX2]] void map_overlay(const Plugin& m, const uint8_t* in, uint8_t* out, std::size_t count) {
  const char* terms = reinterpret_cast<const char*>(m.overlay_terms());
  const __m256i order = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15,  //
                                         0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * i));
    const __m256 r = channel<0>(pixels), g = channel<1>(pixels), b = channel<2>(pixels);

    // The entries' byte offsets (entry × 16) taken out two at a time, 64 bits per move: half
    // the moves of one at a time, and no scaling of each address.
    static_assert(sizeof(Plugin::Overlay) == 16);
    const __m256i at = _mm256_slli_epi32(entries<kMeasure>(r, g, b), 4);
    const __m128i at_lo = _mm256_castsi256_si128(at), at_hi = _mm256_extracti128_si256(at, 1);
    const uint64_t k01 = uint64_t(_mm_cvtsi128_si64(at_lo)), k23 = uint64_t(_mm_extract_epi64(at_lo, 1));
    const uint64_t k45 = uint64_t(_mm_cvtsi128_si64(at_hi)), k67 = uint64_t(_mm_extract_epi64(at_hi, 1));
    const __m256 e0 = pair(terms, uint32_t(k01), uint32_t(k45));
    const __m256 e1 = pair(terms, uint32_t(k01 >> 32), uint32_t(k45 >> 32));
    const __m256 e2 = pair(terms, uint32_t(k23), uint32_t(k67));
    const __m256 e3 = pair(terms, uint32_t(k23 >> 32), uint32_t(k67 >> 32));
    const __m256d lo01 = _mm256_castps_pd(_mm256_unpacklo_ps(e0, e1));
    const __m256d hi01 = _mm256_castps_pd(_mm256_unpackhi_ps(e0, e1));
    const __m256d lo23 = _mm256_castps_pd(_mm256_unpacklo_ps(e2, e3));
    const __m256d hi23 = _mm256_castps_pd(_mm256_unpackhi_ps(e2, e3));
    const __m256 keep = _mm256_castpd_ps(_mm256_unpacklo_pd(lo01, lo23));
    const __m256 add_r = _mm256_castpd_ps(_mm256_unpackhi_pd(lo01, lo23));
    const __m256 add_g = _mm256_castpd_ps(_mm256_unpacklo_pd(hi01, hi23));
    const __m256 add_b = _mm256_castpd_ps(_mm256_unpackhi_pd(hi01, hi23));

    const __m256i rg = _mm256_packs_epi32(level(add_r, r, keep), level(add_g, g, keep));
    const __m256i ba = _mm256_packs_epi32(level(add_b, b, keep), _mm256_set1_epi32(255));
    // Per 128-bit half: r0..r3 g0..g3 b0..b3 a0..a3, reordered to r0 g0 b0 a0 r1 ...
    const __m256i bytes = _mm256_shuffle_epi8(_mm256_packus_epi16(rg, ba), order);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * i), bytes);
  }
  map_overlay_baseline(m, in + 4 * i, out + 4 * i, count - i);
}

}  // namespace

[[LMB_AVX2]] void map_overlay_avx2(const Plugin& m, const uint8_t* in, uint8_t* out, std::size_t count) {
  switch (m.saturation) {
    case 1: return map_overlay<1>(m, in, out, count);
    case 2: return map_overlay<2>(m, in, out, count);
    default: return map_overlay<0>(m, in, out, count);
  }
}

}  // namespace lmb::rgba

#endif
