#pragma once
// The instruction sets the pixel code is built for besides the baseline, and the one test of
// the processor that chooses among them.
#include <cstddef>
#include <cstdint>

namespace lmb {
class Plugin;
}

// AVX2 builds of the pixel code, chosen at run time where the processor has it. GCC only: the
// clang builds are the fuzzing ones, whose coverage hooks have no place in code that runs
// while the program is still being loaded (the callbacks' resolvers).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(LMB_NO_SIMD) && defined(__ELF__)
#define LMB_RENDER_AVX2 1
#else
#define LMB_RENDER_AVX2 0
#endif

namespace lmb {

// Inlined wherever it is asked, the callbacks' load-time resolvers included, which run before
// anything else in the module is ready to be called.
[[gnu::always_inline]] inline bool cpu_has_avx2() {
#if LMB_RENDER_AVX2
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

namespace rgba {

// `count` packed RGBA8 pixels (red first) mapped by the overlay alone, as Render8 maps the
// same pixels away from the scale: the output's alpha is 255. `out` is `in` or does not
// overlap it. One build per instruction set; each gives the same bytes.
void map_overlay_baseline(const Plugin& m, const uint8_t* in, uint8_t* out, std::size_t count);
#if LMB_RENDER_AVX2
void map_overlay_avx2(const Plugin& m, const uint8_t* in, uint8_t* out, std::size_t count);
#endif

}  // namespace rgba

}  // namespace lmb
