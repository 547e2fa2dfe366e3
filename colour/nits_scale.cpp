/*
 * Converts between cd/m² and the 0..1 ST 2084 code one value at a time, each direction through a
 * processor built on its first call and kept for later ones.
 */
#include "colour/nits_scale.h"

#include <algorithm>

#include <OpenColorIO/OpenColorIO.h>

#include "colour/library_parts.h"

namespace OCIO = OCIO_NAMESPACE;

namespace lmb::colour {

namespace {

// The library's ST 2084 curve `style`, exact, for one value at a time.
OCIO::ConstCPUProcessorRcPtr curve(const char* style) {
  auto group = OCIO::GroupTransform::Create();
  append_builtin(*group, style, false);
  return OCIO::Config::CreateRaw()->getProcessor(group)->getOptimizedCPUProcessor(
      OCIO::BIT_DEPTH_F32, OCIO::BIT_DEPTH_F32, OCIO::OPTIMIZATION_NONE);
}

}  // namespace

double nits_at(float p) {
  static const OCIO::ConstCPUProcessorRcPtr to_linear = curve("CURVE - ST-2084_to_LINEAR");
  float rgb[3] = {std::clamp(p, 0.0f, 1.0f), 0.0f, 0.0f};
  to_linear->applyRGB(rgb);
  // The curve's linear side has 1.0 at 100 cd/m²: code 1 comes back as 100 and reads 10 000.
  return std::clamp(double(rgb[0]) * 100.0, 0.0, 10000.0);
}

float place_of_nits(double nits) {
  static const OCIO::ConstCPUProcessorRcPtr to_pq = curve("CURVE - LINEAR_to_ST-2084");
  // Negated so that NaN leaves here too, as 0.
  if (!(nits > 0.0)) return 0.0f;
  float rgb[3] = {float(std::min(nits, 10000.0) / 100.0), 0.0f, 0.0f};
  to_pq->applyRGB(rgb);
  return std::clamp(rgb[0], 0.0f, 1.0f);
}

}  // namespace lmb::colour
