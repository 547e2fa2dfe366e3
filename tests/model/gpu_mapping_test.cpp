// The CPU side of the GPU mapping: the scale overlay handed to GPU hosts, laid over the
// mapped frame as the shader lays it, must give the model's own frame byte for byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "model/gpu_mapping.h"
#include "model/plugin.h"
#include "model/presets.h"

using lmb::Plugin;

namespace {

uint8_t byte_of(float v) { return static_cast<uint8_t>(v * 255.0f); }  // as the 8-bit callback truncates

// The model caches its settings, so the new value takes effect only at the rebuild; passing 0
// keeps the current range count.
void set_scale(Plugin& m, int scale) {
  m.get_params().fetch<lmb::ParamInt>(Plugin::PARAM_SCALE).value = scale;
  m.rebuild(0);
}

TEST(ScaleOverlay, OverTheMappedFrameItGivesTheModelsFrame) {
  struct Case {
    int width, height;
  };
  // Widths stay at 720 or more, since a narrower frame yields an empty overlay and would fail the
  // size check.
  const Case cases[] = {{720, 405}, {1920, 1080}, {1000, 300}, {800, 3300}};
  std::mt19937 random(7);
  std::uniform_real_distribution<float> channel(0.0f, 1.0f);
  Plugin with_scale(lmb::RANGE_SLOTS), without(lmb::RANGE_SLOTS);
  with_scale.switch_preset(0);
  set_scale(with_scale, 1);
  // Copy first, then switch the scale off, so the two models differ in that setting alone.
  without.copy_from(with_scale);
  set_scale(without, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    const std::vector<uint8_t> overlay = lmb::scale_overlay(with_scale, c.width, c.height);
    ASSERT_EQ(overlay.size(), size_t(c.width) * size_t(c.height) * 4);
    size_t drawn = 0, mismatches = 0;
    for (int row = 0; row < c.height; ++row) {
      for (int x = 0; x < c.width; ++x) {
        const float src[4] = {channel(random), channel(random), channel(random), 1.0f};
        float want[4], mapped[4];
        // Overlay rows run opposite to render's y: at height 405, row 0 pairs with y = 404.
        with_scale.render(x, c.height - 1 - row, c.width, c.height, src, want, true);
        without.render(x, c.height - 1 - row, c.width, c.height, src, mapped, true);
        const uint8_t* o = &overlay[(size_t(row) * size_t(c.width) + size_t(x)) * 4];
        for (int ch = 0; ch < 3; ++ch) {
          // Overlay alpha selects the operation: 255 replaces the mapped colour, 128 inverts it,
          // anything else keeps it. Inversion must precede truncation: 0.5 gives 127, while
          // inverting the byte 127 would give 128.
          uint8_t got = byte_of(mapped[ch]);
          if (o[3] == 255) got = o[ch];
          else if (o[3] == 128) got = byte_of(1.0f - mapped[ch]);
          mismatches += got != byte_of(want[ch]);
        }
        drawn += o[3] != 0;
      }
    }
    EXPECT_EQ(mismatches, 0u);
    // Without this, two models that both drew no scale would match trivially.
    EXPECT_GT(drawn, 0u);
  }
}

TEST(ScaleOverlay, NoneWhereTheModelDrawsNoScale) {
  struct Case {
    const char* name;
    int width, height, scale;
  };
  const Case cases[] = {
      {"scale off", 1920, 1080, 0},
      {"narrower than 720", 719, 1080, 1},
      {"no width", 0, 1080, 1},
      {"no height", 1920, 0, 1},
      {"negative size", -5, -5, 1},
  };
  Plugin model(lmb::RANGE_SLOTS);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set for each case, because the model is shared and would otherwise keep the previous case's
    // scale.
    set_scale(model, c.scale);
    EXPECT_TRUE(lmb::scale_overlay(model, c.width, c.height).empty());
  }
}

}  // namespace
