// Stored records from a damaged disk or another program, and host values past their
// sliders: the model keeps to the ranges of its controls, and every value the effect writes
// into the host parameters afterwards is one the parameter accepts.
#include <climits>
#include <functional>
#include <limits>

#include "adapter_fixture.h"

using lmb::host::EffectHost;
using lmb::host::Frame;

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kHuge = 3e38f;

constexpr std::size_t kTransparency = 4, kMeasure = 8, kStyle = 9, kScale = 10;
constexpr std::size_t kRed = 4, kGreen = 8, kBlue = 12, kAlpha = 16, kPosition = 28;
constexpr std::size_t slot(int i, std::size_t field) { return 12 + 32 * std::size_t(i) + field; }

// Every value of a stored record within the range of its control.
void expect_record_in_range(const std::vector<uint8_t>& bytes) {
  ASSERT_GE(bytes.size(), std::size_t(FLAT_RECORD_SIZE));
  auto unit = [](float v) { return v >= 0.0f && v <= 1.0f; };
  EXPECT_TRUE(unit(f32_at(bytes, kTransparency))) << f32_at(bytes, kTransparency);
  EXPECT_LE(bytes[kMeasure], 2);
  EXPECT_LE(bytes[kStyle], 2);
  EXPECT_LE(bytes[kScale], 1);
  for (int i = 0; i < LMB_RANGE_SLOTS; ++i)
    for (std::size_t field : {kRed, kGreen, kBlue, kAlpha, kPosition})
      EXPECT_TRUE(unit(f32_at(bytes, slot(i, field)))) << "slot " << i << " byte " << field;
}

// Every host parameter holds a value its definition accepts.
void expect_params_accepted(const EffectHost& host) {
  for (int p = 1; p < host.param_count(); ++p) {
    const PF_ParamDef& def = host.param(p);
    SCOPED_TRACE("parameter " + std::to_string(p));
    switch (def.param_type) {
      case PF_Param_FIX_SLIDER:
        EXPECT_GE(def.u.fd.value, def.u.fd.valid_min);
        EXPECT_LE(def.u.fd.value, def.u.fd.valid_max);
        break;
      case PF_Param_POPUP:
        EXPECT_GE(def.u.pd.value, 1);
        EXPECT_LE(def.u.pd.value, def.u.pd.num_choices);
        break;
      case PF_Param_CHECKBOX: EXPECT_TRUE(def.u.bd.value == 0 || def.u.bd.value == 1); break;
      default: break;
    }
  }
}

}  // namespace

TEST_F(AdapterTest, StoredValuesBeyondTheirRangesAreBroughtIntoRangeAtLoad) {
  std::vector<uint8_t> valid;
  {
    auto host = applied_host();
    ASSERT_EQ(host->flattened_copy(&valid), PF_Err_NONE);
  }
  struct Case {
    const char* what;
    std::size_t offset;
    bool byte;  // a one-byte choice rather than a float
    float stored, loaded;
  };
  const Case cases[] = {
      {"transparency +inf", kTransparency, false, kInf, 1.0f},
      {"transparency not a number", kTransparency, false, kNaN, 0.0f},
      {"transparency -huge", kTransparency, false, -kHuge, 0.0f},
      {"red huge", slot(0, kRed), false, kHuge, 1.0f},
      {"green -inf", slot(1, kGreen), false, -kInf, 0.0f},
      {"blue not a number", slot(2, kBlue), false, kNaN, 0.0f},
      {"alpha 1.5", slot(3, kAlpha), false, 1.5f, 1.0f},
      {"alpha of the last slot -huge", slot(14, kAlpha), false, -kHuge, 0.0f},
      {"position +inf", slot(4, kPosition), false, kInf, 1.0f},
      {"position -inf", slot(5, kPosition), false, -kInf, 0.0f},
      {"position not a number", slot(6, kPosition), false, kNaN, 0.0f},
      {"position huge", slot(12, kPosition), false, kHuge, 1.0f},
      {"position just below 0", slot(7, kPosition), false, -0.25f, 0.0f},
      // Choices beyond the last render as the first; they load as what they show.
      {"measure 5", kMeasure, true, 5, 0},
      {"measure 3 (stops) stays", kMeasure, true, 3, 3},
      {"measure 4 (nits) stays", kMeasure, true, 4, 4},
      {"transition style 255", kStyle, true, 255, 0},
      {"scale 2", kScale, true, 2, 0},
      {"transition style 2 stays", kStyle, true, 2, 2},
  };
  auto put = [](std::vector<uint8_t>& bytes, const Case& c, float v) {
    if (c.byte) bytes[c.offset] = uint8_t(v);
    else put_f32(bytes, c.offset, v);
  };
  Frame in = lmb::host::make_test_pattern(16, 8, false), out;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    lmb::host::Project project;
    project.sequence_data = valid;
    put(project.sequence_data, c, c.stored);
    auto host = make_host();
    ASSERT_EQ(host->load_project(project), PF_Err_NONE);
    std::vector<uint8_t> loaded;
    ASSERT_EQ(host->flattened_copy(&loaded), PF_Err_NONE);
    EXPECT_EQ(c.byte ? float(loaded[c.offset]) : f32_at(loaded, c.offset), c.loaded);
    put(loaded, c, c.stored);
    EXPECT_TRUE(loaded == project.sequence_data) << "a value other than the damaged one changed";
    EXPECT_EQ(host->render(in, out), PF_Err_NONE);
  }
  EXPECT_NE(
      log_text().find("Lumaband::unflatten stored instance record: values outside their ranges brought into range: 1"),
      std::string::npos);
}

TEST_F(AdapterTest, EveryParameterChangeAfterAHostileRecordWritesValuesTheParametersAccept) {
  // Every float of every slot damaged, each slot another way.
  std::vector<uint8_t> hostile;
  {
    auto host = applied_host();
    ASSERT_EQ(host->flattened_copy(&hostile), PF_Err_NONE);
  }
  const float damage[] = {kInf, -kInf, kNaN, kHuge, -kHuge, 1.5f, -0.5f};
  put_f32(hostile, kTransparency, kNaN);
  hostile[kMeasure] = hostile[kStyle] = hostile[kScale] = 0xFF;
  for (int i = 0; i < LMB_RANGE_SLOTS; ++i) {
    int k = i;
    for (std::size_t field : {kRed, kGreen, kBlue, kAlpha, kPosition})
      put_f32(hostile, slot(i, field), damage[k++ % 7]);
  }

  struct Change {
    const char* what;
    std::function<PF_Err(EffectHost&)> make;
  };
  const PF_Pixel teal{255, 0, 128, 128};
  const Change changes[] = {
      {"Transparency", [](EffectHost& h) { return h.change_param(LMB_TRANSPARENCY, 0x8000); }},
      {"Lumaband Mode", [](EffectHost& h) { return h.change_param(LMB_MODE, 2); }},
      {"Draw scale", [](EffectHost& h) { return h.change_param(LMB_DRAW_SCALE, 0); }},
      {"Color transitions", [](EffectHost& h) { return h.change_param(LMB_TRANSITIONS, 3); }},
      {"Preset, built in", [](EffectHost& h) { return h.change_param(LMB_PRESET, 6); }},
      // A library entry that does not exist: the model is written back as it stands.
      {"Preset, missing library entry", [](EffectHost& h) { return h.change_param(LMB_PRESET, 40); }},
      {"Section off", [](EffectHost& h) { return h.change_param(lmb_slot_section(6), 0); }},
      {"Section on", [](EffectHost& h) { return h.change_param(lmb_slot_section(14), 1); }},
      {"Sharpness", [](EffectHost& h) { return h.change_param(lmb_slot_sharpness(2), 1); }},
      {"Grayscale", [](EffectHost& h) { return h.change_param(lmb_slot_grayscale(3), 0); }},
      {"Position", [](EffectHost& h) { return h.change_param(lmb_slot_position(4), 0x4000); }},
      {"Color", [&](EffectHost& h) { return h.change_color(lmb_slot_color(1), teal); }},
      {"Save as default...", [](EffectHost& h) { return h.press_button(LMB_SAVE_DEFAULT); }},
      {"Save as LUT (CUBE), cancelled", [](EffectHost& h) { return h.press_button(LMB_SAVE_CUBE); }},
      {"Import Preset..., cancelled", [](EffectHost& h) { return h.press_button(LMB_IMPORT_PRESET); }},
  };
  answer_dialogs(std::nullopt);
  Frame in = lmb::host::make_test_pattern(16, 8, true), out;
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    lmb::host::Project project;
    project.sequence_data = hostile;
    auto host = make_host();
    ASSERT_EQ(host->load_project(project), PF_Err_NONE);
    // The first change writes the loaded model into the parameters; the second reads them back.
    ASSERT_EQ(c.make(*host), PF_Err_NONE);
    expect_params_accepted(*host);
    ASSERT_EQ(host->change_param(LMB_TRANSPARENCY, 0x4000), PF_Err_NONE);
    expect_params_accepted(*host);
    std::vector<uint8_t> stored;
    ASSERT_EQ(host->flattened_copy(&stored), PF_Err_NONE);
    expect_record_in_range(stored);
    EXPECT_EQ(host->render(in, out), PF_Err_NONE);
  }
}

TEST_F(AdapterTest, PositionsPastTheSliderPushOthersOnlyToItsEnds) {
  struct Case {
    const char* what;
    A_long value;
    A_long pushed;  // what the slots it passes get
  };
  const Case cases[] = {
      {"largest value", INT_MAX, 0x10000},
      {"one and a half", 0x18000, 0x10000},
      {"smallest value", INT_MIN, 0},
      {"just below zero", -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto host = applied_host();
    ASSERT_EQ(host->change_param(lmb_slot_position(3), c.value), PF_Err_NONE);
    // The moved boundary itself is held at the slider's end, so a later change that marks
    // it (turning a slot on) cannot hand the host's value on.
    EXPECT_EQ(host->value(lmb_slot_position(3)), c.pushed);
    ASSERT_EQ(host->change_param(lmb_slot_section(6), 1), PF_Err_NONE);
    EXPECT_EQ(host->value(lmb_slot_position(3)), c.pushed);
    // Upward the boundaries of slots 1 and 2 are passed, downward those of slots 4 to 14.
    const bool up = c.value > 0;
    for (int j = 1; j < LMB_RANGE_SLOTS; ++j) {
      if (j == 3) continue;
      SCOPED_TRACE("slot " + std::to_string(j));
      if (up == (j < 3)) EXPECT_EQ(host->value(lmb_slot_position(j)), c.pushed);
      else EXPECT_EQ(host->value(lmb_slot_position(j)), A_long(double(lmb::preset_arr[0][j][lmb::ROW_POS]) * 65536.0));
    }
  }
}
