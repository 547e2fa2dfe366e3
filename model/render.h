#pragma once
// Pixel callbacks in the form the host's pixel iteration expects.
#include <cstdint>
#include <span>

#include "AE_Effect.h"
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

// The callbacks as built for each instruction set this build carries. Render8 and
// Render16 are the best of them the processor runs; tests check every one that runs.
struct RenderVariant {
  const char* name;
  PF_Err (*render8)(void*, A_long, A_long, PF_Pixel*, PF_Pixel*);
  PF_Err (*render16)(void*, A_long, A_long, PF_Pixel16*, PF_Pixel16*);
  bool runs_here() const;
};
std::span<const RenderVariant> render_variants();

}  // namespace lmb
