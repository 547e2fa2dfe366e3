// Parameter UI state and what user changes of the parameters do.
#include "adapter_fixture.h"
#include "host/suites.h"

using lmb::host::EffectHost;
using lmb::host::Frame;

namespace {

// Converts to the 16.16 format of the position parameters, cutting off the rest: 0.85 * 65536 is
// 55705.6 and gives 55705. Expected values go through the same function, so they can be compared
// exactly.
constexpr A_long fixed(double v) { return A_long(v * 65536.0); }

bool has_flag(const std::vector<int>& changed, int position) {
  return std::find(changed.begin(), changed.end(), position) != changed.end();
}

bool rerender_requested(const EffectHost& host) {
  return (host.out_data().out_flags & PF_OutFlag_FORCE_RERENDER) != 0;
}

// Collects the parameter values for before-and-after comparisons. Counting starts at 1 because
// parameter 0 is the input layer, so parameter p ends up at index p - 1. A colour is packed into
// one number, alpha in the top byte: alpha 255, red 51, green 102, blue 0 becomes 0xFF336600.
std::vector<A_long> all_values(const EffectHost& host) {
  std::vector<A_long> values;
  for (int p = 1; p < host.param_count(); ++p) {
    if (host.param(p).param_type == PF_Param_COLOR) {
      const PF_Pixel c = host.color(p);
      values.push_back(A_long(c.alpha) << 24 | A_long(c.red) << 16 | A_long(c.green) << 8 | c.blue);
    } else {
      values.push_back(host.value(p));
    }
  }
  return values;
}

// The model's ranges match row set `rows` up to `units` steps of the parameters' precision.
void expect_ranges(lmb::Plugin& model, const float (*rows)[lmb::PRESET_ROW_SIZE], int units = 1) {
  // Colours pass through 8-bit parameters and positions through 16.16 ones, so a value may be off
  // by up to one step: about 0.0039 for a colour and 0.000015 for a position.
  const double color_step = units / 255.0, position_step = units / 65536.0;
  for (int i = 0; i < LMB_RANGE_SLOTS; ++i) {
    SCOPED_TRACE("slot " + std::to_string(i));
    const float* row = rows[i];
    const auto& rgb = model.param_rgb(i);
    EXPECT_EQ(model.param_on_off(i).value, row[lmb::ROW_ON_OFF] == 1.0f ? 1.0f : 0.0f);
    EXPECT_EQ(model.param_extra(i).value, row[lmb::ROW_EXTRA] != 0.0f);
    EXPECT_EQ(model.param_gs(i).value, row[lmb::ROW_GS] != 0.0f);
    EXPECT_NEAR(rgb.r, row[lmb::ROW_RED], color_step);
    EXPECT_NEAR(rgb.g, row[lmb::ROW_GREEN], color_step);
    EXPECT_NEAR(rgb.b, row[lmb::ROW_BLUE], color_step);
    EXPECT_NEAR(rgb.a, row[lmb::ROW_ALPHA], color_step);
    EXPECT_NEAR(model.param_pos(i).value, row[lmb::ROW_POS], position_step);
  }
}

}  // namespace

// ---- UI state ----

TEST_F(AdapterTest, PositionControlsAreEnabledForTheSlotsInUse) {
  auto host = applied_host();
  // Turning a slot off also turns off those after it, which is why one change is enough to leave
  // exactly five slots on.
  ASSERT_EQ(host->change_param(lmb_slot_section(5), 0), PF_Err_NONE);  // slots 0 to 4 stay on
  const auto values = all_values(*host);
  // Forgets the updates recorded so far, so that the count below belongs to the one command under
  // test.
  host->clear_ui_updates();
  ASSERT_EQ(host->update_params_ui(), PF_Err_NONE);

  const auto& updates = host->ui_updates();
  ASSERT_EQ(updates.size(), 15u);
  for (int i = 0; i < LMB_RANGE_SLOTS; ++i) {
    SCOPED_TRACE("slot " + std::to_string(i));
    EXPECT_EQ(updates[std::size_t(i)].index, lmb_slot_position(i));
    const PF_ParamUIFlags flags = updates[std::size_t(i)].def.ui_flags;
    // Slot 0 is on but its position stays disabled; only slots 1 to 4 may be moved. The other ten
    // are disabled because they are off.
    EXPECT_EQ((flags & PF_PUI_DISABLED) == 0, i >= 1 && i <= 4);
    EXPECT_EQ(flags & (PF_PUI_INVISIBLE | PF_PUI_NO_ECW_UI), PF_PUI_INVISIBLE | PF_PUI_NO_ECW_UI);
    EXPECT_EQ(host->param(lmb_slot_position(i)).ui_flags, flags);
  }
  EXPECT_EQ(host->out_data().out_flags, PF_OutFlag_REFRESH_UI | PF_OutFlag_FORCE_RERENDER);
  // The command may change how parameters are shown, not what they hold.
  EXPECT_EQ(all_values(*host), values);
  EXPECT_EQ(host->param(lmb_slot_section(0)).ui_flags, 0x208);  // the host's own definition
}

TEST_F(AdapterTest, FailingUiUpdateEndsTheUpdates) {
  auto host = applied_host();
  // The 2 is the number of updates that still succeed before the error is returned.
  host->fail_update_param_ui(2, PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_EQ(host->update_params_ui(), PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_EQ(host->ui_updates().size(), 2u);  // the third call failed, no fourth followed
  // The flags are expected even though the command failed part of the way through.
  EXPECT_EQ(host->out_data().out_flags, PF_OutFlag_REFRESH_UI | PF_OutFlag_FORCE_RERENDER);
}

TEST_F(AdapterTest, UiUpdateWithoutParametersIsRefused) {
  auto host = applied_host();
  // The command is sent by hand with its own in and out records. Suites and sequence data are
  // filled in as usual, so the null parameter array is what the call must be refused for.
  PF_InData in{};
  in.pica_basicP = lmb::host::basic_suite();
  in.sequence_data = host->sequence_handle();
  PF_OutData out{};
  out.sequence_data = host->sequence_handle();
  EXPECT_EQ(EntryPointFunc(PF_Cmd_UPDATE_PARAMS_UI, &in, &out, nullptr, nullptr, nullptr), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_TRUE(host->ui_updates().empty());
}

// ---- value transfer ----

TEST_F(AdapterTest, GlobalSettingsReachTheModel) {
  auto host = applied_host();
  lmb::Plugin& model = model_of(*host);
  auto& params = model.get_params();

  // 0x8000 is 32768, and 32768 / 65536 gives the 0.5 expected in the model.
  ASSERT_EQ(host->change_param(LMB_TRANSPARENCY, 0x8000), PF_Err_NONE);
  EXPECT_EQ(model.transparency, 0.5f);
  EXPECT_TRUE(rerender_requested(*host));

  // Popup choices count from 1 and the model's values from 0, so choice 3 must arrive as 2; the
  // transitions popup below follows the same rule. The draw scale is a plain 0 or 1 and arrives
  // unchanged.
  ASSERT_EQ(host->change_param(LMB_MODE, 3), PF_Err_NONE);
  EXPECT_EQ(model.saturation, 2);
  ASSERT_EQ(host->change_param(LMB_DRAW_SCALE, 0), PF_Err_NONE);
  EXPECT_EQ(model.scale, 0);
  ASSERT_EQ(host->change_param(LMB_DRAW_SCALE, 1), PF_Err_NONE);
  EXPECT_EQ(model.scale, 1);
  ASSERT_EQ(host->change_param(LMB_TRANSITIONS, 3), PF_Err_NONE);
  EXPECT_EQ(params.fetch<lmb::ParamInt>(lmb::Plugin::PARAM_SHARP).value, 2);
  EXPECT_TRUE(rerender_requested(*host));

  ASSERT_EQ(host->change_param(lmb_slot_sharpness(2), 1), PF_Err_NONE);
  EXPECT_TRUE(model.param_extra(2).value);
  ASSERT_EQ(host->change_param(lmb_slot_grayscale(3), 1), PF_Err_NONE);
  EXPECT_TRUE(model.param_gs(3).value);

  // The pixel's fields run alpha, red, green, blue, so 102 is the green value and 0 the blue one.
  // Mixing up the order would show in the two checks below.
  ASSERT_EQ(host->change_color(lmb_slot_color(1), PF_Pixel{255, 51, 102, 0}), PF_Err_NONE);
  EXPECT_EQ(model.param_rgb(1).g, 102.0f / 255.0f);
  EXPECT_EQ(model.param_rgb(1).b, 0.0f);
  EXPECT_TRUE(rerender_requested(*host));
}

// Positions have to fall, or stay equal, from slot to slot. A boundary that is moved past its
// neighbours takes them along to its own value, and the first neighbour still in order stops the
// push.
TEST_F(AdapterTest, MovedPositionPushesTheBoundariesItPasses) {
  struct Case {
    int slot;
    double to;
    std::array<double, 6> expected;  // slots 0 to 5 afterwards
  };
  // Raising slot 4 from 0.6 to 0.85 lifts slots 3 and 2 (0.7 and 0.8) and stops at slot 1 with
  // 0.9. Lowering slot 1 from 0.9 to 0.65 takes slots 2 and 3 down and stops at slot 4 with 0.6.
  const Case cases[] = {
      {4, 0.85, {1.0, 0.9, 0.85, 0.85, 0.85, 0.5}},
      {1, 0.65, {1.0, 0.65, 0.65, 0.65, 0.6, 0.5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("slot " + std::to_string(c.slot));
    auto host = applied_host();
    const double start[6] = {1.0, 0.9, 0.8, 0.7, 0.6, 0.5};
    for (int i = 0; i < 6; ++i) host->set_value(lmb_slot_position(i), fixed(start[i]));
    ASSERT_EQ(host->change_param(lmb_slot_position(c.slot), fixed(c.to)), PF_Err_NONE);
    // Exact equality works because a pushed slot receives the same fixed-point number as the moved
    // one: in the first case slots 2, 3 and 4 all hold 55705.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(host->value(lmb_slot_position(i)), fixed(c.expected[std::size_t(i)])) << i;
    EXPECT_FALSE(has_flag(host->changed(), lmb_slot_position(0)));
    EXPECT_TRUE(rerender_requested(*host));
    EXPECT_EQ(model_of(*host).param_pos(c.slot).value, float(double(fixed(c.to)) / 65536.0));
  }
}

// Checks the ordering rule itself instead of exact results, with all slots on and moves that reach
// the first or last slot or follow one another.
TEST_F(AdapterTest, NoPositionChangeLeavesARangeBelowTheNextOne) {
  struct Case {
    const char* what;
    int slot;
    double to;
  };
  const Case cases[] = {
      {"a late slot lowered past the ones after it", 11, 0.05},
      {"the last slot raised past all others", 14, 0.97},
      {"slot 1 raised above slot 0", 1, 0.99},
      {"slot 2 lowered to the next two, then slot 3 lowered", 2, 0.71},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto host = applied_host();
    // Every slot in use, 6 % apart from 0.98 down.
    for (int i = 0; i < LMB_RANGE_SLOTS; ++i) {
      host->set_value(lmb_slot_section(i), 1);
      // The last slot, 14, starts at 0.98 - 0.84 = 0.14. Slot 11 therefore drops from 0.32 to
      // below slots 12 to 14, and slot 14 at 0.97 passes every slot but slot 0.
      host->set_value(lmb_slot_position(i), fixed(0.98 - 0.06 * i));
    }
    ASSERT_EQ(host->change_param(lmb_slot_position(c.slot), fixed(c.to)), PF_Err_NONE);
    // The moved slot keeps the value asked for, so its neighbours have to give way. With slot 1 at
    // 0.99, slot 0 must rise from 0.98.
    EXPECT_EQ(host->value(lmb_slot_position(c.slot)), fixed(c.to));
    // Slot 2 at 0.71 first pulls slots 3 and 4 (0.80 and 0.74) down to its own value. Lowering
    // slot 3 to 0.70 then leaves slot 4 above it unless it is pushed a second time.
    if (c.slot == 2) {
      ASSERT_EQ(host->value(lmb_slot_position(4)), fixed(c.to));
      ASSERT_EQ(host->change_param(lmb_slot_position(3), fixed(0.70)), PF_Err_NONE);
    }
    lmb::Plugin& model = model_of(*host);
    for (int i = 1; i < LMB_RANGE_SLOTS; ++i) {
      // Equal neighbours are allowed, since pushed slots share one value. Parameters and model are
      // both checked because either could fall out of order alone.
      EXPECT_LE(host->value(lmb_slot_position(i)), host->value(lmb_slot_position(i - 1))) << i;
      EXPECT_LE(model.param_pos(i).value, model.param_pos(i - 1).value) << i;
    }
  }
}

// The slots in use must run from slot 0 without a gap. Switching one on therefore switches on
// those before it, and switching one off switches off those after it.
TEST_F(AdapterTest, SectionsStayContiguous) {
  {
    SCOPED_TRACE("turning slot 6 on while slots 0 to 2 are on");
    auto host = applied_host();
    // Clears slot 3 and everything after it, so that turning slot 6 on has the gap of slots 3 to 5
    // to fill.
    ASSERT_EQ(host->change_param(lmb_slot_section(3), 0), PF_Err_NONE);
    ASSERT_EQ(host->change_param(lmb_slot_section(6), 1), PF_Err_NONE);
    for (int i = 0; i < LMB_RANGE_SLOTS; ++i) EXPECT_EQ(host->value(lmb_slot_section(i)), i <= 6 ? 1 : 0) << i;
    // Slots 1 and 2 were already on, yet their colours and positions must be reported as changed
    // too, along with those of the newly filled slots.
    for (int j = 1; j <= 5; ++j) {
      EXPECT_TRUE(has_flag(host->changed(), lmb_slot_color(j)));
      EXPECT_TRUE(has_flag(host->changed(), lmb_slot_position(j)));
    }
    EXPECT_EQ(model_of(*host).get_range_size(), 7);
    EXPECT_TRUE(rerender_requested(*host));
  }
  {
    SCOPED_TRACE("turning slot 4 off");
    auto host = applied_host();
    ASSERT_EQ(host->change_param(lmb_slot_section(4), 0), PF_Err_NONE);
    for (int i = 0; i < LMB_RANGE_SLOTS; ++i) EXPECT_EQ(host->value(lmb_slot_section(i)), i <= 3 ? 1 : 0) << i;
    EXPECT_EQ(model_of(*host).get_range_size(), 4);
    for (int i = 0; i < LMB_RANGE_SLOTS; ++i) EXPECT_EQ(model_of(*host).param_on_off(i).value, i <= 3 ? 1.0f : 0.0f);
  }
  {
    SCOPED_TRACE("turning slot 0 off");
    auto host = applied_host();
    const int ranges = model_of(*host).get_range_size();
    // With slot 0 off no range would be left. The switches all go to 0, but the model keeps its
    // former number of ranges and no new frame is requested.
    ASSERT_EQ(host->change_param(lmb_slot_section(0), 0), PF_Err_NONE);
    for (int i = 0; i < LMB_RANGE_SLOTS; ++i) EXPECT_EQ(host->value(lmb_slot_section(i)), 0) << i;
    EXPECT_EQ(model_of(*host).get_range_size(), ranges);
    EXPECT_FALSE(rerender_requested(*host));
  }
}

// Popup entry 6 is built-in preset 5, as entries count from 1. The parameters are compared with
// the table after the same cut to 8 or 16.16 bits, and the model within one step of it.
TEST_F(AdapterTest, BuiltInPresetFromThePopup) {
  auto host = applied_host();
  ASSERT_EQ(host->change_param(LMB_PRESET, 6), PF_Err_NONE);  // ARRI
  for (int i = 0; i < LMB_RANGE_SLOTS; ++i) {
    SCOPED_TRACE("slot " + std::to_string(i));
    const float* row = lmb::preset_arr[5][i];
    const PF_Pixel c = host->color(lmb_slot_color(i));
    EXPECT_EQ(host->value(lmb_slot_section(i)), row[lmb::ROW_ON_OFF] == 1.0f ? 1 : 0);
    EXPECT_EQ(host->value(lmb_slot_sharpness(i)), row[lmb::ROW_EXTRA] == 1.0f ? 1 : 0);
    EXPECT_EQ(host->value(lmb_slot_grayscale(i)), row[lmb::ROW_GS] == 1.0f ? 1 : 0);
    EXPECT_EQ(host->value(lmb_slot_position(i)), A_long(row[lmb::ROW_POS] * 65536.0f));
    EXPECT_EQ(c.red, int(row[lmb::ROW_RED] * 255.0f));
    EXPECT_EQ(c.alpha, int(row[lmb::ROW_ALPHA] * 255.0f));
    // Relies on the five parameters of a slot being numbered in a row, starting with its section
    // switch.
    for (int k = 0; k < 5; ++k) EXPECT_TRUE(has_flag(host->changed(), lmb_slot_section(i) + k));
  }
  EXPECT_EQ(host->value(LMB_TRANSITIONS), lmb::preset_sharp[5] + 1);
  // Pins the number itself, so that a changed entry in preset_sharp is noticed; the line above
  // would simply follow it.
  EXPECT_EQ(host->value(LMB_TRANSITIONS), 2);
  lmb::Plugin& model = model_of(*host);
  EXPECT_EQ(model.get_params().fetch<lmb::ParamInt>(lmb::Plugin::PARAM_MODE).value, 5);
  expect_ranges(model, lmb::preset_arr[5]);
  EXPECT_TRUE(rerender_requested(*host));
}

TEST_F(AdapterTest, LibraryPresetFromThePopup) {
  // Makes three library files from built-in 7 onwards, so library preset 1 holds built-in 8. The
  // popup lists the 16 built-in presets first: entry 18 is number 17, and 17 - 16 gives library
  // index 1.
  add_library_presets(3, 7);
  auto host = applied_host();
  ASSERT_EQ(host->change_param(LMB_PRESET, 18), PF_Err_NONE);  // library preset 1: built-in 8
  expect_ranges(model_of(*host), lmb::preset_arr[8]);
  for (int i = 0; i < LMB_RANGE_SLOTS; ++i)
    EXPECT_EQ(host->value(lmb_slot_position(i)), A_long(lmb::preset_arr[8][i][lmb::ROW_POS] * 65536.0f)) << i;
  EXPECT_EQ(host->value(LMB_TRANSITIONS), lmb::preset_sharp[8] + 1);

  // A library entry that is not there: the model stays, the parameters show it again.
  const auto table = table_of(model_of(*host));
  // Entry 40 would be library index 23 (40 - 1 - 16), far beyond the three files made above.
  ASSERT_EQ(host->change_param(LMB_PRESET, 40), PF_Err_NONE);
  EXPECT_EQ(table_of(model_of(*host)), table);
  expect_ranges(model_of(*host), lmb::preset_arr[8]);
}

// ---- buttons ----

TEST_F(AdapterTest, LutButtonsWriteTheChosenFiles) {
  auto host = applied_host();
  const std::string base = (fs::path(product) / "look").string();
  // The dialog's answer has no extension, so the files read back below show that each button adds
  // its own.
  answer_dialogs(base);
  ASSERT_EQ(host->press_button(LMB_SAVE_CUBE), PF_Err_NONE);
  ASSERT_EQ(host->press_button(LMB_SAVE_VLT), PF_Err_NONE);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].kind, kova::core::file_dialogs::DialogKind::Save);
  EXPECT_EQ(requests[0].extensions, std::vector<std::string>{"cube"});
  EXPECT_EQ(requests[0].default_folder, "");
  EXPECT_EQ(requests[1].extensions, std::vector<std::string>{"vlt"});

  const std::string cube = read_file(base + ".cube");
  const std::string vlt = read_file(base + ".vlt");
  EXPECT_NE(cube.find("LUT_3D_SIZE 64\n"), std::string::npos);
  // One line for each lattice point plus five others: 64 * 64 * 64 is 262144, so 262149 line ends.
  // The smaller table has 4913 points and four other lines, 4917 in all.
  EXPECT_EQ(std::count(cube.begin(), cube.end(), '\n'), 5 + 64 * 64 * 64);
  EXPECT_NE(vlt.find("LUT_3D_SIZE 17\n"), std::string::npos);
  EXPECT_EQ(std::count(vlt.begin(), vlt.end(), '\n'), 4 + 17 * 17 * 17);
  // A button changes no value and asks for no re-render.
  EXPECT_FALSE(rerender_requested(*host));
  EXPECT_TRUE(host->changed().empty());
}

TEST_F(AdapterTest, CancelledDialogsDoNothing) {
  auto host = applied_host();
  const auto values = all_values(*host);
  const auto table = table_of(model_of(*host));
  answer_dialogs(std::nullopt);
  for (int button : {LMB_SAVE_CUBE, LMB_SAVE_VLT, LMB_IMPORT_PRESET, LMB_EXPORT_PRESET}) {
    SCOPED_TRACE(button);
    ASSERT_EQ(host->press_button(button), PF_Err_NONE);
    EXPECT_TRUE(host->changed().empty());
    EXPECT_FALSE(rerender_requested(*host));
  }
  // Four requests prove that every button did open its dialog, so the unchanged state comes from
  // cancelling and not from a button that did nothing.
  EXPECT_EQ(requests.size(), 4u);
  EXPECT_EQ(all_values(*host), values);
  EXPECT_EQ(table_of(model_of(*host)), table);
}

TEST_F(AdapterTest, ExportThenImportPreset) {
  auto source = applied_host();
  ASSERT_EQ(source->change_param(LMB_PRESET, 10), PF_Err_NONE);
  ASSERT_EQ(source->change_param(LMB_TRANSPARENCY, 0x6000), PF_Err_NONE);
  const std::string path = (fs::path(product) / "mine").string();
  answer_dialogs(path);
  ASSERT_EQ(source->press_button(LMB_EXPORT_PRESET), PF_Err_NONE);
  EXPECT_EQ(requests.back().extensions, std::vector<std::string>{"lmb"});
  ASSERT_EQ(read_file(path + ".lmb"), model_of(*source).export_string());

  // A second host starts from its own defaults, so the ranges checked below can only have come
  // from the file.
  auto target = applied_host();
  answer_dialogs(path + ".lmb");
  ASSERT_EQ(target->press_button(LMB_IMPORT_PRESET), PF_Err_NONE);
  EXPECT_EQ(requests.back().kind, kova::core::file_dialogs::DialogKind::Open);
  EXPECT_EQ(requests.back().extensions, std::vector<std::string>{"lmb"});
  // The source held the preset at the parameters' precision; the file keeps six decimals.
  expect_ranges(model_of(*target), lmb::preset_arr[9], 2);
  for (int i = 0; i < LMB_RANGE_SLOTS; ++i)
    EXPECT_EQ(target->value(lmb_slot_section(i)), lmb::preset_arr[9][i][lmb::ROW_ON_OFF] == 1.0f ? 1 : 0) << i;
  EXPECT_EQ(target->value(LMB_TRANSITIONS), lmb::preset_sharp[9] + 1);
  EXPECT_TRUE(rerender_requested(*target));

  // A file that cannot be read leaves the model as it was.
  const auto table = table_of(model_of(*target));
  // The dialog is answered this time, but with a path at which no file was written.
  answer_dialogs((fs::path(product) / "missing.lmb").string());
  ASSERT_EQ(target->press_button(LMB_IMPORT_PRESET), PF_Err_NONE);
  EXPECT_EQ(table_of(model_of(*target)), table);
}

// Saving the default must change one field of the settings file and keep the rest. The window
// width and remote address are first set to something other than their defaults, so that a record
// written from scratch would be noticed.
TEST_F(AdapterTest, SaveAsDefaultStoresThePresetPopupChoice) {
  lmb::OfxConfig cfg;
  cfg.preset_window_w = 900;
  cfg.remote_ip = "10.1.2.3";
  lmb::ConfigUtils::save_lumaband_ofx_config(cfg);
  add_library_presets(2);
  auto host = applied_host();
  const auto values = all_values(*host);
  // Puts the choice into the popup without applying the preset. Entry 18 is stored as 17, since
  // the file counts presets from 0.
  host->set_value(LMB_PRESET, 18);
  ASSERT_EQ(host->press_button(LMB_SAVE_DEFAULT), PF_Err_NONE);
  const lmb::OfxConfig saved = lmb::ConfigUtils::read_lumaband_ofx_config();
  EXPECT_EQ(saved.default_preset, 17);
  EXPECT_EQ(saved.preset_window_w, 900);
  EXPECT_EQ(saved.remote_ip, "10.1.2.3");
  EXPECT_FALSE(rerender_requested(*host));
  EXPECT_TRUE(host->changed().empty());
  // Undoes the test's own popup edit, at index LMB_PRESET - 1 because all_values starts with
  // parameter 1. The comparison then shows that the button altered nothing else.
  host->set_value(LMB_PRESET, values[LMB_PRESET - 1]);
  EXPECT_EQ(all_values(*host), values);
}

TEST_F(AdapterTest, OpenEditorButtonEndsWithTheCommonSteps) {
  auto host = applied_host();
  const auto values = all_values(*host);
  ASSERT_EQ(host->press_button(LMB_EDIT_PRESET), PF_Err_NONE);
  EXPECT_EQ(all_values(*host), values);
  // Every parameter checked out from the host has to be checked in again by the end of the
  // command.
  EXPECT_EQ(host->open_checkouts(), 0);
}

// ---- start preset and the range-slot parameters ----

TEST_F(AdapterTest, FirstChangeKeepsTheStartPresetsRanges) {
  // One change to a parameter outside the range slots. It comes while those slots still show other
  // ranges than the model holds, so copying them all into the model would overwrite the start
  // preset.
  struct Change {
    const char* what;
    int position;
    A_long value;
  };
  const Change changes[] = {
      {"Transparency", LMB_TRANSPARENCY, 0x8000},
      {"measure", LMB_MODE, 2},
      {"Draw scale", LMB_DRAW_SCALE, 0},
      {"Color transitions", LMB_TRANSITIONS, 3},
  };
  set_default_preset(5);  // ARRI, while the range-slot parameters start as R3D
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    auto host = applied_host();
    ASSERT_EQ(host->change_param(c.position, c.value), PF_Err_NONE);
    expect_ranges(model_of(*host), lmb::preset_arr[5]);
    // Bringing the parameters in step must not undo the very change that set it off.
    EXPECT_EQ(host->value(c.position), c.value);
    for (int i = 0; i < LMB_RANGE_SLOTS; ++i)
      EXPECT_EQ(host->value(lmb_slot_section(i)), lmb::preset_arr[5][i][lmb::ROW_ON_OFF] == 1.0f ? 1 : 0);
    // Left out for the transitions popup, where the user's new choice wins over the preset's.
    if (c.position != LMB_TRANSITIONS) {
      EXPECT_EQ(host->value(LMB_TRANSITIONS), lmb::preset_sharp[5] + 1);
    }
    // Only the first change brings the parameters in step; later ones leave the rest alone.
    ASSERT_EQ(host->change_param(LMB_TRANSPARENCY, 0x1000), PF_Err_NONE);
    // The list covers the last command only, so an empty one means the range slots were not
    // written a second time.
    EXPECT_EQ(host->changed().size(), 0u);
    expect_ranges(model_of(*host), lmb::preset_arr[5]);
  }
}

TEST_F(AdapterTest, FirstChangeAfterLoadingKeepsTheStoredRanges) {
  add_library_presets(1, 12);
  set_default_preset(16);  // library preset 0: built-in 12
  lmb::host::Project project;
  {
    auto host = applied_host();
    ASSERT_EQ(host->save_project(&project), PF_Err_NONE);
  }
  // Changes the default before loading, so that built-in 12 can only come from the stored project
  // and not from the start preset.
  set_default_preset(0);
  auto host = make_host();
  ASSERT_EQ(host->load_project(project), PF_Err_NONE);
  ASSERT_EQ(host->change_param(LMB_TRANSPARENCY, 0x8000), PF_Err_NONE);
  expect_ranges(model_of(*host), lmb::preset_arr[12]);
}

// Here the first change hits a range slot itself. The new grayscale switch must survive while the
// neighbouring slot still takes its position from the start preset.
TEST_F(AdapterTest, FirstChangeOfARangeParameterKeepsTheNewValue) {
  set_default_preset(5);
  auto host = applied_host();
  ASSERT_EQ(host->change_param(lmb_slot_grayscale(0), 1), PF_Err_NONE);
  EXPECT_EQ(host->value(lmb_slot_grayscale(0)), 1);
  EXPECT_TRUE(model_of(*host).param_gs(0).value);
  EXPECT_NEAR(model_of(*host).param_pos(1).value, lmb::preset_arr[5][1][lmb::ROW_POS], 1.0 / 65536);
}

TEST_F(AdapterTest, AfterADamagedRecordTheHostParametersWin) {
  lmb::host::Project project;
  Frame in = lmb::host::make_test_pattern(40, 20, true), expected;
  {
    auto host = applied_host();
    ASSERT_EQ(host->change_param(LMB_PRESET, 6), PF_Err_NONE);  // ARRI
    ASSERT_EQ(host->change_param(LMB_TRANSPARENCY, 0x6000), PF_Err_NONE);
    ASSERT_EQ(host->change_param(LMB_MODE, 2), PF_Err_NONE);
    ASSERT_EQ(host->change_param(LMB_DRAW_SCALE, 0), PF_Err_NONE);
    ASSERT_EQ(host->change_param(LMB_TRANSITIONS, 3), PF_Err_NONE);
    ASSERT_EQ(host->change_param(lmb_slot_position(3), fixed(0.7)), PF_Err_NONE);
    ASSERT_EQ(host->save_project(&project), PF_Err_NONE);
    // The model keeps ARRI's own values; the parameters hold its colours in 8 bits and its
    // positions in 16.16, and after a damaged record only they are left: the frame to expect is
    // that of the values they hold.
    lmb::Plugin& model = model_of(*host);
    for (int i = 0; i < LMB_RANGE_SLOTS; ++i) {
      // Reads back what the parameters really hold and writes it into the model, 8-bit colours
      // divided by 255 and positions by 65536.
      const PF_Pixel& c = host->param(lmb_slot_color(i)).u.cd.value;
      auto& rgb = model.param_rgb(i);
      rgb.r = c.red / 255.0f, rgb.g = c.green / 255.0f, rgb.b = c.blue / 255.0f, rgb.a = c.alpha / 255.0f;
      model.param_pos(i).value = float(host->value(lmb_slot_position(i)) / 65536.0);
    }
    model.rebuild(0);
    ASSERT_EQ(host->render(in, expected), PF_Err_NONE);
  }
  // Spoils the first byte of the stored model record only; the parameter values saved in the same
  // project stay whole and become the sole source.
  project.sequence_data[0] = 0;

  // Either command that carries the parameters brings the model in step; neither writes them.
  for (const bool ui_first : {false, true}) {
    SCOPED_TRACE(ui_first ? "parameter UI update first" : "a change first");
    auto host = make_host();
    ASSERT_EQ(host->load_project(project), PF_Err_NONE);
    const auto values = all_values(*host);
    if (ui_first) {
      ASSERT_EQ(host->update_params_ui(), PF_Err_NONE);
    } else {
      // Sends the value the parameter already has, so the command acts as a mere trigger and all
      // values can be compared with those before it.
      ASSERT_EQ(host->change_param(LMB_TRANSPARENCY, 0x6000), PF_Err_NONE);
      EXPECT_TRUE(host->changed().empty());
      EXPECT_TRUE(rerender_requested(*host));
    }
    EXPECT_EQ(all_values(*host), values);
    lmb::Plugin& model = model_of(*host);
    // 0x6000 / 0x10000 is 0.375. The popup choices 2 and 3 arrive as 1 and 2, and the draw scale
    // stays 0.
    EXPECT_EQ(model.get_params().fetch<lmb::ParamFloatSlider>(lmb::Plugin::PARAM_TRANSP_STR).value, 0.375f);
    EXPECT_EQ(model.get_params().fetch<lmb::ParamInt>(lmb::Plugin::PARAM_SATURATION).value, 1);
    EXPECT_EQ(model.get_params().fetch<lmb::ParamInt>(lmb::Plugin::PARAM_SCALE).value, 0);
    EXPECT_EQ(model.get_params().fetch<lmb::ParamInt>(lmb::Plugin::PARAM_SHARP).value, 2);
    EXPECT_NEAR(model.param_pos(3).value, 0.7, 1.0 / 65536);
    Frame out;
    ASSERT_EQ(host->render(in, out), PF_Err_NONE);
    // Compares the whole picture, which also covers the colours and range switches that are not
    // checked one by one above.
    EXPECT_EQ(out.packed(), expected.packed());
    // Later changes behave as usual.
    ASSERT_EQ(host->change_param(LMB_PRESET, 1), PF_Err_NONE);
    expect_ranges(model_of(*host), lmb::preset_arr[0]);
  }
}
