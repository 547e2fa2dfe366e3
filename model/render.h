#pragma once
// Pixel callbacks in the form the host's pixel iteration expects.
#include <cstdint>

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
