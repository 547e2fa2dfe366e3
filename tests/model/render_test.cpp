// The pixel mapping: measures, overlay, scale and labels, and every build of the callbacks and
// of the packed RGBA frame path giving the float mapping's bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <tuple>
#include <vector>

#include "model/plugin.h"
#include "model/mapping_constants.h"
#include "model/render.h"
#include "model_fixtures.h"

using lmb::Plugin;

namespace {

// A model whose entry k packs k itself (red = k & 255, green = k >> 8, opaque), with
// full opacity, so a mapped pixel tells which entry it used.
void number_the_table(Plugin& m, int scale, float transparency = 1.0f) {
  auto& p = m.get_params();
  p.fetch<lmb::ParamFloatSlider>("transparency").value = transparency;
  p.fetch<lmb::ParamInt>("scale").value = scale;
  m.rebuild(0);
  for (uint32_t k = 0; k < 1024; ++k) m.table[k] = ((k & 255u) << 24) | ((k >> 8) << 16) | 255u;
  m.update_overlay();
}

int entry_of(const float* dst) {
  return static_cast<int>(dst[0] * 255.0f + 0.5f) + 256 * static_cast<int>(dst[1] * 255.0f + 0.5f);
}

// Every build of the callbacks this processor runs: each must give the same bytes.
std::vector<lmb::RenderVariant> running_variants() {
  std::vector<lmb::RenderVariant> v;
  for (const auto& r : lmb::render_variants())
    if (r.runs_here()) v.push_back(r);
  EXPECT_FALSE(v.empty());
  return v;
}

int mapped_entry(Plugin& m, int saturation, std::array<float, 3> rgb) {
  m.saturation = saturation;
  const float src[4] = {rgb[0], rgb[1], rgb[2], 1.0f};
  float dst[4];
  m.render(0, 0, 64, 64, src, dst, true);
  EXPECT_EQ(dst[3], 1.0f);
  return entry_of(dst);
}

}  // namespace

TEST(Render, MeasuresAndIndexClamping) {
  Plugin m(15);
  number_the_table(m, 0);
  const struct {
    int saturation;
    std::array<float, 3> rgb;
    int entry;
  } cases[] = {
      {0, {1, 1, 1}, 1023},
      {0, {0, 0, 0}, 0},
      {0, {0.5f, 0.5f, 0.5f}, 512},
      {0, {0, 1, 0}, 732},  // 0.7152 × 1024 = 732.4
      {0, {2, 2, 2}, 1023},
      {0, {-1, -1, -1}, 0},
      {3, {1, 1, 1}, 1023},  // unknown measures read luminosity
      {1, {0.5f, 0.5f, 0.5f}, 0},
      {2, {0.5f, 0.5f, 0.5f}, 0},
      {1, {1, 1, 1}, 0},
      {2, {1, 1, 1}, 0},
      {1, {0.5f, 0, 0}, 341},
      {2, {0.5f, 0, 0}, 1023},
      {1, {1, 0.5f, 0.5f}, 341},
      {2, {1, 0.5f, 0.5f}, 1023},
      {2, {0.25f, 0.5f, 0.75f}, 512},
  };
  for (const auto& c : cases)
    EXPECT_EQ(mapped_entry(m, c.saturation, c.rgb), c.entry)
        << "measure " << c.saturation << " pixel " << c.rgb[0] << " " << c.rgb[1] << " " << c.rgb[2];
}

namespace {

// A model whose entry k is told apart from its neighbours after any rounding: its four-bit
// digits in red, green and blue, 16 steps apart, at full opacity.
void spread_the_table(Plugin& m, int measure) {
  auto& p = m.get_params();
  p.fetch<lmb::ParamFloatSlider>("transparency").value = 1.0f;
  p.fetch<lmb::ParamInt>("scale").value = 0;
  p.fetch<lmb::ParamInt>("saturation").value = measure;
  m.rebuild(0);
  for (uint32_t k = 0; k < 1024; ++k)
    m.table[k] = ((k & 15u) * 16u + 8u) << 24 | (((k >> 4) & 15u) * 16u + 8u) << 16 | ((k >> 8) * 16u + 8u) << 8 | 255u;
  m.update_overlay();
}

// The entry a colour of spread_the_table came from, its channels on the 0..1 scale × `full`.
int spread_entry(double r, double g, double b, double full) {
  auto digit = [full](double c) { return static_cast<int>(std::lround((c * 255.0 / full - 8.0) / 16.0)); };
  return digit(r) + 16 * digit(g) + 256 * digit(b);
}

// The documented index of a measure: trunc(v × 1024) clamped to 0..1023.
int documented_index(float v) { return static_cast<int>(std::clamp(std::trunc(v * 1024.0f), 0.0f, 1023.0f)); }

// The documented measure of a pixel on the 0..1 scale.
float documented_measure(int measure, float r, float g, float b) {
  if (measure == 1 || measure == 2) {
    const float mx = std::max({r, g, b}), mn = std::min({r, g, b}), d = mx - mn, s = mx + mn, l = 0.5f * s;
    if (d == 0.0f) return 0.0f;
    if (measure == 2) return d / (1.0f - std::fabs((l + l) - 1.0f));
    return l > 0.5f ? d / s : d / ((2.0f - mx) - mn);
  }
  return (0.7152f * g + 0.2126f * r) + 0.0722f * b;
}

}  // namespace

TEST(Render, TheTableIndexIsTheTruncatedMeasureAtBothEndsInEveryBuild) {
  // Measures half an entry past 0, 1, 1021, 1022 and 1023, and at or past the top; the
  // expected entry comes from the documented formula, not from the code under test.
  struct Case {
    const char* what;
    int measure;
    std::array<int, 3> rgb;  // 16-bit host values (0..32768), or 8-bit ones where `eight`
    bool eight;
  };
  const Case cases[] = {
      {"grey at entry 0.5", 0, {16, 16, 16}, false},
      {"grey at entry 1.5", 0, {48, 48, 48}, false},
      {"grey at entry 1021.5", 0, {32688, 32688, 32688}, false},
      {"grey at entry 1022.5", 0, {32720, 32720, 32720}, false},
      {"grey at entry 1023.5", 0, {32752, 32752, 32752}, false},
      {"white", 0, {32768, 32768, 32768}, false},
      {"saturation I near entry 1022.5", 1, {32768, 24, 24}, false},
      {"saturation I near entry 1021.5", 1, {32768, 40, 40}, false},
      {"saturation II near entry 1022.5", 2, {16384, 12, 12}, false},
      {"8-bit black", 0, {0, 0, 0}, true},
      {"8-bit blue step, entry 0.87", 0, {0, 0, 3}, true},
      {"8-bit red and blue steps, entry 1.14", 0, {1, 0, 1}, true},
      {"8-bit green short of white, entry 1021.1", 0, {255, 254, 255}, true},
      {"8-bit red and blue short of white, entry 1022.9", 0, {254, 255, 254}, true},
      {"8-bit blue short of white, entry 1023.7", 0, {255, 255, 254}, true},
      {"8-bit white", 0, {255, 255, 255}, true},
  };
  const auto variants = running_variants();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const float full = c.eight ? 255.0f : 32768.0f;
    const float r = static_cast<float>(c.rgb[0]) / full, g = static_cast<float>(c.rgb[1]) / full,
                b = static_cast<float>(c.rgb[2]) / full;
    const float v = documented_measure(c.measure, r, g, b);
    // A case inside the table must not sit within rounding of an entry's edge.
    if (v > 0.0f && v < 1.0f) {
      ASSERT_GT(std::fabs(v * 1024.0f - std::round(v * 1024.0f)), 0.05f) << v * 1024.0f;
    }
    const int want = documented_index(v);
    Plugin m(15);
    spread_the_table(m, c.measure);

    const float src[4] = {r, g, b, 1.0f};
    float dst[4];
    m.render(0, 0, 64, 64, src, dst, true);
    EXPECT_EQ(spread_entry(dst[0], dst[1], dst[2], 1.0), want) << "the float mapping";

    RenderContext ctx{64, 64, &m};
    for (const auto& variant : variants) {
      SCOPED_TRACE(variant.name);
      if (!c.eight) {
        PF_Pixel16 in{32768, static_cast<A_u_short>(c.rgb[0]), static_cast<A_u_short>(c.rgb[1]),
                      static_cast<A_u_short>(c.rgb[2])};
        PF_Pixel16 out{};
        ASSERT_EQ(variant.render16(&ctx, 3, 3, &in, &out), PF_Err_NONE);
        EXPECT_EQ(spread_entry(out.red, out.green, out.blue, 32768.0), want) << "16-bit callback";
        continue;
      }
      PF_Pixel in{255, static_cast<A_u_char>(c.rgb[0]), static_cast<A_u_char>(c.rgb[1]),
                  static_cast<A_u_char>(c.rgb[2])};
      PF_Pixel out{};
      ASSERT_EQ(variant.render8(&ctx, 3, 3, &in, &out), PF_Err_NONE);
      EXPECT_EQ(spread_entry(out.red, out.green, out.blue, 255.0), want) << "8-bit callback";
      // A row as wide as two of the widest blocks, so that the block path maps it too.
      constexpr int kRow = 16;
      std::vector<uint8_t> row(kRow * 4);
      for (int x = 0; x < kRow; ++x)
        for (int k = 0; k < 4; ++k) row[std::size_t(x * 4 + k)] = k < 3 ? static_cast<uint8_t>(c.rgb[size_t(k)]) : 255;
      std::vector<uint8_t> mapped(row.size());
      lmb::render_rgba8(m, row.data(), mapped.data(), kRow, 1, 1, variant);
      for (int x = 0; x < kRow; ++x) {
        const uint8_t* p = &mapped[std::size_t(x * 4)];
        EXPECT_EQ(spread_entry(p[0], p[1], p[2], 255.0), want) << "packed RGBA, pixel " << x;
      }
    }
  }
}

TEST(Render, OverlayBlendsTheTableColourByOpacityAndAlpha) {
  Plugin m(15);
  m.get_params().fetch<lmb::ParamInt>("scale").value = 0;
  m.get_params().fetch<lmb::ParamFloatSlider>("transparency").value = 0.5f;
  m.rebuild(0);
  for (int k = 0; k < 1024; ++k) m.table[k] = 0xFF000080u;  // red, alpha 128
  m.update_overlay();
  const float src[4] = {0.0f, 0.5f, 1.0f, 0.0f};
  float dst[4];
  m.render(3, 3, 100, 100, src, dst, true);
  const float ca = 128.0f * m.inv255;
  const float keep = 1.0f - 0.5f * ca;
  EXPECT_EQ(dst[0], (1.0f * 0.5f) * ca + 0.0f * keep);
  EXPECT_EQ(dst[1], 0.5f * keep);
  EXPECT_EQ(dst[2], 1.0f * keep);
  EXPECT_EQ(dst[3], 1.0f);
}

TEST(Render, EightAndSixteenBitPassThroughEveryChannelValue) {
  // Either no opacity or a transparent entry must leave every channel exactly as it was.
  for (bool clear_alpha : {false, true}) {
    SCOPED_TRACE(clear_alpha ? "transparent entries" : "opacity 0");
    Plugin m(15);
    m.get_params().fetch<lmb::ParamFloatSlider>("transparency").value = clear_alpha ? 1.0f : 0.0f;
    m.rebuild(0);
    if (clear_alpha) {
      for (int k = 0; k < 1024; ++k) m.table[k] &= ~255u;
      m.update_overlay();
    }
    RenderContext ctx{640, 480, &m};  // narrower than 720: no scale

    for (const auto& variant : running_variants()) {
      SCOPED_TRACE(variant.name);
      for (int v = 0; v <= 255; ++v) {
        PF_Pixel in{static_cast<A_u_char>(v / 2), static_cast<A_u_char>(v), static_cast<A_u_char>(255 - v),
                    static_cast<A_u_char>((v * 7) & 255)};
        PF_Pixel out{};
        ASSERT_EQ(variant.render8(&ctx, v, v, &in, &out), PF_Err_NONE);
        ASSERT_EQ(out.red, in.red) << v;
        ASSERT_EQ(out.green, in.green) << v;
        ASSERT_EQ(out.blue, in.blue) << v;
        ASSERT_EQ(out.alpha, 255) << v;
      }
      for (int v = 0; v <= 32768; ++v) {
        PF_Pixel16 in{0, static_cast<A_u_short>(v), static_cast<A_u_short>(32768 - v),
                      static_cast<A_u_short>((v * 7) % 32769)};
        PF_Pixel16 out{};
        ASSERT_EQ(variant.render16(&ctx, v % 640, v % 480, &in, &out), PF_Err_NONE);
        ASSERT_EQ(out.red, in.red) << v;
        ASSERT_EQ(out.green, in.green) << v;
        ASSERT_EQ(out.blue, in.blue) << v;
        ASSERT_EQ(out.alpha, 32768) << v;
      }
    }
  }
}

TEST(Render, CallbacksWithoutAContextLeaveTheOutputAlone) {
  PF_Pixel in{1, 2, 3, 4}, out{9, 9, 9, 9};
  EXPECT_EQ(Render8(nullptr, 0, 0, &in, &out), PF_Err_NONE);
  EXPECT_EQ(out.red, 9);
  RenderContext empty{10, 10, nullptr};
  EXPECT_EQ(Render8(&empty, 0, 0, &in, &out), PF_Err_NONE);
  EXPECT_EQ(out.alpha, 9);
  PF_Pixel16 in16{1, 2, 3, 4}, out16{9, 9, 9, 9};
  EXPECT_EQ(Render16(nullptr, 0, 0, &in16, &out16), PF_Err_NONE);
  EXPECT_EQ(out16.blue, 9);
}

namespace {

enum class Look { Source, Inverted, Strip };

struct ScaleProbe {
  Plugin m{15};
  int w, h;
  const float src[4] = {0.25f, 0.5f, 0.125f, 1.0f};

  ScaleProbe(int width, int height, int scale = 1) : w(width), h(height) {
    number_the_table(m, scale, 0.0f);
  }

  // What the pixel shows, and for the strip which entry.
  Look look(int x, int y, int* entry = nullptr, bool hide_small = true) {
    float dst[4];
    m.render(x, y, w, h, src, dst, hide_small);
    EXPECT_EQ(dst[3], 1.0f);
    if (dst[0] == src[0] && dst[1] == src[1] && dst[2] == src[2]) return Look::Source;
    if (dst[0] == 1.0f - src[0] && dst[1] == 1.0f - src[1] && dst[2] == 1.0f - src[2]) return Look::Inverted;
    if (entry) *entry = entry_of(dst);
    return Look::Strip;
  }
};

}  // namespace

TEST(Scale, GeometryAtFullHd) {
  ScaleProbe p(1920, 1080);
  p.look(0, 0);
  EXPECT_EQ(p.m.cached_width, 1920);
  EXPECT_EQ(p.m.cached_height, 1080);
  EXPECT_EQ(p.m.left, 85);
  EXPECT_EQ(p.m.bottom, 90);
  EXPECT_EQ(p.m.strip_w, 30);
  EXPECT_EQ(p.m.strip_h, 901);
  EXPECT_FALSE(p.m.small_frame);

  // Strip x 86..114, y 91..990; ring x 84, 85, 115, 116 and y 89, 90, 991, 992.
  for (int x = 80; x <= 120; ++x) {
    for (int y = 85; y <= 996; ++y) {
      const bool in_strip = x >= 86 && x <= 114 && y >= 91 && y <= 990;
      const bool in_ring = !in_strip && x >= 84 && x <= 116 && y >= 89 && y <= 992;
      const Look want = in_strip ? Look::Strip : in_ring ? Look::Inverted : Look::Source;
      if (x < 83) continue;  // the labels' side
      ASSERT_EQ(p.look(x, y), want) << x << "," << y;
    }
  }
  int entry = -1;
  ASSERT_EQ(p.look(100, 990, &entry), Look::Strip);
  EXPECT_EQ(entry, 1023);
  ASSERT_EQ(p.look(100, 91, &entry), Look::Strip);
  EXPECT_EQ(entry, 1);
  ASSERT_EQ(p.look(86, 540, &entry), Look::Strip);
  EXPECT_EQ(entry, 512);  // (540 − 90) × 1024 / 900
}

TEST(Scale, NarrowFramesHideItUnlessAsked) {
  ScaleProbe narrow(719, 1080);
  ScaleProbe wide(720, 1080);
  EXPECT_EQ(narrow.look(50, 500), Look::Source);
  EXPECT_EQ(narrow.look(50, 500, nullptr, false), Look::Strip);
  EXPECT_TRUE(narrow.m.small_frame);
  EXPECT_EQ(wide.look(50, 500), Look::Strip);
  EXPECT_FALSE(wide.m.small_frame);
  EXPECT_EQ(wide.m.left, 33);  // trunc(0.3744 × 84) + 2
}

TEST(Scale, OffLeavesTheOverlayOnly) {
  for (int scale : {0, 2}) {
    ScaleProbe p(1920, 1080, scale);
    EXPECT_EQ(p.look(100, 500), Look::Source) << scale;
    EXPECT_EQ(p.look(84, 500), Look::Source) << scale;
    EXPECT_EQ(p.look(50, 1080 - 87), Look::Source) << scale;  // a tick row
  }
}

TEST(Scale, GeometryFollowsTheFrameSize) {
  ScaleProbe p(1920, 1080);
  p.look(0, 0);
  p.look(0, 0);
  EXPECT_EQ(p.m.strip_h, 901);
  p.w = 3840;
  p.h = 2160;
  p.look(0, 0);
  EXPECT_EQ(p.m.cached_width, 3840);
  EXPECT_EQ(p.m.sx, 5.2e-4f * 3840.0f);
  EXPECT_EQ(p.m.fy, 0.5f);
  EXPECT_EQ(p.m.left, static_cast<int>(p.m.sx * 84.0f) + 2);
  EXPECT_EQ(p.m.strip_h, static_cast<int>(p.m.sy * 902.0f));
}

TEST(Scale, LabelsInvertTheBitmapInkAtFullHd) {
  ScaleProbe p(1920, 1080);
  const uint8_t* bmp = lmb::scale_data8();
  int ink = 0;
  for (int y = 0; y < 1080; ++y) {
    for (int x = 0; x < 83; ++x) {
      const int row = 1080 - y;
      const bool inked = y >= 3 && y < 1078 && row < 1080 && bmp[row * 84 + x] != 0;
      ink += inked;
      ASSERT_EQ(p.look(x, y), inked ? Look::Inverted : Look::Source) << x << "," << y;
    }
  }
  EXPECT_GT(ink, 1000);
}

TEST(Scale, VeryTallFramesShowNoInkOnTheBottomRows) {
  ScaleProbe p(1920, 4000);
  // y × fy stays below 1 for y = 3: the bitmap row would be 1080, past its end.
  for (int x = 0; x < p.m.left - 2; ++x) ASSERT_EQ(p.look(x, 3), Look::Source) << x;
}

TEST(Scale, HostRowsAreFlipped) {
  Plugin m(15);
  number_the_table(m, 1, 0.0f);
  RenderContext ctx{1920, 1080, &m};
  PF_Pixel in{255, 10, 20, 30}, out{};
  Render8(&ctx, 100, 1079 - 990, &in, &out);  // the strip's top row
  EXPECT_EQ(out.red, 1023 & 255);
  EXPECT_EQ(out.green, 1023 >> 8);
  Render8(&ctx, 100, 1079 - 91, &in, &out);  // its bottom row
  EXPECT_EQ(out.red, 1);
  EXPECT_EQ(out.green, 0);
  Render8(&ctx, 100, 0, &in, &out);  // top of the frame: no scale
  EXPECT_EQ(out.red, 10);
}

TEST(ScaleBitmap, LabelLayout) {
  const uint8_t* bmp = lmb::scale_data8();
  auto at = [&](int row, int col) { return bmp[row * 84 + col] != 0; };
  // Columns holding ink in a row range.
  auto cols_with_ink = [&](int top, int bottom) {
    std::vector<bool> cols(84, false);
    for (int r = top; r <= bottom; ++r)
      for (int c = 0; c < 84; ++c) cols[static_cast<std::size_t>(c)] = cols[static_cast<std::size_t>(c)] || at(r, c);
    return cols;
  };

  std::vector<bool> label_row(1080, false);
  for (int k = 0; k <= 10; ++k) {
    SCOPED_TRACE(k);
    const int top = 80 + 90 * k, bottom = 94 + 90 * k;
    for (int r = top; r <= bottom; ++r) label_row[static_cast<std::size_t>(r)] = true;
    // Ticks: three rows over columns 62..83, the middle one from 61.
    for (int r = 87 + 90 * k; r <= 89 + 90 * k; ++r) {
      const int first = r == 88 + 90 * k ? 61 : 62;
      for (int c = 57; c < 84; ++c) ASSERT_EQ(at(r, c), c >= first) << r << "," << c;
    }
    // Digits: full height, right-aligned so the last digit fills columns 48..56.
    const auto cols = cols_with_ink(top, bottom);
    bool top_ink = false, bottom_ink = false;
    for (int c = 0; c < 57; ++c) top_ink |= at(top, c), bottom_ink |= at(bottom, c);
    EXPECT_TRUE(top_ink && bottom_ink);
    EXPECT_TRUE(cols[48] && cols[56]);
    for (int c = 57; c < 61; ++c) EXPECT_FALSE(cols[static_cast<std::size_t>(c)]) << c;
    const int digits = k == 0 ? 3 : k == 10 ? 1 : 2;
    for (int c = 0; c < 48; ++c) {
      const bool allowed = (digits >= 2 && c >= 36 && c <= 44) || (digits == 3 && c >= 24 && c <= 28);
      if (!allowed) {
        EXPECT_FALSE(cols[static_cast<std::size_t>(c)]) << c;
      }
    }
    if (digits >= 2) {
      EXPECT_TRUE(cols[36] || cols[44]);
    }
    if (digits == 3) {
      EXPECT_TRUE(cols[24] && cols[28]);
    }
  }
  // Nothing outside the label and tick rows.
  for (int r = 0; r < 1080; ++r) {
    if (label_row[static_cast<std::size_t>(r)]) continue;
    for (int c = 0; c < 84; ++c) ASSERT_FALSE(at(r, c)) << r << "," << c;
  }
  // The same bitmap every time.
  EXPECT_EQ(lmb::scale_data8(), bmp);
}

TEST(ScaleBitmap, StopsLabelsSitWhereTheStripShowsTheirStops) {
  // With the stops measure the scale draws the stops labels, and each tick's arrow head (the
  // one column only a tick's middle row reaches) points at the strip row showing its stop.
  ScaleProbe p(1920, 1080);
  p.m.saturation = lmb::kMeasureStops;
  const uint8_t* bmp = lmb::scale_stops_data8();
  ASSERT_NE(bmp, lmb::scale_data8());
  std::vector<int> pointed;
  for (int row = 0; row < 1080; ++row) {
    const int y = 1080 - row;
    for (int x = 0; x < 83; ++x) {
      const bool inked = y >= 3 && y < 1078 && bmp[row * 84 + x] != 0;
      ASSERT_EQ(p.look(x, y), inked ? Look::Inverted : Look::Source) << x << "," << y;
    }
    if (!bmp[row * 84 + 61]) continue;
    int entry = -1;
    ASSERT_EQ(p.look(p.m.left + 5, y, &entry), Look::Strip);
    pointed.push_back(entry);
  }
  ASSERT_EQ(pointed.size(), 13u);
  for (int s = -6; s <= 6; ++s) EXPECT_NEAR(pointed[size_t(6 - s)], (s + 8) * 64, 1) << s << " stops";
  // The card's label is set apart: more ink around its row than around its neighbours'.
  auto ink_near = [&](int s) {
    const int row = 1080 - 90 - int(std::lround(900 * (s + 8.0) / 16.0));
    int ink = 0;
    for (int r = row - 20; r <= row + 20; ++r)
      for (int c = 0; c < 84; ++c) ink += bmp[r * 84 + c];
    return ink;
  };
  EXPECT_GT(ink_near(0), ink_near(1) + 100);
  EXPECT_GT(ink_near(0), ink_near(-1) + 100);
}

TEST(Render, CallbacksAgreeWithTheFloatMappingEverywhere) {
  // The callbacks take shortcuts (per-byte tables, whole-pixel loads and stores, the scale
  // drawn over the fast result); every result must still be what the float mapping
  // gives, truncated, with the scale off and on, and after the measure changes.
  std::mt19937 rng(42);
  std::uniform_int_distribution<int> byte(0, 255), word(0, 32768);
  for (const auto& variant : running_variants()) {
    for (int preset : {0, 10}) {
      const int scale = preset == 10;
      Plugin m(15);
      m.switch_preset(static_cast<unsigned char>(preset));
      auto& p = m.get_params();
      p.fetch<lmb::ParamInt>("scale").value = scale;
      p.fetch<lmb::ParamFloatSlider>("transparency").value = 0.7f;
      RenderContext ctx{1920, 1080, &m};
      for (int measure : {0, 1, 2, 5, 0}) {
        SCOPED_TRACE(testing::Message() << variant.name << " preset " << preset << " measure " << measure);
        p.fetch<lmb::ParamInt>("saturation").value = measure;
        m.rebuild(0);
        for (int i = 0; i < 20000; ++i) {
          // Right of the scale, its labels' inked columns, its outline and its strip; every row.
          const int columns[] = {1500, 40, 52, 84, 100, 1919};
          const int x = columns[i % 6];
          const int y = (i * 7) % 1080;
          PF_Pixel in8{static_cast<A_u_char>(byte(rng)), static_cast<A_u_char>(byte(rng)),
                       static_cast<A_u_char>(byte(rng)), static_cast<A_u_char>(byte(rng))};
          if (i % 7 == 0) in8.green = in8.blue = in8.red;  // greys: saturation 0
          PF_Pixel out8{};
          variant.render8(&ctx, x, y, &in8, &out8);
          float src[4] = {in8.red / 255.0f, in8.green / 255.0f, in8.blue / 255.0f, 1.0f}, dst[4];
          m.render(x, 1079 - y, 1920, 1080, src, dst, true);
          ASSERT_EQ(out8.red, static_cast<int>(dst[0] * 255.0f)) << i;
          ASSERT_EQ(out8.green, static_cast<int>(dst[1] * 255.0f)) << i;
          ASSERT_EQ(out8.blue, static_cast<int>(dst[2] * 255.0f)) << i;
          ASSERT_EQ(out8.alpha, 255);

          PF_Pixel16 in16{static_cast<A_u_short>(word(rng)), static_cast<A_u_short>(word(rng)),
                          static_cast<A_u_short>(word(rng)), static_cast<A_u_short>(word(rng))};
          PF_Pixel16 out16{};
          variant.render16(&ctx, x, y, &in16, &out16);
          const float unit = 1.0f / 32768.0f;
          float src16[4] = {in16.red * unit, in16.green * unit, in16.blue * unit, 1.0f};
          m.render(x, 1079 - y, 1920, 1080, src16, dst, true);
          ASSERT_EQ(out16.red, static_cast<int>(dst[0] * 32768.0f)) << i;
          ASSERT_EQ(out16.green, static_cast<int>(dst[1] * 32768.0f)) << i;
          ASSERT_EQ(out16.blue, static_cast<int>(dst[2] * 32768.0f)) << i;
          ASSERT_EQ(out16.alpha, 32768);
        }
      }
    }
  }
}

TEST(Render, EightBitLuminosityMatchesTheFloatMeasureForEveryColour) {
  // Entry k packs k (red low byte, green high byte): the output names the entry used.
  Plugin m(15);
  number_the_table(m, 0);
  RenderContext ctx{1920, 1080, &m};
  for (const auto& variant : running_variants()) {
    for (int r = 0; r < 256; ++r) {
      for (int g = 0; g < 256; ++g) {
        for (int b = 0; b < 256; ++b) {
          PF_Pixel in{255, static_cast<A_u_char>(r), static_cast<A_u_char>(g), static_cast<A_u_char>(b)}, out{};
          variant.render8(&ctx, 1000, 10, &in, &out);
          const float v = (0.7152f * (g / 255.0f) + 0.2126f * (r / 255.0f)) + 0.0722f * (b / 255.0f);
          const int k = std::min(static_cast<int>(v * 1024.0f), 1023);
          const uint32_t e = m.table[k];
          const int want_red = static_cast<int>(static_cast<float>(e >> 24) * m.inv255 * 255.0f);
          const int want_green = static_cast<int>(static_cast<float>((e >> 16) & 255u) * m.inv255 * 255.0f);
          if (out.red != want_red || out.green != want_green) {
            FAIL() << variant.name << " pixel " << r << " " << g << " " << b << " entry " << k;
          }
        }
      }
    }
  }
}

TEST(Render, EightBitSaturationMatchesTheFloatMeasureForEveryChannelPair) {
  // Both measures depend on the largest and smallest channel only: every pair, with the
  // third channel between them and the roles moved around the three channels.
  for (int measure : {1, 2}) {
    Plugin m(15);
    m.get_params().fetch<lmb::ParamInt>("saturation").value = measure;
    number_the_table(m, 0);
    RenderContext ctx{1920, 1080, &m};
    for (const auto& variant : running_variants()) {
      for (int hi = 0; hi < 256; ++hi) {
        for (int lo = 0; lo <= hi; ++lo) {
          const int mid = (hi + lo) / 2;
          const std::array<int, 3> c = {hi, lo, mid};
          const int turn = (hi + lo) % 3;
          PF_Pixel in{255, static_cast<A_u_char>(c[turn]), static_cast<A_u_char>(c[(turn + 1) % 3]),
                      static_cast<A_u_char>(c[(turn + 2) % 3])};
          PF_Pixel out{};
          variant.render8(&ctx, 1000, 10, &in, &out);
          float src[4] = {in.red / 255.0f, in.green / 255.0f, in.blue / 255.0f, 1.0f}, dst[4];
          m.render(1000, 1069, 1920, 1080, src, dst, true);
          if (out.red != static_cast<int>(dst[0] * 255.0f) || out.green != static_cast<int>(dst[1] * 255.0f)) {
            FAIL() << variant.name << " measure " << measure << " pixel " << int(in.red) << " " << int(in.green) << " "
                   << int(in.blue);
          }
        }
      }
    }
  }
}

namespace {

// A packed RGBA frame (red first) of every byte value in every channel, alpha included, with
// greys and the extremes among them.
std::vector<uint8_t> rgba_frame(int width, int height) {
  std::vector<uint8_t> frame(std::size_t(width) * std::size_t(height) * 4);
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> byte(0, 255);
  for (std::size_t i = 0; i < frame.size(); i += 4) {
    for (int c = 0; c < 4; ++c) frame[i + std::size_t(c)] = static_cast<uint8_t>(byte(rng));
    const std::size_t pixel = i / 4;
    if (pixel % 5 == 0) frame[i + 1] = frame[i + 2] = frame[i];                 // grey
    if (pixel % 11 == 0) frame[i] = frame[i + 1] = frame[i + 2] = pixel % 2 ? 255 : 0;  // white, black
  }
  return frame;
}

// The frame as Render8 maps it pixel by pixel in the host's alpha-first order: the bytes the
// effect renders, and so the lumaband command's.
std::vector<uint8_t> through_render8(Plugin& m, const std::vector<uint8_t>& in, int width, int height) {
  m.update_geometry(width, height);
  RenderContext ctx{width, height, &m};
  std::vector<uint8_t> out(in.size());
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = &in[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4];
      PF_Pixel pixel{p[3], p[0], p[1], p[2]}, mapped{};
      Render8(&ctx, x, y, &pixel, &mapped);
      uint8_t* q = &out[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4];
      q[0] = mapped.red, q[1] = mapped.green, q[2] = mapped.blue, q[3] = mapped.alpha;
    }
  }
  return out;
}

}  // namespace

TEST(RenderRgba, FramesEqualTheCallbacksForEveryVariantSettingAndWidth) {
  // Odd widths leave a tail past the wide variants' blocks; 721 and wider show the scale, 719
  // does not; 1 and 7 are narrower than a block. Every measure, transition style and
  // transparency 0, half and full, with the scale on and off; one thread and several bands,
  // into a separate buffer and in place.
  const struct Case {
    int width, height;
  } sizes[] = {{1, 1}, {7, 3}, {719, 40}, {723, 410}, {1283, 300}};
  const auto variants = running_variants();
  for (const Case& size : sizes) {
    const std::vector<uint8_t> in = rgba_frame(size.width, size.height);
    for (int measure : {0, 1, 2}) {
      for (int style : {0, 1, 2}) {
        for (float transparency : {0.0f, 0.5f, 1.0f}) {
          for (int scale : {1, 0}) {
            Plugin m(15);
            m.switch_preset(5);
            auto& p = m.get_params();
            p.fetch<lmb::ParamInt>("saturation").value = measure;
            p.fetch<lmb::ParamInt>(Plugin::PARAM_SHARP).value = style;
            p.fetch<lmb::ParamFloatSlider>("transparency").value = transparency;
            p.fetch<lmb::ParamInt>("scale").value = scale;
            m.rebuild(0);
            const std::vector<uint8_t> wanted = through_render8(m, in, size.width, size.height);
            for (const auto& variant : variants) {
              SCOPED_TRACE(testing::Message() << variant.name << " " << size.width << "x" << size.height
                                              << " measure " << measure << " style " << style << " transparency "
                                              << transparency << " scale " << scale);
              std::vector<uint8_t> out(in.size(), 0x5A);
              lmb::render_rgba8(m, in.data(), out.data(), size.width, size.height, 1, variant);
              ASSERT_TRUE(out == wanted) << "one thread";
              std::vector<uint8_t> same = in;
              lmb::render_rgba8(m, same.data(), same.data(), size.width, size.height, 3, variant);
              ASSERT_TRUE(same == wanted) << "in place, three threads";
            }
          }
        }
      }
    }
  }
}

TEST(RenderRgba, ANewFrameSizeBringsTheScaleGeometryUpToDate) {
  Plugin m(15);
  number_the_table(m, 1, 0.0f);
  const std::vector<uint8_t> small = rgba_frame(720, 400), large = rgba_frame(1920, 1080);
  for (const auto& [w, h, frame] :
       {std::tuple{720, 400, &small}, std::tuple{1920, 1080, &large}, std::tuple{720, 400, &small}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    std::vector<uint8_t> out(frame->size());
    lmb::render_rgba8(m, frame->data(), out.data(), w, h, 2);
    EXPECT_EQ(m.cached_width, w);
    EXPECT_EQ(m.cached_height, h);
    Plugin fresh(15);
    number_the_table(fresh, 1, 0.0f);
    EXPECT_TRUE(out == through_render8(fresh, *frame, w, h));
  }
}

TEST(RenderRgba, EveryColourMapsAsTheCallbacksMapItInEveryVariant) {
  // All 2^24 colours, one 256 × 256 frame per red value (green down, blue across), without
  // the scale: the packed path's own arithmetic for each measure. The numbered table shows a
  // wrong entry, however near; a preset at half opacity shows a wrong blend.
  const struct Case {
    const char* what;
    bool numbered;
    float transparency;
  } cases[] = {{"numbered table", true, 1.0f}, {"preset ARRI", false, 0.5f}};
  const auto variants = running_variants();
  for (const Case& c : cases) {
    for (int measure : {0, 1, 2}) {
      Plugin m(15);
      m.switch_preset(5);
      m.get_params().fetch<lmb::ParamInt>("saturation").value = measure;
      if (c.numbered) {
        number_the_table(m, 0, c.transparency);
      } else {
        m.get_params().fetch<lmb::ParamFloatSlider>("transparency").value = c.transparency;
        m.get_params().fetch<lmb::ParamInt>("scale").value = 0;
        m.rebuild(0);
      }
      std::vector<uint8_t> in(256 * 256 * 4), out(in.size());
      for (int red = 0; red < 256; ++red) {
        for (std::size_t i = 0; i < 256 * 256; ++i) {
          in[4 * i] = static_cast<uint8_t>(red);
          in[4 * i + 1] = static_cast<uint8_t>(i >> 8);
          in[4 * i + 2] = static_cast<uint8_t>(i & 255);
          in[4 * i + 3] = 255;
        }
        const std::vector<uint8_t> wanted = through_render8(m, in, 256, 256);
        for (const auto& variant : variants) {
          lmb::render_rgba8(m, in.data(), out.data(), 256, 256, 1, variant);
          if (out != wanted) {
            const auto pixel = (std::mismatch(out.begin(), out.end(), wanted.begin()).first - out.begin()) / 4;
            FAIL() << c.what << ", measure " << measure << ", " << variant.name << ": pixel " << red << " "
                   << pixel / 256 << " " << pixel % 256;
          }
        }
      }
    }
  }
}
