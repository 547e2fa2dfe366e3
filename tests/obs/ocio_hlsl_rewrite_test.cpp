// OpenColorIO's HLSL for every input and for LUT files, rewritten for OBS's effect parser:
// what the parser and its OpenGL translation cannot read is gone, the resources are declared
// as OBS declares them, and atan2's operands are in the order OBS reads them.
#include <cmath>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "colour/input_transform.h"
#include "common/temp_home.h"
#include "obs/ocio_hlsl_rewrite.h"

namespace {

using lmb::colour::GpuLanguage;
using lmb::colour::GpuTransform;
using lmb::colour::InputSettings;
using lmb::colour::InputTransform;
using lmb::colour::Range;

// The operands of each top-level `atan2(...)` call in `text`, in order.
std::vector<std::pair<std::string, std::string>> atan2_operands(const std::string& text) {
  auto trimmed = [](const std::string& t) {
    const size_t first = t.find_first_not_of(" \t\n");
    return first == std::string::npos ? "" : t.substr(first, t.find_last_not_of(" \t\n") - first + 1);
  };
  std::vector<std::pair<std::string, std::string>> calls;
  for (size_t at = text.find("atan2("); at != std::string::npos; at = text.find("atan2(", at + 1)) {
    size_t end = at + 6, comma = std::string::npos;
    for (int depth = 1; depth > 0 && end < text.size(); ++end) {
      depth += text[end] == '(' ? 1 : text[end] == ')' ? -1 : 0;
      if (text[end] == ',' && depth == 1 && comma == std::string::npos) comma = end;
    }
    if (comma == std::string::npos) continue;
    calls.emplace_back(trimmed(text.substr(at + 6, comma - at - 6)), trimmed(text.substr(comma + 1, end - comma - 2)));
  }
  return calls;
}

TEST(OcioHlslRewrite, EveryInputsTextIsWhatObsReads) {
  lmb_test::TempHome home;
  // A 3D LUT that mixes the channels and a 1D one with a curve: each is a texture.
  const std::string cube = home.path() + "/mix.cube", curve = home.path() + "/curve.spi1d";
  {
    std::ofstream out(cube);
    out << "LUT_3D_SIZE 2\n";
    for (int b = 0; b < 2; ++b)
      for (int g = 0; g < 2; ++g)
        for (int r = 0; r < 2; ++r)
          out << 0.8 * r + 0.1 * g << " " << 0.8 * g + 0.1 * b << " " << 0.8 * b + 0.1 * r << "\n";
  }
  {
    std::ofstream out(curve);
    out << "Version 1\nFrom 0.0 1.0\nLength 16\nComponents 1\n{\n";
    for (int i = 0; i < 16; ++i) out << std::pow(i / 15.0, 0.8) << "\n";
    out << "}\n";
  }
  struct Text {
    std::string what;
    GpuTransform gpu;
    bool one_dimensional = false;
  };
  std::vector<Text> texts;
  for (const std::string& word : lmb::colour::encoding_words()) {
    InputSettings s;
    s.input = word;
    const InputTransform t(s, Range::Legal);
    // The video signal and the HDR signals are measured as they are; every input has nits.
    if (!t.identity()) texts.push_back({word + " view", t.gpu(GpuLanguage::Hlsl, "lmb_view", "lmb_ocio")});
    if (t.scene_light())
      texts.push_back({word + " scene luminance", t.gpu_luminance(GpuLanguage::Hlsl, "lmb_scene", "lmb_ocio_scene")});
    texts.push_back({word + " nits", t.gpu_nits(GpuLanguage::Hlsl, "lmb_nits", "lmb_ocio_nits")});
  }
  for (const std::string& lut : {cube, curve}) {
    InputSettings s;
    s.lut = lut;
    const InputTransform t(s, Range::Legal);
    texts.push_back({lut, t.gpu(GpuLanguage::Hlsl, "lmb_view", "lmb_ocio"), lut == curve});
  }

  // What the parser or the OpenGL translation cannot take.
  const std::regex constant_array(R"(const\s+\w+\s+\w+\s*\[\s*\d+\s*\]\s*=)");
  const std::regex mul(R"((^|[^\w])mul\s*\()");
  const std::regex hlsl_resource(R"(\b(Texture[123]D|SamplerState)\b)");
  int with_arrays = 0, with_mul = 0, with_atan2 = 0, with_textures = 0;
  for (const Text& t : texts) {
    SCOPED_TRACE(t.what);
    ASSERT_FALSE(t.gpu.text.empty());
    with_arrays += std::regex_search(t.gpu.text, constant_array);
    with_mul += std::regex_search(t.gpu.text, mul);
    const lmb::ObsView view = lmb::obs_view(t.gpu);
    EXPECT_FALSE(std::regex_search(view.text, constant_array)) << view.text;
    EXPECT_FALSE(std::regex_search(view.text, mul)) << view.text;
    EXPECT_FALSE(std::regex_search(view.text, hlsl_resource)) << view.text;

    // OBS reads atan2(y, x), OpenColorIO writes (x, y): each call's operands swapped.
    const auto before = atan2_operands(t.gpu.text), after = atan2_operands(view.text);
    with_atan2 += !before.empty();
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) {
      EXPECT_EQ(after[i].first, before[i].second);
      EXPECT_EQ(after[i].second, before[i].first);
    }

    // Each texture as OBS declares it, bound to the name the text samples, with its sampler;
    // a 1D LUT is a 2D texture read along its row's centre.
    ASSERT_EQ(view.textures.size(), t.gpu.textures.size());
    with_textures += !view.textures.empty();
    for (const lmb::ViewTexture& texture : view.textures) {
      SCOPED_TRACE(texture.name);
      const std::string kind = texture.data.depth > 0 ? "texture3d" : "texture2d";
      EXPECT_NE(view.text.find(fmt::format("uniform {} {};", kind, texture.name)), std::string::npos) << view.text;
      EXPECT_NE(view.text.find(fmt::format("sampler_state {} {{", texture.data.sampler)), std::string::npos);
      const std::string sample = fmt::format("{}.Sample({},", texture.name, texture.data.sampler);
      ASSERT_NE(view.text.find(sample), std::string::npos) << view.text;
      if (t.one_dimensional && texture.data.height == 1) {
        EXPECT_NE(view.text.find(", 0.5))", view.text.find(sample)), std::string::npos) << view.text;
      }
    }
  }
  // Every rewrite met its case somewhere.
  EXPECT_GT(with_arrays, 0);
  EXPECT_GT(with_mul, 0);
  EXPECT_GT(with_atan2, 0);
  EXPECT_GE(with_textures, 2);
}

}  // namespace
