#include "colour/canvas_light.h"

#include <iterator>
#include <utility>

#include <OpenColorIO/OpenColorIO.h>

#include "colour/gpu_text.h"

namespace OCIO = OCIO_NAMESPACE;

namespace lmb::colour {

namespace {

// Linear Rec. 709 to CIE XYZ through the library's ACES primaries, which it names both ways.
OCIO::GroupTransformRcPtr rec709_to_xyz() {
  auto group = OCIO::GroupTransform::Create();
  auto to_ap1 = OCIO::BuiltinTransform::Create();
  to_ap1->setStyle("UTILITY - ACES-AP1_to_LINEAR-REC709_BFD");
  to_ap1->setDirection(OCIO::TRANSFORM_DIR_INVERSE);
  group->appendTransform(to_ap1);
  auto to_xyz = OCIO::BuiltinTransform::Create();
  to_xyz->setStyle("UTILITY - ACES-AP1_to_CIE-XYZ-D65_BFD");
  group->appendTransform(to_xyz);
  return group;
}

}  // namespace

GpuTransform canvas_gpu(GpuLanguage language, const CanvasFunctions& names, const std::string& prefix) {
  const OCIO::ConstConfigRcPtr config = OCIO::Config::CreateRaw();
  const OCIO::GroupTransformRcPtr xyz = rec709_to_xyz();
  // As the measure of every input: NaN and negative light read 0, past 10 000 cd/m² the top.
  auto nits = OCIO::GroupTransform::Create();
  auto clamp = OCIO::RangeTransform::Create();
  clamp->setStyle(OCIO::RANGE_CLAMP);
  clamp->setMinInValue(0.0);
  clamp->setMaxInValue(100.0);
  clamp->setMinOutValue(0.0);
  clamp->setMaxOutValue(100.0);
  nits->appendTransform(clamp);
  auto curve = OCIO::BuiltinTransform::Create();
  curve->setStyle("CURVE - LINEAR_to_ST-2084");
  nits->appendTransform(curve);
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
  for (const auto& [processor, function] : parts) {
    GpuTransform part = gpu_text(*processor, language, *function, prefix + *function + "_");
    out.text += part.text;
    std::move(part.textures.begin(), part.textures.end(), std::back_inserter(out.textures));
  }
  return out;
}

}  // namespace lmb::colour
