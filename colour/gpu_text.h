#pragma once
// A colour library processor as shader text with its textures, for the colour folder's own
// transforms: one extraction, so that every GPU path reads the library's text the same way.
#include <string>

#include <OpenColorIO/OpenColorIO.h>

#include "colour/input_transform.h"

namespace lmb::colour {

// `processor` as text declaring `vec4 <function>(vec4)` (float4 in HLSL), its resources
// prefixed with `prefix`, and the textures that text samples.
GpuTransform gpu_text(const OCIO_NAMESPACE::Processor& processor, GpuLanguage language, const std::string& function,
                      const std::string& prefix);

}  // namespace lmb::colour
