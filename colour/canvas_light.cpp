#include "colour/canvas_light.h"

#include <utility>

#include <OpenColorIO/OpenColorIO.h>

#include "colour/library_parts.h"

namespace OCIO = OCIO_NAMESPACE;

namespace lmb::colour {

namespace {

// Linear Rec. 709 to CIE XYZ through the library's ACES primaries, which it names both ways.
OCIO::GroupTransformRcPtr rec709_to_xyz() {
  auto group = OCIO::GroupTransform::Create();
  append_builtin(*group, "UTILITY - ACES-AP1_to_LINEAR-REC709_BFD", true);
  append_builtin(*group, "UTILITY - ACES-AP1_to_CIE-XYZ-D65_BFD", false);
  return group;
}

}  // namespace

GpuTransform canvas_gpu(GpuLanguage language, const CanvasFunctions& names, const std::string& prefix) {
  const OCIO::ConstConfigRcPtr config = OCIO::Config::CreateRaw();
  const OCIO::GroupTransformRcPtr xyz = rec709_to_xyz();
  // As the measure of every input: NaN and negative light read 0, past 10 000 cd/m² the top.
  auto nits = OCIO::GroupTransform::Create();
  nits->appendTransform(clamp_to(100.0));
  append_builtin(*nits, "CURVE - LINEAR_to_ST-2084", false);
  // The host decodes an SDR picture's values by the sRGB curve onto its canvas.
  auto srgb = OCIO::BuiltinTransform::Create();
  srgb->setStyle("DISPLAY - CIE-XYZ-D65_to_sRGB");
  const std::pair<OCIO::ConstProcessorRcPtr, const std::string*> parts[] = {
      {config->getProcessor(xyz, OCIO::TRANSFORM_DIR_FORWARD), &names.xyz},
      {config->getProcessor(xyz, OCIO::TRANSFORM_DIR_INVERSE), &names.light},
      {config->getProcessor(nits, OCIO::TRANSFORM_DIR_FORWARD), &names.nits},
      {config->getProcessor(srgb, OCIO::TRANSFORM_DIR_INVERSE), &names.graphics},
      {config->getProcessor(srgb, OCIO::TRANSFORM_DIR_FORWARD), &names.code},
  };
  GpuTransform out;
  for (const auto& [processor, function] : parts) append_gpu_text(out, *processor, language, *function, prefix);
  return out;
}

}  // namespace lmb::colour
