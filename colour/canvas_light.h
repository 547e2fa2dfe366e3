#pragma once
// The light of a video host's HDR canvas (linear, Rec. 709 primaries, 1.0 at a level the host
// names) as shader text from the colour library's built-ins: the nits measure of that light, and
// the table's colours drawn in it as the host draws SDR pictures, at its SDR white.
#include <string>

#include "colour/input_transform.h"

namespace lmb::colour {

// The names of the canvas functions (`vec4 f(vec4)`, float4 in HLSL), for the caller's text.
struct CanvasFunctions {
  std::string xyz;       // canvas light to CIE XYZ, same units
  std::string light;     // CIE XYZ back to canvas light
  std::string nits;      // CIE XYZ with 1.0 for 100 cd/m² to the nits measure, in green (see InputTransform::nits)
  std::string graphics;  // a Rec. 709 video colour (0..1) to the CIE XYZ an sRGB display of white 1.0 shows
  std::string code;      // such CIE XYZ back to the video colour, not clipped
};

// The five functions as one text, their resources prefixed with `prefix`. Throws what the colour
// library throws when a built-in is missing.
GpuTransform canvas_gpu(GpuLanguage language, const CanvasFunctions& names, const std::string& prefix);

}  // namespace lmb::colour
