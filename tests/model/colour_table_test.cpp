#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "model/fixed_point.h"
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
  EXPECT_EQ(m.transparency, lmb::transparency_step(0.8f));  // nothing changes before the rebuild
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

// The table is filled by walking the points once; it must give what getAt gives for every
// value, bit for bit, whatever the points hold (out of order, equal, infinite, not a number).
TEST(RangeList, AscendingLookupAnswersAsGetAtDoes) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<float> pos;
  };
  const Case cases[] = {
      {"none", {}},
      {"one", {0.5f}},
      {"two", {0.25f, 0.75f}},
      {"ascending", {0.05f, 0.2f, 0.2f, 0.41f, 0.5f, 0.73f, 0.9f, 1.0f}},
      {"out of order", {0.6f, 0.2f, 0.8f, 0.1f}},
      {"falling at the end", {0.0f, 0.9f, 0.95f, 0.1f}},
      {"a band beyond a higher point", {0.6f, 0.7f, 0.1f, 0.2f, 0.9f}},
      {"all equal", {0.5f, 0.5f, 0.5f}},
      {"beyond the unit range", {-0.5f, 0.3f, 1.5f, 2.0f}},
      {"infinite", {-inf, 0.5f, inf}},
      {"not a number", {0.1f, nan, 0.9f}},
      {"tiny steps", {0.0f, 1e-30f, 2e-30f, 1.0f}},
  };
  std::vector<float> xs{-inf, -1.0f, -0.0f};
  for (int k = 0; k < Plugin::TABLE_SIZE; ++k) xs.push_back(float(k) / 1024.0f);
  for (float x : {0.999f, 1.0f, 1.0f, 1.5f, inf, nan, 0.5f}) xs.push_back(x);  // the last ones go back

  for (const Case& c : cases) {
    for (int style : {int(lmb::STYLE_SMOOTH), int(lmb::STYLE_SHARP), int(lmb::STYLE_GRADIENT), 7}) {
      for (int flags = 0; flags < 4; ++flags) {
        SCOPED_TRACE(std::string(c.name) + ", style " + std::to_string(style) + ", flags " + std::to_string(flags));
        lmb::RangeList list;
        list.create(int(c.pos.size()));
        for (int i = 0; i < list.size(); ++i) {
          const float f = float(i);
          // Every other point but the lowest has hard edges, or shows grey, as the flags say.
          list.set(i, c.pos[std::size_t(i)], f / 8, 1 - f / 8, 0.5f, i == 1 ? -1.0f : 0.75f,
                   (flags & 1) && i % 2 == 0 && i > 0, (flags & 2) && i % 2 == 1);
        }
        lmb::RangeList::AscendingLookup lookup(list, style);
        for (float x : xs) {
          const auto want = list.getAt(x, style);
          const auto got = lookup.at(x);
          ASSERT_EQ(got.has_value(), want.has_value()) << "x = " << x;
          if (want) {
            ASSERT_EQ(std::memcmp(got->data(), want->data(), sizeof(lmb::Color)), 0) << "x = " << x;
          }
        }
      }
    }
  }
}

// Tables are reused between rebuilds and models with the same ranges: a table written
// from outside is still refilled, and a new model starts fresh whatever earlier ones did.
TEST(ColourTable, ReusedTablesMatchTheRangesTheyCameFrom) {
  Plugin reference(15);
  const std::vector<uint32_t> fresh(reference.table, reference.table + Plugin::TABLE_SIZE);
  auto table_of = [](const Plugin& m) { return std::vector<uint32_t>(m.table, m.table + Plugin::TABLE_SIZE); };

  Plugin m(15);
  ASSERT_EQ(table_of(m), fresh);
  m.table[5] = 0x12345678u;
  m.rebuild(0);
  EXPECT_EQ(table_of(m), fresh) << "a table written from outside is refilled";

  m.param_pos(3).value = 0.05f;
  m.rebuild(0);
  const std::vector<uint32_t> moved = table_of(m);
  EXPECT_NE(moved, fresh);
  m.get_params().fetch<lmb::ParamFloatSlider>("transparency").value = 0.3f;
  m.rebuild(0);
  EXPECT_EQ(table_of(m), moved) << "a change of transparency leaves the table";
  m.get_params().fetch<lmb::ParamInt>("param_sharp").value = lmb::STYLE_SHARP;
  m.rebuild(0);
  EXPECT_NE(table_of(m), moved) << "a change of style refills it";

  // Not a number in a position: equal to itself, so rebuilt alike.
  m.param_pos(2).value = std::numeric_limits<float>::quiet_NaN();
  m.rebuild(0);
  const std::vector<uint32_t> with_nan = table_of(m);
  m.rebuild(0);
  EXPECT_EQ(table_of(m), with_nan);

  Plugin after(15);
  EXPECT_EQ(table_of(after), fresh);
}
