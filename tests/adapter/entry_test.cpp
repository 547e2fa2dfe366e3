// Dispatch, about text, global set-up, parameter layout and the start preset.
#include <cstring>

#include "AE_EffectCBSuites.h"
#include "adapter/lumaband_strings.h"
#include "adapter_fixture.h"
#include "common/child_check.h"
#include "common/temp_home.h"

using lmb::host::EffectHost;

TEST_F(AdapterTest, AboutShowsVersionAndLegalNotice) {
  auto host = make_host();
  std::string text;
  ASSERT_EQ(host->about(&text), PF_Err_NONE);
  // The reply is the version line, a carriage return and the description, so the one return inside
  // the description makes three lines in all. The version line has a "v" that the plain name
  // string lacks.
  EXPECT_EQ(text, std::string("Lumaband v3.76\r") + GetStringPtr(StrID_Description));
  EXPECT_STREQ(GetStringPtr(StrID_Name), "Lumaband 3.76");
  EXPECT_STREQ(GetStringPtr(StrID_NONE), "");
  // An id with no string gives an empty string and not a null pointer; EXPECT_STREQ tells the two
  // apart.
  EXPECT_STREQ(GetStringPtr(99), "");
  // The notice is two lines joined by a carriage return.
  const std::string notice = GetStringPtr(StrID_Description);
  EXPECT_EQ(std::count(notice.begin(), notice.end(), '\r'), 1);
}

TEST_F(AdapterTest, GlobalSetupAnnouncesVersionAndCapabilitiesAndOpensTheLog) {
  auto host = make_host();
  ASSERT_EQ(host->global_setup(), PF_Err_NONE);
  EXPECT_EQ(host->out_data().my_version, 0x1E0001u);
  EXPECT_EQ(host->out_data().out_flags, 0x06000030u);
  EXPECT_EQ(host->out_data().out_flags2, 0x00C00000u);
  // This has to be an ASSERT, because the next line dereferences the logger.
  ASSERT_TRUE(kova::core::s_logger);
  EXPECT_EQ(kova::core::s_logger->name(), "console");
}

// The library list is static and outlives a host. The empty check after the first set-up therefore
// also shows that entries left by an earlier test in the same process are dropped, and the second
// set-up must pick up files written since.
TEST_F(AdapterTest, GlobalSetupRescansThePresetLibrary) {
  auto host = make_host();
  ASSERT_EQ(host->global_setup(), PF_Err_NONE);
  EXPECT_TRUE(lmb::PresetLoader::s_presets.empty());
  add_library_presets(2);
  ASSERT_EQ(host->global_setup(), PF_Err_NONE);
  EXPECT_EQ(lmb::PresetLoader::s_presets.size(), 2u);
}

// The host is applied first so that there is a sequence handle to compare. An unhandled command
// must return no error, raise no output flags, and leave both the handle and the bytes behind it
// as they were.
TEST_F(AdapterTest, CommandsItDoesNotHandleChangeNothing) {
  auto host = applied_host();
  const auto before = host->sequence_bytes();
  for (PF_Cmd cmd : {PF_Cmd(PF_Cmd_DO_DIALOG), PF_Cmd(PF_Cmd_GLOBAL_SETDOWN), PF_Cmd(PF_Cmd_FRAME_SETUP), PF_Cmd(99)}) {
    SCOPED_TRACE(cmd);
    EXPECT_EQ(host->send(cmd), PF_Err_NONE);
    EXPECT_EQ(host->out_data().out_flags, 0u);
    EXPECT_EQ(host->out_data().sequence_data, host->sequence_handle());
    EXPECT_EQ(host->sequence_bytes(), before);
  }
}

TEST_F(AdapterTest, MissingSuiteMakesTheCommandReturn516) {
  struct Case {
    const char* suite;
    PF_Cmd cmd;
    // Read only by the render rows: it makes the test pattern a deep frame, so that rendering
    // needs the 16-bit iterate suite instead of the 8-bit one.
    bool deep;
  };
  const Case cases[] = {
      {kPFANSISuite, PF_Cmd_ABOUT, false},
      {kPFHandleSuite, PF_Cmd_SEQUENCE_SETUP, false},
      {kPFHandleSuite, PF_Cmd_SEQUENCE_FLATTEN, false},
      {kPFHandleSuite, PF_Cmd_USER_CHANGED_PARAM, false},
      {kPFIterate8Suite, PF_Cmd_RENDER, false},
      {kPFIterate16Suite, PF_Cmd_RENDER, true},
      {kPFParamUtilsSuite, PF_Cmd_UPDATE_PARAMS_UI, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.suite) + " / command " + std::to_string(c.cmd));
    // Each row gets a fresh host, applied while all suites are still present. The error can then
    // come only from the command under test and the one suite taken away.
    auto host = applied_host();
    host->remove_suite(c.suite);
    PF_Err err;
    if (c.cmd == PF_Cmd_RENDER) {
      lmb::host::Frame in = lmb::host::make_test_pattern(8, 4, c.deep), out;
      err = host->render(in, out);
    } else if (c.cmd == PF_Cmd_USER_CHANGED_PARAM) {
      err = host->change_param(LMB_TRANSPARENCY, 0x8000);
    } else if (c.cmd == PF_Cmd_SEQUENCE_SETUP) {
      err = host->sequence_setup();
    } else {
      err = host->send(c.cmd);
    }
    EXPECT_EQ(err, PF_Err_BAD_CALLBACK_PARAM);
  }
}

TEST_F(AdapterTest, APresetsFolderThatCannotBeListedLeavesTheBuiltInPresetsWorking) {
  // Only a user without root rights can be kept out of a folder; a file where the folder
  // should be keeps out root too.
  lmb_test::TempHome reachable(lmb_test::HomeIn::kReachableByAnyone);
  // Asked for again because SetUp took its value before `reachable` existed; the paths below must
  // lie in the new home.
  product = lmb::FileUtils::get_product_dir();
  const std::string presets = lmb::PresetLoader::get_preset_dir();
  fs::create_directories(presets);
  // Runs inside a child process, so outcomes go into the report instead of gtest macros. The cause
  // is passed in because the two ways of blocking the folder must log different reasons.
  auto expect_usable = [&](lmb_test::ChildReport& report, const std::string& cause) {
    auto host = make_host();
    report.expect(host->apply() == PF_Err_NONE, "the set-up failed");
    const std::string warning = "PresetLoader: " + presets + ": cannot list the presets folder (" + cause + ")";
    const std::string log = log_text();
    report.expect(log.find(warning) != std::string::npos, "no warning naming the folder and why in:\n" + log);
    // First and last match coincide only if the text does not occur twice. A missing warning would
    // pass here too, which is why the line before checks for it.
    report.expect(log.find(warning) == log.rfind(warning), "the warning came more than once");
    report.expect(lmb::PresetLoader::s_presets.empty(), "library entries listed");
    // Popup values count from 1 while the labels start at 0, so choice 6 is built-in preset 5.
    // Transitions value 2 is the second label, "Sharp".
    report.expect(host->change_param(LMB_PRESET, 6) == PF_Err_NONE && host->value(LMB_TRANSITIONS) == 2,
                  "a built-in preset did not load");
  };
  const std::string skipped = lmb_test::run_in_child([&](lmb_test::ChildReport& report) {
    // Root ignores permission bits, so the child must give root up. Ownership has to change before
    // that, while it still may, so that the owner bits set next apply to the user the child
    // becomes.
    if (geteuid() == 0 && (chown(product.c_str(), 65534, 65534) != 0 || chown(presets.c_str(), 65534, 65534) != 0))
      report.skip("cannot hand the product folder to nobody");
    // Mode 0300 leaves the owner write and search rights but no read right: the folder can be
    // entered, yet listing it is refused.
    chmod(presets.c_str(), 0300);
    lmb_test::drop_root(report, product);
    expect_usable(report, "Permission denied");
  });
  // The child's chmod acted on the real folder, which the parent shares. The mode is restored
  // before a possible skip, so that the folder can be listed and removed again.
  chmod(presets.c_str(), 0755);
  if (!skipped.empty()) GTEST_SKIP() << skipped;

  fs::remove_all(presets);
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // child starts.
  std::ofstream(presets) << "not a folder";
  EXPECT_EQ(lmb_test::run_in_child([&](lmb_test::ChildReport& report) { expect_usable(report, "not a folder"); }),
            "");
}

// ---- parameter layout ----

namespace {

// One expected row of the fixed part of the layout. A null text means the text is not compared;
// the Preset row uses this because its long list has a test of its own.
struct FixedParam {
  int position;
  PF_ParamType type;
  const char* name;
  PF_ParamUIFlags ui_flags;
  const char* text;  // popup labels, checkbox label or button text
  A_long value;
};

// Picks the union member that belongs to the parameter's type, since reading another one would
// give a meaningless pointer. Types without such a text give an empty string.
const char* text_of(const PF_ParamDef& def) {
  switch (def.param_type) {
    case PF_Param_POPUP: return def.u.pd.u.namesptr;
    case PF_Param_CHECKBOX: return def.u.bd.u.nameptr;
    case PF_Param_BUTTON: return def.u.button_d.u.namesptr;
    default: return "";
  }
}

}  // namespace

TEST_F(AdapterTest, ParamsSetupDefinesTheFixedParameters) {
  auto host = make_host();
  ASSERT_EQ(host->global_setup(), PF_Err_NONE);
  ASSERT_EQ(host->params_setup(), PF_Err_NONE);
  // 87 is the input layer at position 0, the 11 fixed parameters, and 15 range slots with 5
  // parameters each.
  EXPECT_EQ(host->out_data().num_params, 87);
  ASSERT_EQ(host->param_count(), 87);

  const FixedParam expected[] = {
      // 80 %: 0.8 on its nearest 16.16 step, as a typed or stored 0.8 lands.
      {1, PF_Param_FIX_SLIDER, "Transparency", 0, "", 0xCCCD},
      {2, PF_Param_POPUP, "Lumaband Mode", PF_PUI_INVISIBLE, "Luminosity|Saturation I|Saturation II|Stops|Nits", 1},
      {3, PF_Param_CHECKBOX, "Draw scale", 0, "Show", 1},
      {4, PF_Param_POPUP, "Preset", PF_PUI_INVISIBLE, nullptr, 1},
      {5, PF_Param_POPUP, "Color transitions", PF_PUI_INVISIBLE, "Smooth|Sharp|Gradient", 1},
      {6, PF_Param_BUTTON, "Edit preset:", 0, "Open Editor...", 0},
      {7, PF_Param_BUTTON, "Current preset:", 0, "Save as default...", 0},
      {8, PF_Param_BUTTON, "Export: ", 0, "Save as LUT (CUBE)", 0},
      {9, PF_Param_BUTTON, "Export: ", 0, "Save as LUT (VLT)", 0},
      {10, PF_Param_BUTTON, "Import: ", 0, "Import Preset...", 0},
      {11, PF_Param_BUTTON, "Export: ", 0, "Export Preset...", 0},
  };
  for (const FixedParam& e : expected) {
    SCOPED_TRACE(e.name);
    const PF_ParamDef& def = host->param(e.position);
    // Ids run two ahead of positions: 1 has id 3 and 11 has id 13. After Effects matches saved
    // projects by id, so renumbering would break them.
    EXPECT_EQ(def.uu.id, e.position + 2);
    EXPECT_EQ(def.param_type, e.type);
    EXPECT_STREQ(def.name, e.name);
    EXPECT_EQ(def.flags, 0x42);
    EXPECT_EQ(def.ui_flags, e.ui_flags);
    if (e.text) {
      EXPECT_STREQ(text_of(def), e.text);
    }
    EXPECT_EQ(host->value(e.position), e.value);
  }
  const PF_FixedSliderDef& transparency = host->param(LMB_TRANSPARENCY).u.fd;
  EXPECT_EQ(transparency.dephault, 0xCCCD);
  EXPECT_EQ(transparency.valid_min, 0);
  EXPECT_EQ(transparency.slider_min, 0);
  EXPECT_EQ(transparency.valid_max, 0x10000);
  EXPECT_EQ(transparency.slider_max, 0x10000);
  EXPECT_EQ(transparency.precision, 1);
  EXPECT_EQ(transparency.display_flags, 0);
  EXPECT_EQ(host->param(LMB_MODE).u.pd.num_choices, 5);
  EXPECT_EQ(host->param(LMB_TRANSITIONS).u.pd.num_choices, 3);
  EXPECT_EQ(host->param(LMB_DRAW_SCALE).u.bd.dephault, 1);
}

TEST_F(AdapterTest, PresetPopupOffers255NumberedChoicesBuiltTheSameEachTime) {
  auto host = make_host();
  ASSERT_EQ(host->global_setup(), PF_Err_NONE);
  ASSERT_EQ(host->params_setup(), PF_Err_NONE);
  // This copies the struct but not the text: the copy still points at the string given in the
  // first set-up, which must therefore outlive the second.
  const PF_PopupDef first = host->param(LMB_PRESET).u.pd;
  ASSERT_EQ(host->params_setup(), PF_Err_NONE);
  const PF_PopupDef second = host->param(LMB_PRESET).u.pd;

  EXPECT_EQ(first.num_choices, 255);
  std::string expected = "0";
  for (int k = 1; k <= 255; ++k) expected += "|" + std::to_string(k);
  EXPECT_EQ(std::string(first.u.namesptr), expected);
  // 11 is the length of "253|254|255". The whole list has 913 characters, so the match must start
  // at 902, which shows that the end was not cut off.
  EXPECT_EQ(std::string(first.u.namesptr).rfind("253|254|255"), expected.size() - 11);
  // The text the host kept from the first set-up is still there and unchanged.
  EXPECT_EQ(first.u.namesptr, second.u.namesptr);
  EXPECT_EQ(std::string(second.u.namesptr), expected);
}

TEST_F(AdapterTest, RangeSlotParametersStartAsBuiltInPresetZero) {
  set_default_preset(5);  // the start preset never changes these defaults
  auto host = make_host();
  ASSERT_EQ(host->global_setup(), PF_Err_NONE);
  ASSERT_EQ(host->params_setup(), PF_Err_NONE);

  const char* names[5] = {"Section ", "Sharpness ", "Grayscale ", "Position ", "Color "};
  for (int i = 0; i < LMB_RANGE_SLOTS; ++i) {
    SCOPED_TRACE("slot " + std::to_string(i));
    const float* row = lmb::preset_arr[0][i];
    for (int k = 0; k < 5; ++k) {
      const int position = lmb_slot_section(i) + k;
      const PF_ParamDef& def = host->param(position);
      // Five ids per slot, following on from the fixed parameters: slot 0 starts at 14, and the
      // colour of slot 14 gets 14 + 70 + 4 = 88.
      EXPECT_EQ(def.uu.id, 14 + 5 * i + k);
      EXPECT_STREQ(def.name, names[k]);
      EXPECT_EQ(def.ui_flags, 0x208);
      EXPECT_EQ(def.flags, 0x42);
      // Only the first three parameters of a slot are checkboxes; for position and colour this
      // union member would not be valid.
      if (k < 3) {
        EXPECT_STREQ(def.u.bd.u.nameptr, "Enabled");
      }
    }
    EXPECT_EQ(host->value(lmb_slot_section(i)), row[lmb::ROW_ON_OFF] == 1.0f ? 1 : 0);
    EXPECT_EQ(host->value(lmb_slot_sharpness(i)), row[lmb::ROW_EXTRA] == 1.0f ? 1 : 0);
    EXPECT_EQ(host->value(lmb_slot_grayscale(i)), row[lmb::ROW_GS] == 1.0f ? 1 : 0);
    // The cast cuts off the fraction instead of rounding: 0.91 becomes 59637.76 and then 59637.
    // Transparency differs, as its 52428.8 goes up to 52429.
    EXPECT_EQ(host->value(lmb_slot_position(i)), A_long(double(row[lmb::ROW_POS]) * 65536.0));
    EXPECT_EQ(host->param(lmb_slot_position(i)).u.fd.valid_max, 0x10000);
  }
  // Worked examples.
  const PF_Pixel c0 = host->color(lmb_slot_color(0));
  EXPECT_EQ(host->value(lmb_slot_section(0)), 1);
  EXPECT_EQ(host->value(lmb_slot_position(0)), 0x10000);
  // The channels are widened to int so that a failure prints numbers and not characters.
  EXPECT_EQ((std::array<int, 4>{c0.red, c0.green, c0.blue, c0.alpha}), (std::array<int, 4>{252, 15, 12, 255}));
  const PF_Pixel c4 = host->color(lmb_slot_color(4));
  EXPECT_EQ(host->value(lmb_slot_sharpness(4)), 1);
  EXPECT_EQ(host->value(lmb_slot_grayscale(4)), 1);
  EXPECT_EQ(host->value(lmb_slot_position(4)), 59637);
  EXPECT_EQ((std::array<int, 4>{c4.red, c4.green, c4.blue, c4.alpha}), (std::array<int, 4>{175, 175, 175, 255}));
  EXPECT_EQ(host->value(lmb_slot_section(12)), 1);
  EXPECT_EQ(host->value(lmb_slot_position(12)), 0);
  for (int i : {13, 14}) {
    const PF_Pixel c = host->color(lmb_slot_color(i));
    EXPECT_EQ(host->value(lmb_slot_section(i)), 0);
    EXPECT_EQ(host->value(lmb_slot_position(i)), 0);
    // The OR is zero only if all four channels are, so an unused slot has alpha 0 too, unlike the
    // opaque colours above.
    EXPECT_EQ(c.red | c.green | c.blue | c.alpha, 0);
  }
  EXPECT_EQ(host->param(86).uu.id, 88);
  EXPECT_EQ(host->param(86).param_type, PF_Param_COLOR);
}

TEST_F(AdapterTest, FailingAddParamEndsTheSetup) {
  auto host = make_host();
  ASSERT_EQ(host->global_setup(), PF_Err_NONE);
  // Five parameters go in before the failure, and the input layer makes six. The total is not
  // reported, so num_params stays 0.
  host->fail_add_param(5, PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_EQ(host->params_setup(), PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_EQ(host->param_count(), 1 + 5);
  EXPECT_EQ(host->out_data().num_params, 0);
}

// ---- start preset ----

TEST_F(AdapterTest, NewInstanceStartsWithTheConfiguredPresetLimitedToTheList) {
  // Ids 0 to 15 are built-in presets and 16 onwards are library files. An id is limited to the
  // last existing preset, then to 254, and the popup shows it plus one. Id 40 with three files
  // becomes 18: popup 19, library item 2. Each row sets one of the last two fields and leaves the
  // other at -1.
  struct Case {
    int default_preset;
    int library;
    int popup;         // Preset popup default
    int builtin;       // expected built-in preset, or -1
    int library_item;  // expected library preset, or -1
  };
  const Case cases[] = {
      {0, 0, 1, 0, -1},     {3, 0, 4, 3, -1},    {17, 3, 18, -1, 1}, {40, 3, 19, -1, 2},
      {16, 0, 16, 15, -1},  {20, 2, 18, -1, 1},  {20, 0, 16, 15, -1},
      {-7, 0, 1, 0, -1},    // a negative configured id starts with the first preset
      {5000, 300, 255, -1, 238},  // the popup cannot go past its last choice
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("default_preset " + std::to_string(c.default_preset) + ", library " + std::to_string(c.library));
    // Called again by hand so that each row starts with an emptied home. SetUp keeps the original
    // HOME in a static, so repeated calls rebuild the same folder instead of nesting deeper.
    SetUp();
    set_default_preset(c.default_preset);
    std::vector<std::string> library;
    if (c.library) library = add_library_presets(c.library, 0);
    // The configuration and the library files must be in place by now, because applying the effect
    // reads both.
    auto host = applied_host();
    EXPECT_EQ(host->value(LMB_PRESET), c.popup);
    EXPECT_EQ(host->param(LMB_PRESET).u.pd.dephault, c.popup);
    const auto table = table_of(model_of(*host));
    if (c.builtin >= 0) {
      EXPECT_EQ(table, builtin_table(c.builtin));
    }
    if (c.library_item >= 0) {
      EXPECT_EQ(table, file_table(library[std::size_t(c.library_item)]));
    }
  }
}

TEST_F(AdapterTest, MissingLibraryPresetLeavesTheModelAsConstructed) {
  // Id 17 is the second library file, 17 - 16 = 1, which is the one removed below.
  set_default_preset(17);
  auto paths = add_library_presets(2);
  auto host = make_host();
  ASSERT_EQ(host->global_setup(), PF_Err_NONE);
  ASSERT_EQ(host->params_setup(), PF_Err_NONE);
  // Removed only after global set-up has scanned the folder, so the list still names the file and
  // the id is not limited away. The load itself then fails, and sequence set-up must still
  // succeed.
  fs::remove(paths[1]);
  ASSERT_EQ(host->sequence_setup(), PF_Err_NONE);
  lmb::Plugin constructed(LMB_RANGE_SLOTS);
  EXPECT_EQ(table_of(model_of(*host)), table_of(constructed));

  // The parameters keep their defaults: the first change reads the model from them, and
  // the construction's alpha never reaches them.
  std::vector<PF_Pixel> colours;
  for (int i = 0; i < LMB_RANGE_SLOTS; ++i) colours.push_back(host->color(lmb_slot_color(i)));
  // Writing the current value back runs the whole change path without altering a setting, so no
  // parameter may be reported as changed.
  ASSERT_EQ(host->change_param(LMB_TRANSPARENCY, host->value(LMB_TRANSPARENCY)), PF_Err_NONE);
  EXPECT_TRUE(host->changed().empty());
  for (int i = 0; i < LMB_RANGE_SLOTS; ++i) {
    const PF_Pixel now = host->color(lmb_slot_color(i));
    EXPECT_EQ(std::memcmp(&colours[std::size_t(i)], &now, sizeof now), 0) << i;
    // The model now takes alpha from the parameter, scaled from 0..255 to 0..1: 255 gives 1.0, and
    // the unused slots 13 and 14 give 0.
    EXPECT_EQ(model_of(*host).param_rgb(i).a, float(colours[std::size_t(i)].alpha) / 255.0f) << i;
  }
}
