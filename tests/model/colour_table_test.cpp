#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "model/plugin.h"
#include "model_fixtures.h"

using lmb::Plugin;
using lmb_test::bytes;
using lmb_test::load_points;

namespace {

using Bytes = std::array<int, 4>;

Bytes grey_of_entry(int k) {
  const int v = k * 255 / 1024;  // exact: k/1024 × 255 needs no rounding in float
  return {v, v, v, 255};
}

const std::array<float, 4> RED{1, 0, 0, 1};
const std::array<float, 4> GREEN{0, 1, 0, 1};
const std::array<float, 4> BLUE{0, 0, 1, 1};
const std::array<float, 4> BLACK{0, 0, 0, 1};
const std::array<float, 4> WHITE{1, 1, 1, 1};

}  // namespace

TEST(ColourTable, PresetZeroRangesAndFlatGreyBand) {
  Plugin m(15);
  m.switch_preset(0);
  m.rebuild(13);
  const float expected[] = {0, 0.05f, 0.09f, 0.12f, 0.4f, 0.48f, 0.6f, 0.7f, 0.91f, 0.93f, 0.95f, 0.98f, 1.0f};
  ASSERT_EQ(m.ranges.size(), 13);
  for (int i = 0; i < 13; ++i) EXPECT_EQ(m.ranges[i].pos, expected[i]) << i;

  // Slot 4 (0.91, hard edges and grey) owns the values from 0.7 up to below 0.91.
  for (int k = 717; k <= 931; ++k) EXPECT_EQ(bytes(m.table[k]), grey_of_entry(k)) << k;
  EXPECT_EQ(bytes(m.table[800]), (Bytes{199, 199, 199, 255}));
  EXPECT_NE(bytes(m.table[716]), grey_of_entry(716));
  EXPECT_NE(bytes(m.table[932]), grey_of_entry(932));
}

TEST(ColourTable, SharpGivesFlatBandsBelowEachPosition) {
  Plugin m(15);
  load_points(m, {{0.0f, RED}, {0.5f, GREEN}, {1.0f, BLUE}}, lmb::STYLE_SHARP);
  for (int k = 0; k < 1024; ++k) {
    const Bytes want = k < 512 ? Bytes{0, 255, 0, 255} : Bytes{0, 0, 255, 255};
    ASSERT_EQ(bytes(m.table[k]), want) << k;
  }
}

TEST(ColourTable, GradientAndSmoothBlendBetweenTwoPoints) {
  struct Case {
    int style;
    int entry;
    int grey;
  };
  const Case cases[] = {
      {lmb::STYLE_GRADIENT, 0, 0},    {lmb::STYLE_GRADIENT, 256, 127}, {lmb::STYLE_GRADIENT, 511, 254},
      {lmb::STYLE_GRADIENT, 512, 255}, {lmb::STYLE_GRADIENT, 1023, 255}, {lmb::STYLE_SMOOTH, 128, 26},
      {lmb::STYLE_SMOOTH, 256, 127},  {lmb::STYLE_SMOOTH, 384, 228},   {lmb::STYLE_SMOOTH, 700, 255},
  };
  for (const Case& c : cases) {
    Plugin m(15);
    load_points(m, {{0.0f, BLACK}, {1.0f, WHITE}}, c.style);
    EXPECT_EQ(bytes(m.table[c.entry]), (Bytes{c.grey, c.grey, c.grey, 255}))
        << "style " << c.style << " entry " << c.entry;
  }
}

TEST(ColourTable, SinglePointColoursEveryEntry) {
  for (int style : {lmb::STYLE_SMOOTH, lmb::STYLE_SHARP, lmb::STYLE_GRADIENT}) {
    Plugin m(15);
    load_points(m, {{0.3f, {0.2f, 0.4f, 0.6f, 1.0f}}}, style);
    for (int k = 0; k < 1024; ++k) ASSERT_EQ(bytes(m.table[k]), (Bytes{51, 102, 153, 255})) << k;
  }
}

TEST(ColourTable, TwoPointsLeaveAnUnmatchedZoneBlack) {
  Plugin m(15);
  load_points(m, {{0.6f, RED}, {0.8f, GREEN}}, lmb::STYLE_SMOOTH);
  for (int k = 0; k <= 306; ++k) ASSERT_EQ(bytes(m.table[k]), (Bytes{255, 0, 0, 255})) << k;
  // The blend: red falls and green rises without a step back.
  for (int k = 308; k <= 716; ++k) {
    const Bytes a = bytes(m.table[k - 1]), b = bytes(m.table[k]);
    ASSERT_LE(b[0], a[0]) << k;
    ASSERT_GE(b[1], a[1]) << k;
    ASSERT_EQ(b[3], 255) << k;
  }
  EXPECT_LT(bytes(m.table[400])[0], 255);
  EXPECT_GT(bytes(m.table[400])[1], 0);
  for (int k = 717; k <= 819; ++k) ASSERT_EQ(m.table[k], 0x000000FFu) << k;
  for (int k = 820; k < 1024; ++k) ASSERT_EQ(bytes(m.table[k]), (Bytes{0, 255, 0, 255})) << k;
}

TEST(ColourTable, PackingTruncatesEachComponent) {
  Plugin m(15);
  load_points(m, {{1.0f, {1.0f, 0.999f, 0.5f, 1.0f}}}, lmb::STYLE_SMOOTH);
  EXPECT_EQ(m.table[0], 0xFFFE7FFFu);
}

TEST(ColourTable, NegativeAlphaTintsTheValuesOwnGreyOpaque) {
  Plugin m(15);
  load_points(m, {{1.0f, {0.2f, 0.9f, 0.9f, -1.0f}}}, lmb::STYLE_SMOOTH);
  EXPECT_EQ(bytes(m.table[0]), (Bytes{25, 12, 12, 255}));
  EXPECT_EQ(bytes(m.table[512]), (Bytes{89, 108, 108, 255}));
  for (int k = 0; k < 1024; ++k) ASSERT_EQ(m.table[k] & 255u, 255u) << k;
}

TEST(ColourTable, OutOfRangeComponentsDoNotBreakTheBuild) {
  // Only hand-edited documents carry such values; the build must stay defined.
  Plugin m(15);
  load_points(m, {{1.0f, {1e30f, -1e30f, INFINITY, 1.0f}}}, lmb::STYLE_SMOOTH);
  EXPECT_EQ(m.table[0], 0x000000FFu);
}

TEST(ColourTable, RebuildCachesTheGlobalSettingsAndKeepsTheRangeCount) {
  Plugin m(15);
  auto& p = m.get_params();
  p.fetch<lmb::ParamFloatSlider>("transparency").value = 0.25f;
  p.fetch<lmb::ParamInt>("scale").value = 0;
  p.fetch<lmb::ParamInt>("saturation").value = 2;
  EXPECT_EQ(m.transparency, 0.8f);  // nothing changes before the rebuild
  m.rebuild(4);
  EXPECT_EQ(m.get_range_size(), 4);
  m.rebuild(0);
  EXPECT_EQ(m.get_range_size(), 4);
  EXPECT_EQ(m.transparency, 0.25f);
  EXPECT_EQ(m.scale, 0);
  EXPECT_EQ(m.saturation, 2);
}

TEST(RangeList, EasingCurveAndLookupEdges) {
  EXPECT_EQ(lmb::RangeList::mix_func(0.0f), 0.0f);
  EXPECT_EQ(lmb::RangeList::mix_func(0.5f), 0.5f);
  EXPECT_EQ(lmb::RangeList::mix_func(1.0f), 1.0f);

  lmb::RangeList list;
  EXPECT_FALSE(list.getAt(0.5f, lmb::STYLE_SMOOTH).has_value());
  list.create(2);
  list.set(0, 0.25f, 1, 0, 0, 1, false, false);
  list.set(1, 1.0f, 0, 0, 1, 1, true, true);
  list.set(2, 0.5f, 0, 1, 0, 1, false, false);  // outside the list: ignored
  list.set(-1, 0.5f, 0, 1, 0, 1, false, false);
  ASSERT_EQ(list.size(), 2);
  EXPECT_EQ(list[0].pos, 0.25f);
  // The top band has hard edges and grey: it shows the grey of the value.
  const auto c = list.getAt(0.5f, lmb::STYLE_GRADIENT);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(*c, (lmb::Color{0.5f, 0.5f, 0.5f, 1.0f}));
  // Below half of the lowest position: the lowest colour.
  EXPECT_EQ(*list.getAt(0.1f, lmb::STYLE_SMOOTH), (lmb::Color{1, 0, 0, 1}));
}
