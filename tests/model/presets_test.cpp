/*
 * Checks the built-in presets and the model operations that load, copy and resize them. The preset
 * tests read the constant arrays directly, then load each preset into a 15-slot Plugin and compare
 * parameters and colour tables. A recurring method is to snapshot the table, rebuild with an
 * explicit slot count and require the same result. The copy and range-count tests follow edited
 * values and slot positions through copy_from, set_range_count and an export and import, including
 * the positions a model holds back while fewer ranges are in use.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "model/fixed_point.h"
#include "model/plugin.h"
#include "model_fixtures.h"

using lmb::Plugin;
using lmb_test::bytes;
using lmb_test::table_of;

namespace {

// Counts rows from slot 0 up to the first whose flag is not exactly 1, so slots in use must be
// contiguous. The RANGE_SLOTS test comes first to keep the read inside the array when all slots
// are on.
int slots_in_use(int id) {
  int n = 0;
  while (n < lmb::RANGE_SLOTS && lmb::preset_arr[id][n][lmb::ROW_ON_OFF] == 1.0f) ++n;
  return n;
}

using Row = std::array<float, 8>;

// Copies the row into a std::array so that two rows can be compared, and printed on failure, as
// one value.
Row row_of(int id, int slot) {
  Row r;
  for (int f = 0; f < 8; ++f) r[static_cast<std::size_t>(f)] = lmb::preset_arr[id][slot][f];
  return r;
}

}  // namespace

TEST(BuiltInPresets, NamesStylesAndSlotsInUse) {
  const struct {
    const char* name;
    int style;
    int slots;
  } expected[16] = {
      {"R3D", 0, 13},
      {"R3D Legacy (version 2.x)", 2, 13},
      {"Flanders", 2, 13},
      {"SmallHD (50x, 70x)", 2, 11},
      {"SmallHD (DPx)", 2, 10},
      {"ARRI", 1, 10},
      {"Atomos", 1, 11},
      {"Atomos 2", 1, 15},
      {"BlackMagic Video Assist", 0, 11},
      {"Zacuto", 1, 13},
      {"VideoDevices PIX-E4", 0, 11},
      {"VideoDevices PIX-E12", 0, 13},
      {"Skintones", 0, 11},
      {"Highlights", 0, 11},
      {"Shadows", 0, 11},
      {"Saturation", 2, 3},
  };
  for (int id = 0; id < 16; ++id) {
    SCOPED_TRACE(id);
    EXPECT_EQ(std::string(lmb::preset_name[id]), expected[id].name);
    EXPECT_EQ(lmb::preset_sharp[id], expected[id].style);
    const int n = slots_in_use(id);
    EXPECT_EQ(n, expected[id].slots);
    // Positions run from 1 at slot 0 down to 0 at the last slot in use; unused rows are zero.
    EXPECT_EQ(lmb::preset_arr[id][0][lmb::ROW_POS], 1.0f);
    EXPECT_EQ(lmb::preset_arr[id][n - 1][lmb::ROW_POS], 0.0f);
    for (int s = 1; s < n; ++s)
      EXPECT_LT(lmb::preset_arr[id][s][lmb::ROW_POS], lmb::preset_arr[id][s - 1][lmb::ROW_POS]) << s;
    for (int s = n; s < 15; ++s) EXPECT_EQ(row_of(id, s), Row{}) << s;
  }
}

// Spot checks with exact float equality. The first value is the on flag and the last the position:
// preset 7 uses 15 slots, so its slot 14 is on at position 0 and reads 1 followed by seven zeros.
TEST(BuiltInPresets, RowsHoldTheirValues) {
  const struct {
    int id, slot;
    Row row;
  } cases[] = {
      {0, 4, {1, 0.69f, 0.69f, 0.69f, 1, 1, 1, 0.91f}},
      {1, 3, {1, 0.937957f, 0.951354f, 0.052003f, 1, 0, 0, 0.8165f}},
      {2, 0, {1, 0.83f, 0.82f, 0.85f, 1, 1, 0, 1}},
      {5, 2, {1, 0.67f, 0.67f, 0.67f, 1, 0, 1, 0.97f}},
      {7, 14, {1, 0, 0, 0, 0, 0, 0, 0}},
      {10, 2, {1, 0, 0, 0, 0, 0, 0, 0.94f}},
      {14, 9, {1, 0.84f, 0.65f, 0.85f, 1, 0, 0, 0.09f}},
      {15, 2, {1, 0, 1, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(row_of(c.id, c.slot), c.row) << c.id << "/" << c.slot;
}

TEST(SwitchPreset, IdAboveFifteenChangesNothing) {
  Plugin m(15);
  m.switch_preset(4);
  // Mode 9 is neither the 4 stored by the switch nor an id tried below, so a stray write to it
  // cannot pass for the old value.
  m.get_params().fetch<lmb::ParamInt>("mode").value = 9;
  const auto before = m.export_string();
  const auto table = table_of(m);
  m.switch_preset(16);
  m.switch_preset(255);
  EXPECT_EQ(m.export_string(), before);
  EXPECT_EQ(table_of(m), table);
}

// Preset 0 has 13 slots on, yet the switch leaves the range size at 15. Rebuilding with 13 must
// give the same table, which shows that the two slots that are off add nothing to it.
TEST(SwitchPreset, PresetZeroUsesAllSlotsWithTheSameTable) {
  Plugin m(15);
  m.switch_preset(0);
  EXPECT_EQ(m.get_range_size(), 15);
  EXPECT_EQ(m.param_on_off(13).value, 0.0f);
  EXPECT_EQ(m.param_on_off(14).value, 0.0f);
  EXPECT_EQ(m.param_rgb(3).a, 1.0f);  // the row's alpha replaces the initial 0.8
  const auto all = table_of(m);
  m.rebuild(13);
  EXPECT_EQ(table_of(m), all);
}

TEST(SwitchPreset, EveryPresetsTableMatchesItsSlotsInUse) {
  for (int id = 0; id < 16; ++id) {
    Plugin m(15);
    m.switch_preset(static_cast<unsigned char>(id));
    EXPECT_EQ(m.get_params().fetch<lmb::ParamInt>("mode").value, id);
    EXPECT_EQ(m.get_params().fetch<lmb::ParamInt>("param_sharp").value, lmb::preset_sharp[id]);
    const auto all = table_of(m);
    m.rebuild(slots_in_use(id));
    EXPECT_EQ(table_of(m), all) << id;
  }
}

TEST(SwitchPreset, AtomosTwoBottomSlots) {
  Plugin m(15);
  m.switch_preset(7);
  using B = std::array<int, 4>;
  // The lowest slot sits at position 0 and its colour fills entries 0 to 30 unblended; entry 31 is
  // the first to differ.
  for (int k = 0; k <= 30; ++k) EXPECT_EQ(bytes(m.table[k]), (B{96, 0, 149, 255})) << k;
  EXPECT_EQ(bytes(m.table[31]), (B{5, 54, 114, 255}));
  for (int k = 0; k < 1024; ++k) ASSERT_EQ(m.table[k] & 255u, 255u) << k;
}

// The three globals are set before the switch, which must leave them alone and bring the model's
// own fields in line with them. Only slots 0 to 2 belong to preset 15, so the loop expects zeros
// from slot 3 on.
TEST(SwitchPreset, SaturationPresetAndKeptGlobals) {
  Plugin m(15);
  auto& p = m.get_params();
  p.fetch<lmb::ParamFloatSlider>("transparency").value = 0.3f;
  p.fetch<lmb::ParamInt>("scale").value = 0;
  p.fetch<lmb::ParamInt>("saturation").value = 2;
  m.switch_preset(15);
  EXPECT_EQ(p.fetch<lmb::ParamInt>("param_sharp").value, 2);
  EXPECT_EQ(m.param_on_off(2).value, 1.0f);
  for (int i = 3; i < 15; ++i) {
    EXPECT_EQ(m.param_on_off(i).value, 0.0f);
    EXPECT_EQ(m.param_pos(i).value, 0.0f);
    EXPECT_EQ(m.param_rgb(i).g, 0.0f);
    EXPECT_EQ(m.param_rgb(i).a, 0.0f);
  }
  EXPECT_EQ(m.transparency, lmb::transparency_step(0.3f));
  EXPECT_EQ(m.scale, 0);
  EXPECT_EQ(m.saturation, 2);
}

namespace {

// Compares every key of two stores by value; slider bounds are compared separately.
void expect_same_values(Plugin& a, Plugin& b) {
  // Keys and types come from a, and b is asked for the same ones, which suits two models built
  // with the same slot count.
  for (const auto& [key, param] : a.get_params()) {
    SCOPED_TRACE(key);
    switch (param->get_type()) {
      case lmb::ParamType::Bool:
        EXPECT_EQ(a.get_params().fetch<lmb::ParamBool>(key).value, b.get_params().fetch<lmb::ParamBool>(key).value);
        break;
      case lmb::ParamType::Int:
        EXPECT_EQ(a.get_params().fetch<lmb::ParamInt>(key).value, b.get_params().fetch<lmb::ParamInt>(key).value);
        break;
      case lmb::ParamType::Float:
        EXPECT_EQ(a.get_params().fetch<lmb::ParamFloat>(key).value, b.get_params().fetch<lmb::ParamFloat>(key).value);
        break;
      case lmb::ParamType::FloatSlider:
        EXPECT_EQ(a.get_params().fetch<lmb::ParamFloatSlider>(key).value,
                  b.get_params().fetch<lmb::ParamFloatSlider>(key).value);
        break;
      case lmb::ParamType::RGBAFloat: {
        const auto& x = a.get_params().fetch<lmb::ParamRGBAFloat>(key);
        const auto& y = b.get_params().fetch<lmb::ParamRGBAFloat>(key);
        // A colour has four channels instead of one value; arrays compare them together.
        EXPECT_EQ((std::array<float, 4>{x.r, x.g, x.b, x.a}), (std::array<float, 4>{y.r, y.g, y.b, y.a}));
        break;
      }
    }
  }
}

}  // namespace

TEST(CopyFrom, TakesEveryValueButNotTheSliderBounds) {
  Plugin source(15), target(15);
  source.switch_preset(9);
  auto& sp = source.get_params();
  sp.fetch<lmb::ParamFloatSlider>("transparency").value = 0.3f;
  sp.fetch<lmb::ParamFloatSlider>("transparency").min = 0.2f;
  sp.fetch<lmb::ParamInt>("scale").value = 0;
  sp.fetch<lmb::ParamInt>("saturation").value = 1;
  // 20 is no preset id, so the copy has to carry mode as a plain value and not look it up.
  sp.fetch<lmb::ParamInt>("mode").value = 20;
  source.param_pos(3).value = 0.8f;
  source.param_pos(3).max = 0.9f;
  source.param_rgb(12).a = 0.5f;
  source.param_extra(2).value = true;
  // Brings the source's table up to date with the edits above, using preset 9's 13 slots, before
  // the target's table is compared with it.
  source.rebuild(13);

  target.copy_from(source);
  expect_same_values(target, source);
  // The bounds remain the target's own: 0 and not the source's 0.2, and below, 1 and not 0.9.
  EXPECT_EQ(target.get_params().fetch<lmb::ParamFloatSlider>("transparency").min, 0.0f);
  EXPECT_EQ(target.param_pos(3).max, 1.0f);
  EXPECT_EQ(target.get_range_size(), 13);
  EXPECT_EQ(table_of(target), table_of(source));
  EXPECT_EQ(target.transparency, lmb::transparency_step(0.3f));
  EXPECT_EQ(target.scale, 0);
  EXPECT_EQ(target.saturation, 1);
}

// No slot is on, but the range count does not drop below 1.
TEST(CopyFrom, AllSlotsOffRebuildsWithOneRange) {
  Plugin source(15), target(15);
  for (int i = 0; i < 15; ++i) source.param_on_off(i).value = 0.0f;
  target.copy_from(source);
  EXPECT_EQ(target.get_range_size(), 1);
}

namespace {

std::vector<float> positions(Plugin& m, int n) {
  std::vector<float> p;
  for (int i = 0; i < n; ++i) p.push_back(m.param_pos(i).value);
  return p;
}

}  // namespace

// Going from 10 ranges to 4 sets slot 3 to position 0, as the lowest range in use; going back to
// 10 must return its old position. Each case ends on 10, the preset's own count, so all 15
// positions and the table must equal the snapshot.
TEST(SetRangeCount, LoweringAndRaisingGivesTheBoundariesBack) {
  const int arri = 5;
  // The cases are written for a preset with 10 slots, so another count would make their last step
  // meaningless.
  ASSERT_EQ(slots_in_use(arri), 10);
  std::vector<int> every_value;
  for (int n = 9; n >= 2; --n) every_value.push_back(n);
  for (int n = 3; n <= 10; ++n) every_value.push_back(n);
  const struct Case {
    const char* what;
    std::vector<int> counts;
  } cases[] = {
      {"10, 4, 10", {4, 10}},
      {"down to 2 and back through every value", every_value},
      {"down to 1, up to 15, back to 10", {1, 15, 10}},
      {"the same count twice", {4, 4, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Plugin m(15);
    m.switch_preset(arri);
    const std::vector<float> before = positions(m, 15);
    const auto table = table_of(m);
    for (int n : c.counts) {
      m.set_range_count(n);
      EXPECT_EQ(m.param_pos(n - 1).value, 0.0f) << n;  // the lowest range in use starts at 0
    }
    EXPECT_EQ(positions(m, 15), before);
    EXPECT_EQ(table_of(m), table);
  }
}

TEST(SetRangeCount, NoSequenceLeavesARangeBelowTheOneUnderIt) {
  // Counts in any order, with boundaries moved in between as the editor moves them (within
  // their neighbours), and the held positions carried across copies as the editor's
  // openings carry them.
  Plugin m(15);
  m.switch_preset(5);
  // A fixed seed repeats the same sequence in every run, so a failing step can be reproduced.
  unsigned seed = 7;
  // Returns 0 to below - 1, and below must be positive. The unsigned product wraps at 32 bits by
  // definition: seed 7 becomes 3429651764, whose upper half is 52332, and 52332 % 15 = 12, so the
  // first step asks for 13 ranges.
  auto next = [&seed](int below) {
    seed = seed * 1103515245u + 12345u;
    return int((seed >> 16) % unsigned(below));
  };
  for (int step = 0; step < 2000; ++step) {
    const int n = 1 + next(15);
    m.set_range_count(n);
    // With one or two ranges there is no inner boundary, and next(0) would divide by zero. With n
    // = 3 the only choice is s = 1.
    if (n > 2) {
      const int s = 1 + next(n - 2);  // an inner boundary, between its neighbours
      const float lo = m.param_pos(s + 1).value, hi = m.param_pos(s - 1).value;
      // Moves the boundary 0 to 99 hundredths of the way from lo to hi: between 0.2 and 0.6, a
      // draw of 50 gives 0.4. A draw of 0 makes two neighbours equal, which is why the order check
      // below accepts equality.
      m.param_pos(s).value = lo + (hi - lo) * float(next(100)) / 100.0f;
    }
    if (step % 7 == 0) {
      Plugin copy(15);
      copy.copy_from(m);
      m.copy_from(copy);
    }
    SCOPED_TRACE(step);
    ASSERT_EQ(m.param_pos(n - 1).value, 0.0f);
    for (int i = 1; i < n; ++i) ASSERT_LE(m.param_pos(i).value, m.param_pos(i - 1).value) << i;
  }
}

TEST(SetRangeCount, ANewPresetDropsWhatAnEarlierOneHeld) {
  Plugin m(15);
  m.switch_preset(5);  // ARRI, 10 ranges
  m.set_range_count(4);
  m.switch_preset(2);  // Flanders, 13 ranges
  const std::vector<float> flanders = positions(m, 15);
  // 13 is already this preset's count, so nothing may move unless a position held from the earlier
  // preset leaks in.
  m.set_range_count(13);
  EXPECT_EQ(positions(m, 15), flanders);  // ARRI's slot 3 does not come back

  m.switch_preset(5);
  m.set_range_count(4);
  Plugin imported(15);
  // Only the exported string links the two models, unlike copy_from, which also takes the held
  // positions along.
  ASSERT_TRUE(imported.import_string(m.export_string()));
  imported.set_range_count(10);
  EXPECT_EQ(imported.param_pos(3).value, 0.0f);  // a document holds no held positions: 0 stays
}
