#pragma once
// OpenColorIO's HLSL shader text rewritten for OBS's effect parser and its OpenGL translation:
// the colour math stays as OpenColorIO wrote it, only what OBS reads otherwise is rewritten.
#include <string>
#include <vector>

#include "colour/input_transform.h"

namespace lmb {

// A texture of the colour transform and the effect parameter it is bound to.
struct ViewTexture {
  std::string name;
  colour::GpuTexture data;
};

struct ObsView {
  std::string text;  // declares VIEW_FUNCTION for obs_effect_text
  std::vector<ViewTexture> textures;
};

// `gpu`'s text (GpuLanguage::Hlsl) as OBS's effect language, with each texture bound to the
// name the text samples it by. Throws std::runtime_error naming what the text holds that
// cannot be rewritten.
ObsView obs_view(const colour::GpuTransform& gpu);

}  // namespace lmb
