#include "colour/nits_scale.h"

#include <algorithm>

#include <OpenColorIO/OpenColorIO.h>

namespace OCIO = OCIO_NAMESPACE;

namespace lmb::colour {

double nits_at(float p) {
  static const OCIO::ConstCPUProcessorRcPtr to_linear = [] {
    auto t = OCIO::BuiltinTransform::Create();
    t->setStyle("CURVE - ST-2084_to_LINEAR");
    return OCIO::Config::CreateRaw()->getProcessor(t)->getOptimizedCPUProcessor(
        OCIO::BIT_DEPTH_F32, OCIO::BIT_DEPTH_F32, OCIO::OPTIMIZATION_NONE);
  }();
  float rgb[3] = {std::clamp(p, 0.0f, 1.0f), 0.0f, 0.0f};
  to_linear->applyRGB(rgb);
  return std::clamp(double(rgb[0]) * 100.0, 0.0, 10000.0);
}

float place_of_nits(double nits) {
  static const OCIO::ConstCPUProcessorRcPtr to_pq = [] {
    auto t = OCIO::BuiltinTransform::Create();
    t->setStyle("CURVE - LINEAR_to_ST-2084");
    return OCIO::Config::CreateRaw()->getProcessor(t)->getOptimizedCPUProcessor(
        OCIO::BIT_DEPTH_F32, OCIO::BIT_DEPTH_F32, OCIO::OPTIMIZATION_NONE);
  }();
  if (!(nits > 0.0)) return 0.0f;
  float rgb[3] = {float(std::min(nits, 10000.0) / 100.0), 0.0f, 0.0f};
  to_pq->applyRGB(rgb);
  return std::clamp(rgb[0], 0.0f, 1.0f);
}

}  // namespace lmb::colour
