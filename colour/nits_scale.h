#pragma once
// Display luminance and its place on the nits measure's scale (the ST 2084 code, 0..1), both
// ways through the colour library's own ST 2084 curve: what the editor shows and steps.

namespace lmb::colour {

// The luminance in cd/m² at place `p`; 0 below the scale, 10 000 above it.
double nits_at(float p);
// The place of `nits` cd/m², 0 for none or less.
float place_of_nits(double nits);

}  // namespace lmb::colour
