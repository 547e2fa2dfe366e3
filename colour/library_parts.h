#pragma once
// The colour folder's shared pieces of the library's transforms: a built-in transform, a clamp,
// and a processor as shader text, so that every transform and GPU path builds them one way.
#include <string>

#include <OpenColorIO/OpenColorIO.h>

#include "colour/input_transform.h"

namespace lmb::colour {

// Each channel clipped to 0..top; NaN and negative values read 0.
OCIO_NAMESPACE::RangeTransformRcPtr clamp_to(double top);
// The library's built-in transform `style`, inverted when `inverse`, appended to `group`.
void append_builtin(OCIO_NAMESPACE::GroupTransform& group, const char* style, bool inverse);

// `processor` as text declaring `vec4 <function>(vec4)` (float4 in HLSL), its resources
// prefixed with `prefix`, and the textures that text samples.
GpuTransform gpu_text(const OCIO_NAMESPACE::Processor& processor, GpuLanguage language, const std::string& function,
                      const std::string& prefix);
// The same appended to `out`, its resources prefixed with `prefix` and the function's name.
void append_gpu_text(GpuTransform& out, const OCIO_NAMESPACE::Processor& processor, GpuLanguage language,
                     const std::string& function, const std::string& prefix);

}  // namespace lmb::colour
