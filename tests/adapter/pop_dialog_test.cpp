// "Open Editor...": the picture handed to the editor, and what Save & Close and Cancel
// leave in the host parameters. The editor's window is replaced by a scripted session.
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>

#include "adapter/pop_dialog.h"
#include "adapter_fixture.h"
#include "editor/dialog_runner.h"

namespace {

using lmb::host::Frame;

// What the scripted session saw and does.
struct Session {
  std::function<void(DialogRenderer&)> script;
  // Shares ownership of the picture, so a test can still read it after the dialog has been
  // released. It stays null when the editor was opened without a picture.
  std::shared_ptr<std::vector<uint8_t>> image;
  int width = 0, height = 0, channels = 0;
  // Starts as the opposite of what the tests expect, so a check for false passes only if the
  // session really copied the renderer's setting.
  bool flip = true;
  // Goes up after the script has returned and the dialog is released. A script that throws leaves
  // it unchanged.
  int releases = 0;
};
// The modal replacement is a plain function that ignores its context argument, so it reaches the
// running test's session through this pointer. The fixture sets it before each test and clears it
// afterwards.
Session* g_session = nullptr;

// Stands in for the real modal loop and has the same signature. It records what the renderer was
// given before the script can alter it, then runs the script in place of the user. Whatever the
// script leaves in the renderer's model and `result` is what the code that opened the dialog goes
// on with.
void scripted_modal(std::shared_ptr<kova::gl::dialog> dialog, void*) {
  auto d = std::dynamic_pointer_cast<lmb::lmb_dialog>(dialog);
  // A failed assertion here returns from this function only. The script then does not run and
  // `releases` stays at its old count.
  ASSERT_TRUE(d);
  DialogRenderer& r = *d->renderer;
  g_session->image = r.image;
  g_session->width = r.image_width;
  g_session->height = r.image_height;
  g_session->channels = r.image_channels;
  g_session->flip = r.image_flip;
  r.rescan_library();  // as every opening does
  if (g_session->script) g_session->script(r);
  d->release();
  ++g_session->releases;
}

// Runs the "Open Editor..." button without a window: a test fills `session.script`, presses the
// button on the host, then checks the host parameters, the library folder and what the session
// recorded.
class PopDialogTest : public AdapterTest {
 protected:
  void SetUp() override {
    AdapterTest::SetUp();
    g_session = &session;
    lmb::DialogRunner::s_run_modal = &scripted_modal;
  }
  void TearDown() override {
    // The pointer is static and outlives the test, so the real loop has to be put back or later
    // tests in the same process would call into a session that no longer exists.
    lmb::DialogRunner::s_run_modal = &kova::gl::dialog::run_modal;
    g_session = nullptr;
    AdapterTest::TearDown();
  }
  // Snapshot of the host parameters for comparing before and after. Index 0 is left out, as it is
  // the input layer. A colour has four components and is packed into one entry, alpha in the top
  // byte, so a change in any component shows up in the comparison.
  static std::vector<A_long> all_values(lmb::host::EffectHost& host) {
    std::vector<A_long> out;
    for (int i = 1; i < host.param_count(); ++i) {
      const auto& def = host.param(i);
      if (def.param_type == PF_Param_COLOR) {
        const PF_Pixel c = def.u.cd.value;
        out.push_back((A_long(c.alpha) << 24) | (c.red << 16) | (c.green << 8) | c.blue);
      } else {
        out.push_back(host.value(i));
      }
    }
    return out;
  }
  // Library presets made from built-in presets.
  void add_presets(const std::vector<std::pair<const char*, int>>& files) {
    // The number is the model's own, counted from 0, not the popup's. Files are written to disk
    // only; tests that add some while a host is alive call `PresetLoader::rescan` afterwards so
    // that the listing follows.
    for (const auto& [name, builtin] : files) {
      lmb::Plugin m(LMB_RANGE_SLOTS);
      m.switch_preset(static_cast<unsigned char>(builtin));
      ASSERT_TRUE(m.export_preset(presets() + "/" + name));
    }
  }
  std::string presets() const { return (fs::path(product) / "presets").string(); }
  // Contents of the presets folder by file name, for finding out which files an action wrote. A
  // folder or a link to nothing has no bytes to read, so it gets a fixed text and still counts as
  // present.
  std::map<std::string, std::string> library_files() const {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(presets()))
      files[e.path().filename().string()] = fs::is_regular_file(e.path()) ? read_file(e.path().string()) : "(no file)";
    return files;
  }
  // Looks at the flags left by the host's latest command, so it must be called before another
  // command is sent.
  static bool rerender(const lmb::host::EffectHost& host) {
    return (host.out_data().out_flags & PF_OutFlag_FORCE_RERENDER) != 0;
  }
  Session session;
};

// A 4 x 2 layer whose pixel (x, y) has red 10x + y, green 100 + x, blue 200 + y (8-bit
// values), written at the layer's depth.
Frame pattern(int kind, int padding) {
  Frame f = kind == 2 ? Frame::float_frame(4, 2, padding) : Frame(4, 2, kind == 1, padding);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) {
      // Each depth has to encode these bytes so that a truncating conversion returns them. In 16
      // bits, 31 is stored as 3984, and 3984 × 255 / 32768 gives 31; rounded down to 3983 it would
      // come back as 30.
      const int rgb[3] = {10 * x + y, 100 + x, 200 + y};
      if (kind == 0) {
        *f.pixel8(x, y) = PF_Pixel{255, A_u_char(rgb[0]), A_u_char(rgb[1]), A_u_char(rgb[2])};
      } else if (kind == 1) {
        // v × 255 / 32768 truncates back to the byte when v is rounded up from byte × 32768 / 255.
        auto deep = [](int b) { return A_u_short((b * 32768 + 254) / 255); };
        *f.pixel16(x, y) = PF_Pixel16{32768, deep(rgb[0]), deep(rgb[1]), deep(rgb[2])};
      } else {
        float p[4] = {1.0f};
        // Half a step is added so the value lies in the middle of its byte's interval: 10 is
        // stored as 10.5 / 255 and truncates back to 10 whatever the small float error. Component
        // 0 is alpha, hence the shift by one.
        for (int c = 0; c < 3; ++c) p[c + 1] = (float(rgb[c]) + 0.5f) / 255.0f;
        f.set_pixel_float(x, y, p);
      }
    }
  return f;
}

TEST(LayerToRgb, EveryDepthAndRowPaddingGivesThePackedRgbPicture) {
  // Rows from top to bottom, three bytes per pixel, with neither alpha nor row padding: 24 bytes
  // for the 4 x 2 layer. The same bytes must come out of every case below.
  std::vector<uint8_t> expected;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) expected.insert(expected.end(), {uint8_t(10 * x + y), uint8_t(100 + x), uint8_t(200 + y)});
  const struct {
    const char* name;
    int kind;
    int padding;
  } cases[] = {{"8-bit", 0, 0}, {"8-bit padded", 0, 12}, {"16-bit", 1, 0}, {"16-bit padded", 1, 6},
               {"float", 2, 0}, {"float padded", 2, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Frame f = pattern(c.kind, c.padding);
    const auto picture = LayerToRgb(f.layer());
    // The result is dereferenced on the next line, and a null pointer is what an empty layer
    // gives, so this has to stop the test.
    ASSERT_TRUE(picture);
    EXPECT_EQ(*picture, expected);
  }
}

TEST(LayerToRgb, ComponentConversionsAndEmptyLayers) {
  Frame deep(2, 1, true);
  *deep.pixel16(0, 0) = PF_Pixel16{0, 32768, 16384, 0};
  *deep.pixel16(1, 0) = PF_Pixel16{0, 65535, 1, 129};
  // 32768 is full scale and gives 255; 16384 gives 127.5, truncated to 127. 65535 would give 509
  // and is held at 255, 1 falls to 0, and 129 is the first value to reach 1. Both pixels have
  // alpha 0 and keep their colours, so alpha plays no part.
  EXPECT_EQ(*LayerToRgb(deep.layer()), (std::vector<uint8_t>{255, 127, 0, 255, 0, 1}));

  // Out-of-range floats clamp instead of wrapping (1.01 would otherwise become 2).
  Frame f = Frame::float_frame(2, 1);
  // Two pixels, four floats each with alpha first. The first gives 255, 0 and 127 from 1.01, -0.5
  // and 0.5; the second gives 255, 1 and 254, where 254.9 / 255 shows that the conversion
  // truncates rather than rounds.
  const float values[8] = {1, 1.01f, -0.5f, 0.5f, 0, 1e9f, 1.0f / 255.0f, 254.9f / 255.0f};
  f.set_pixel_float(0, 0, values);
  f.set_pixel_float(1, 0, values + 4);
  EXPECT_EQ(*LayerToRgb(f.layer()), (std::vector<uint8_t>{255, 0, 127, 255, 1, 254}));

  Frame empty(0, 0, false);
  EXPECT_EQ(LayerToRgb(empty.layer()), nullptr);
  PF_LayerDef no_width = pattern(0, 0).layer();
  // The height is still 2, so a zero width alone is enough to get no picture.
  no_width.width = 0;
  EXPECT_EQ(LayerToRgb(no_width), nullptr);
}

TEST_F(PopDialogTest, EditorGetsTheInputLayerAtTheCurrentTimeAndTheInstancesSettings) {
  auto host = applied_host();
  // The popup counts from 1 and the model's mode from 0, so popup value 6 is mode 5, the number
  // checked further down.
  ASSERT_EQ(host->change_param(LMB_PRESET, 6), PF_Err_NONE);  // ARRI
  Frame input = pattern(1, 10);
  host->set_input(input);
  // A time other than zero, so the checkout below can be seen to use the host's current time and
  // not a default.
  host->set_time(48);
  // No preset has this number, so the check on the mode fails if the script never ran.
  int mode = -1;
  std::vector<uint32_t> table;
  session.script = [&](DialogRenderer& r) {
    mode = r.plugin.get_params().fetch<lmb::ParamInt>("mode").value;
    // Copied while the session runs, because the renderer belongs to the dialog and is not
    // available once the button press has returned.
    table.assign(r.plugin.table, r.plugin.table + lmb::Plugin::TABLE_SIZE);
  };
  ASSERT_EQ(host->press_button(LMB_EDIT_PRESET), PF_Err_NONE);

  EXPECT_EQ(session.releases, 1);
  ASSERT_TRUE(session.image);
  EXPECT_EQ(*session.image, *LayerToRgb(input.layer()));
  EXPECT_EQ(session.width, 4);
  EXPECT_EQ(session.height, 2);
  EXPECT_EQ(session.channels, 3);
  EXPECT_FALSE(session.flip);
  EXPECT_EQ(mode, 5);
  EXPECT_EQ(table, builtin_table(5));
  // One entry means the layer was checked out once, and at the current time. The count of open
  // checkouts after it shows that the layer was also given back.
  EXPECT_EQ(host->checkout_times(), (std::vector<A_long>{48}));
  EXPECT_EQ(host->open_checkouts(), 0);
  EXPECT_TRUE(rerender(*host));
}

TEST_F(PopDialogTest, WithoutAPictureTheEditorOpensOnItsBlackView) {
  auto host = applied_host();
  // No input layer is set on this host and no script is given, so the editor opens without a
  // picture and closes with `result` as it was. That must neither fail the command nor alter a
  // parameter.
  const auto values = all_values(*host);
  ASSERT_EQ(host->press_button(LMB_EDIT_PRESET), PF_Err_NONE);
  EXPECT_EQ(session.releases, 1);
  EXPECT_FALSE(session.image);
  EXPECT_EQ(host->open_checkouts(), 0);
  EXPECT_EQ(all_values(*host), values);
}

TEST_F(PopDialogTest, SaveAndCloseWithLibraryPreset2WritesThePresetPopupAndEveryRangeSlot) {
  const auto paths = add_library_presets(3);
  auto host = applied_host();
  host->set_input(pattern(0, 0));
  // Receives a copy of the editor's model at the moment of saving, to compare with the host after
  // the dialog is gone.
  lmb::Plugin edited(LMB_RANGE_SLOTS);
  session.script = [&](DialogRenderer& r) {
    // Comes before the edits, since loading a preset replaces the values in the model. Modes from
    // 16 up are library files: 18 is the third one, index 2, which the popup shows as 19.
    r.load_preset_no(18);
    r.plugin.get_params().fetch<lmb::ParamFloatSlider>("transparency").value = 0.5f;
    r.plugin.get_params().fetch<lmb::ParamInt>("scale").value = 0;
    // Slot 1 edited past the library file: every kind of value differs from it.
    auto& rgb = r.plugin.param_rgb(1);
    rgb.r = 0.2f;
    rgb.g = 0.4f;
    rgb.b = 0.6f;
    rgb.a = 0.8f;
    r.plugin.param_pos(1).value = 0.985f;
    r.plugin.param_gs(1).value = true;
    r.plugin.param_extra(1).value = true;
    r.plugin.get_params().fetch<lmb::ParamInt>("param_sharp").value = 2;
    // Must follow the last edit, or the comparison with the host would miss it.
    edited.copy_from(r.plugin);
    // 2 stands for Save & Close. The tests use 1 for Cancel and 0 for the window's close button.
    r.result = 2;
  };
  ASSERT_EQ(host->press_button(LMB_EDIT_PRESET), PF_Err_NONE);

  EXPECT_EQ(host->value(LMB_PRESET), 19);
  EXPECT_EQ(host->value(LMB_TRANSPARENCY), 0x8000);
  EXPECT_EQ(host->value(LMB_DRAW_SCALE), 0);
  const auto& changed = host->changed();
  // Having the right value is not enough: each slot parameter must also be reported as changed to
  // the host, including those whose value happens to be the same as before.
  for (int p = LMB_FIRST_SLOT_PARAM; p < LMB_NUM_PARAMS; ++p)
    EXPECT_NE(std::find(changed.begin(), changed.end(), p), changed.end()) << "slot parameter " << p;
  for (int p : {int(LMB_PRESET), int(LMB_TRANSPARENCY), int(LMB_DRAW_SCALE), int(LMB_TRANSITIONS)})
    EXPECT_NE(std::find(changed.begin(), changed.end(), p), changed.end()) << "parameter " << p;
  EXPECT_TRUE(host->out_data().out_flags & PF_OutFlag_REFRESH_UI);
  EXPECT_TRUE(rerender(*host));

  // Every slot parameter holds what the editor left, by the hand-off's conversions.
  auto byte = [](float c) { return A_u_char(int(c * 255.0f)); };
  for (int i = 0; i < LMB_RANGE_SLOTS; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(host->value(lmb_slot_section(i)), A_long(edited.param_on_off(i).value));
    EXPECT_EQ(host->value(lmb_slot_sharpness(i)), edited.param_extra(i).value ? 1 : 0);
    EXPECT_EQ(host->value(lmb_slot_grayscale(i)), edited.param_gs(i).value ? 1 : 0);
    // Positions go to the host as 16.16 fixed point, truncated: 0.985 × 65536 is 64552.96 and is
    // stored as 64552.
    EXPECT_EQ(host->value(lmb_slot_position(i)), A_long(edited.param_pos(i).value * 65536.0f));
    const PF_Pixel c = host->color(lmb_slot_color(i));
    const auto& rgb = edited.param_rgb(i);
    EXPECT_EQ((std::array<int, 4>{c.red, c.green, c.blue, c.alpha}),
              (std::array<int, 4>{byte(rgb.r), byte(rgb.g), byte(rgb.b), byte(rgb.a)}));
  }
  // Literal numbers beside the loop, which takes its expected values from the edited model: 0.4 ×
  // 255 is 102, so this would notice if the edit had been lost on both sides.
  EXPECT_EQ(host->color(lmb_slot_color(1)).green, 102);
  EXPECT_EQ(host->value(lmb_slot_grayscale(1)), 1);
  // The model's 2 is the popup's third choice, again one higher because popups count from 1.
  EXPECT_EQ(host->value(LMB_TRANSITIONS), 3);
  EXPECT_EQ(table_of(model_of(*host)), table_of(edited));
  (void)paths;
}

TEST_F(PopDialogTest, CancelLeavesEveryHostParameterUnchanged) {
  auto host = applied_host();
  ASSERT_EQ(host->change_param(LMB_PRESET, 3), PF_Err_NONE);
  host->set_input(pattern(0, 0));
  const auto values = all_values(*host);
  const auto table = table_of(model_of(*host));
  // Both ways out are run on the same host, so the second also shows that the first left nothing
  // behind.
  for (uint8_t leave : {uint8_t(1), uint8_t(0)}) {  // Cancel, then the window's close button
    SCOPED_TRACE(int(leave));
    session.script = [leave](DialogRenderer& r) {
      // Changes the editor's model before leaving, so there is something that must not reach the
      // instance.
      r.load_preset_no(9);
      r.result = leave;
    };
    ASSERT_EQ(host->press_button(LMB_EDIT_PRESET), PF_Err_NONE);
    EXPECT_EQ(all_values(*host), values);
    EXPECT_EQ(table_of(model_of(*host)), table);
    // With nothing written to the parameters the host is not asked to redraw its controls, though
    // a new render is still requested.
    EXPECT_FALSE(host->out_data().out_flags & PF_OutFlag_REFRESH_UI);
    EXPECT_TRUE(rerender(*host));
  }
}

TEST_F(PopDialogTest, AcrossOpeningsTheInstanceKeepsItsLibraryPresetByFile) {
  fs::create_directories(presets());
  add_presets({{"c.lmb", 2}, {"m.lmb", 3}, {"x.lmb", 4}});
  auto host = applied_host();
  ASSERT_EQ(host->change_param(LMB_PRESET, 18), PF_Err_NONE);  // m.lmb
  // Between openings other instances change the library; each step adds to the last.
  struct Step {
    const char* what;
    std::function<void()> change;
    A_long popup;  // m's number after Save & Close; built-in preset 0's once m is gone
    bool gone;
  };
  const std::string dir = presets();
  // The numbers follow from the sorted listing, whose first file is popup value 17. The folder
  // starts as c, m, x; adding a gives a, c, m, x with m at 19; renaming x to 0 gives 0, a, c, m
  // with m at 20; removing a and c leaves 0, m with m at 18.
  const Step steps[] = {
      {"a preset added before it", [&] { add_presets({{"a.lmb", 9}}); }, 19, false},
      {"a preset renamed to sort first", [&] { fs::rename(dir + "/x.lmb", dir + "/0.lmb"); }, 20, false},
      {"the presets before it deleted",
       [&] {
         fs::remove(dir + "/a.lmb");
         fs::remove(dir + "/c.lmb");
       },
       18, false},
      {"its own file deleted", [&] { fs::remove(dir + "/m.lmb"); }, 1, true},
  };
  int opening = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    lmb::PresetLoader::rescan();  // as the other instance's editor did
    // Taken after the step's own change, so any difference found later comes from Save & Close.
    const auto before = library_files();
    std::string shown;
    bool told = false;
    // Each opening saves another number of ranges, 3, then 4, then 5, so a save that did not
    // happen cannot be mistaken for the one before it.
    const int ranges = 3 + opening++;
    session.script = [&](DialogRenderer& r) {
      const int mode = r.plugin.get_params().fetch<lmb::ParamInt>("mode").value;
      // Library modes start at 16, so this is the index into the listing.
      shown = lmb::PresetLoader::preset_name(mode - 16);
      told = r.notification_pending && r.notification_text.find("Save as...") != std::string::npos;
      r.set_current_range(ranges);
      r.save_and_close();
    };
    ASSERT_EQ(host->press_button(LMB_EDIT_PRESET), PF_Err_NONE);
    EXPECT_EQ(host->value(LMB_PRESET), step.popup);
    auto after = library_files();
    if (step.gone) {
      EXPECT_TRUE(told);
      EXPECT_EQ(after, before);
      // With m.lmb deleted there is no file to read back, and the checks below would fail on it.
      continue;
    }
    EXPECT_EQ(shown, "m");
    EXPECT_FALSE(told);
    lmb::Plugin saved(LMB_RANGE_SLOTS);
    ASSERT_TRUE(saved.import_preset(dir + "/m.lmb"));
    // With n ranges, slots 0 to n - 1 are on. For 3 ranges slot 2 is the last one on and slot 3
    // the first one off.
    EXPECT_EQ(saved.param_on_off(ranges - 1).value, 1.0f);
    EXPECT_EQ(saved.param_on_off(ranges).value, 0.0f);
    // m.lmb is expected to differ, so it is taken out of both maps; the rest must match byte for
    // byte.
    after.erase("m.lmb");
    auto others = before;
    others.erase("m.lmb");
    EXPECT_EQ(after, others);
  }
}

TEST_F(PopDialogTest, ALoadedProjectsPresetNumberNamesTheFileListedAtItsFirstCommand) {
  fs::create_directories(presets());
  add_presets({{"c.lmb", 2}, {"m.lmb", 3}});
  lmb::host::Project project;
  {
    auto host = applied_host();
    ASSERT_EQ(host->change_param(LMB_PRESET, 18), PF_Err_NONE);  // m.lmb
    ASSERT_EQ(host->save_project(&project), PF_Err_NONE);
  }
  auto host = make_host();
  ASSERT_EQ(host->load_project(project), PF_Err_NONE);
  // This first command after loading has to run before a.lmb appears. The listing is still c, m,
  // so popup value 18 means m.lmb; with a.lmb in front, m.lmb is at 19.
  ASSERT_EQ(host->update_params_ui(), PF_Err_NONE);
  add_presets({{"a.lmb", 9}});
  lmb::PresetLoader::rescan();  // another instance's Save As
  std::string shown;
  session.script = [&](DialogRenderer& r) {
    shown = lmb::PresetLoader::preset_name(r.plugin.get_params().fetch<lmb::ParamInt>("mode").value - 16);
    r.set_current_range(4);
    r.save_and_close();
  };
  ASSERT_EQ(host->press_button(LMB_EDIT_PRESET), PF_Err_NONE);
  EXPECT_EQ(shown, "m");
  EXPECT_EQ(host->value(LMB_PRESET), 19);
  lmb::Plugin saved(LMB_RANGE_SLOTS), a(LMB_RANGE_SLOTS);
  ASSERT_TRUE(saved.import_preset(presets() + "/m.lmb"));
  EXPECT_EQ(saved.param_on_off(3).value, 1.0f);
  EXPECT_EQ(saved.param_on_off(4).value, 0.0f);
  a.switch_preset(9);
  // The file added in between still holds the built-in preset it was made from, so the save did
  // not land on it.
  EXPECT_EQ(file_table(presets() + "/a.lmb"), table_of(a));
}

TEST_F(PopDialogTest, AReopenedProjectWritesOnlyTheFileItWasSavedWith) {
  // Each case: a session that picks a preset and may edit it, a project saved, a change
  // while the project is closed, then the project loaded into a new host (whose global
  // set-up lists the library afresh, as a new process does) and Save & Close.
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, int>> library;
    A_long picked;
    std::function<void(DialogRenderer&)> first;  // in the editor before saving the project
    A_long popup_saved;                          // the popup after that session
    std::function<void(lmb::host::Project&)> while_closed;
    std::set<std::string> written;  // what Save & Close after the reopen may rewrite
    bool asks;                      // whether it asks before writing
  };
  const std::string dir = presets();
  const Case cases[] = {
      {"renamed a to z in the editor", {{"a.lmb", 2}, {"b.lmb", 3}}, 17,
       [](DialogRenderer& r) { ASSERT_TRUE(r.rename_preset("z")); }, 18, [](lmb::host::Project&) {}, {"z.lmb"},
       false},
      {"its file deleted before Save & Close", {{"m.lmb", 2}, {"x.lmb", 3}}, 17,
       [&](DialogRenderer& r) {
         fs::remove(dir + "/m.lmb");
         r.rescan_library();
       },
       1, [](lmb::host::Project&) {}, {}, false},
      {"a preset added while closed", {{"b.lmb", 2}, {"c.lmb", 3}}, 18, nullptr, 18,
       [this](lmb::host::Project&) { add_presets({{"a.lmb", 9}}); }, {"c.lmb"}, false},
      {"a record of 492 bytes, which names no file", {{"b.lmb", 2}, {"c.lmb", 3}}, 18, nullptr, 18,
       [](lmb::host::Project& p) { p.sequence_data.resize(FLAT_RECORD_SIZE); }, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one product folder, so each begins with an empty library; leftovers would
    // shift the popup numbers.
    fs::remove_all(dir);
    fs::create_directories(dir);
    add_presets(c.library);
    lmb::host::Project project;
    {
      auto host = applied_host();
      ASSERT_EQ(host->change_param(LMB_PRESET, c.picked), PF_Err_NONE);
      if (c.first) {
        session.script = [&](DialogRenderer& r) {
          c.first(r);
          r.save_and_close();
        };
        ASSERT_EQ(host->press_button(LMB_EDIT_PRESET), PF_Err_NONE);
      }
      EXPECT_EQ(host->value(LMB_PRESET), c.popup_saved);
      ASSERT_EQ(host->save_project(&project), PF_Err_NONE);
    }
    // Runs while no host exists: the first one ended with the block above and the second is
    // created below.
    c.while_closed(project);

    auto host = make_host();
    ASSERT_EQ(host->load_project(project), PF_Err_NONE);
    // Taken after the change made while closed, so a file added there does not count as written by
    // the save.
    const auto before = library_files();
    bool asked = false;
    session.script = [&](DialogRenderer& r) {
      r.set_current_range(5);
      r.save_and_close();
      // Read after `save_and_close`, which may put the question instead of finishing. Setting
      // `result` to 1 then ends the session as a cancel, and nothing may have been written.
      asked = r.overwrite_requested;
      if (asked) r.result = 1;  // the user cancels at the question
    };
    ASSERT_EQ(host->press_button(LMB_EDIT_PRESET), PF_Err_NONE);
    EXPECT_EQ(asked, c.asks);
    const auto after = library_files();
    std::set<std::string> written;
    // Counts a file as written if it is new or its bytes differ. A deleted file is not noticed
    // here.
    for (const auto& [name, bytes] : after)
      if (!before.count(name) || before.at(name) != bytes) written.insert(name);
    EXPECT_EQ(written, c.written);
    for (const std::string& name : c.written) {
      // The popup names the file's place in the library as listed now.
      const auto& list = lmb::PresetLoader::s_presets;
      const auto at = std::find(list.begin(), list.end(), dir + "/" + name);
      ASSERT_NE(at, list.end());
      // Index 0 of the listing is popup value 17. For the preset added while closed the listing is
      // a, b, c, so c.lmb moves from 18 to 19.
      EXPECT_EQ(host->value(LMB_PRESET), A_long(at - list.begin()) + 17);
    }
  }
}

TEST_F(PopDialogTest, AnOldProjectsFileIsWrittenOnlyOnceConfirmedAndThenRemembered) {
  fs::create_directories(presets());
  add_presets({{"b.lmb", 2}, {"c.lmb", 3}});
  lmb::host::Project project;
  {
    auto host = applied_host();
    ASSERT_EQ(host->change_param(LMB_PRESET, 18), PF_Err_NONE);
    ASSERT_EQ(host->save_project(&project), PF_Err_NONE);
  }
  // Cuts off the tail that names the file and leaves the fixed-size record, so only the popup's
  // number is left to point at c.lmb.
  project.sequence_data.resize(FLAT_RECORD_SIZE);  // as older versions stored it
  auto host = make_host();
  ASSERT_EQ(host->load_project(project), PF_Err_NONE);
  session.script = [](DialogRenderer& r) {
    EXPECT_FALSE(r.file_confirmed);
    r.file_confirmed = true;  // "Replace" in the question that names the file
    r.save_and_close();
  };
  const std::string before = read_file(presets() + "/c.lmb");
  ASSERT_EQ(host->press_button(LMB_EDIT_PRESET), PF_Err_NONE);
  EXPECT_NE(read_file(presets() + "/c.lmb"), before);
  // The stored record now names the file.
  ASSERT_EQ(host->save_project(&project), PF_Err_NONE);
  const std::vector<uint8_t> tail(project.sequence_data.begin() + FLAT_RECORD_SIZE, project.sequence_data.end());
  // The tail is the four letters, the name's length as four bytes with the lowest first, then the
  // name without a terminator: 5 for "c.lmb", 13 bytes in all.
  EXPECT_EQ(tail, (std::vector<uint8_t>{'L', 'B', 'F', '1', 5, 0, 0, 0, 'c', '.', 'l', 'm', 'b'}));
}

// The file a stored record's tail names is followed only when it is a plain name in the
// presets folder and the tail holds all of it; otherwise the popup's number decides, and the
// editor asks before writing that file.
TEST_F(PopDialogTest, AStoredTailBindsOnlyAWholePlainNameInThePresetsFolder) {
  fs::create_directories(presets());
  add_presets({{"b.lmb", 2}, {"c.lmb", 3}});
  // A preset beside the folder, which a name leading out of it would reach.
  {
    lmb::Plugin m(LMB_RANGE_SLOTS);
    m.switch_preset(4);
    // The file really exists and can be loaded, so when the name leading to it is ignored, that is
    // not because nothing was found there.
    ASSERT_TRUE(m.export_preset(product + "/x.lmb"));
  }
  lmb::host::Project saved;
  {
    auto host = applied_host();
    ASSERT_EQ(host->change_param(LMB_PRESET, 18), PF_Err_NONE);  // c.lmb
    ASSERT_EQ(host->save_project(&saved), PF_Err_NONE);
  }
  // Builds a tail whose stated length is independent of the name, so it can claim more than it
  // holds. With length 50 and "b.lmb" the record is 492 + 8 + 5 = 505 bytes, the size the log line
  // reports.
  auto tail = [](uint32_t length, const std::string& name) {
    std::vector<uint8_t> t{'L', 'B', 'F', '1'};
    for (int k = 0; k < 4; ++k) t.push_back(uint8_t(length >> (8 * k)));
    t.insert(t.end(), name.begin(), name.end());
    return t;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> tail;
    std::string file;  // the file the editor is handed
    bool confirmed;
    std::string logged;
  };
  // The popup's number means c.lmb in every case. Only the first tail is accepted, so only there
  // is the file b.lmb and already confirmed; the other two fall back to c.lmb, unconfirmed.
  const Case cases[] = {
      {"a library file other than the popup's", tail(5, "b.lmb"), presets() + "/b.lmb", true, ""},
      {"a name longer than the bytes present", tail(50, "b.lmb"), presets() + "/c.lmb", false,
       "stored instance record is damaged (505 bytes"},
      {"a name leading out of the folder", tail(8, "../x.lmb"), presets() + "/c.lmb", false,
       "stored preset file name \"../x.lmb\" is not a plain file name; ignored"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy for each case, since the tail is replaced in it.
    lmb::host::Project project = saved;
    project.sequence_data.resize(FLAT_RECORD_SIZE);
    project.sequence_data.insert(project.sequence_data.end(), c.tail.begin(), c.tail.end());
    auto host = make_host();
    ASSERT_EQ(host->load_project(project), PF_Err_NONE);
    std::string file;
    bool confirmed = false;
    session.script = [&](DialogRenderer& r) {
      file = r.preset_file;
      confirmed = r.file_confirmed;
      r.result = 1;
    };
    ASSERT_EQ(host->press_button(LMB_EDIT_PRESET), PF_Err_NONE);
    EXPECT_EQ(file, c.file);
    EXPECT_EQ(confirmed, c.confirmed);
    if (!c.logged.empty()) {
      EXPECT_NE(log_text().find(c.logged), std::string::npos) << log_text();
    }
  }
}

TEST_F(PopDialogTest, ALibraryEntryThatFailsToLoadChangesNothing) {
  const std::string dir = presets();
  fs::create_directories(dir);
  add_presets({{"a.lmb", 2}});
  // The comma before the closing bracket makes this invalid JSON, so the file opens and reads but
  // does not parse. The folder and the link to a missing target fail earlier, at reading and at
  // opening.
  std::ofstream(dir + "/broken.lmb") << R"({"sliders": [1, 0.5,]})";
  fs::create_directory(dir + "/folder.lmb");
  fs::create_symlink(dir + "/nowhere.lmb.txt", dir + "/link.lmb");
  const struct Case {
    A_long popup;
    const char* file;
    const char* why;
  } cases[] = {
      {18, "broken.lmb", "is not a valid preset document"},
      {19, "folder.lmb", "cannot be read"},
      {20, "link.lmb", "cannot be opened (No such file or directory)"},
  };
  // Created after the entries exist, so that its set-up lists them: a, broken, folder, link at
  // popup values 17 to 20.
  auto host = applied_host();
  ASSERT_EQ(host->change_param(LMB_PRESET, 17), PF_Err_NONE);  // a.lmb
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const auto values = all_values(*host);
    const auto table = table_of(model_of(*host));
    const auto files = library_files();
    // Chosen from the host's Preset popup: the popup goes back, and the log says why.
    ASSERT_EQ(host->change_param(LMB_PRESET, c.popup), PF_Err_NONE);
    EXPECT_EQ(all_values(*host), values);
    EXPECT_EQ(table_of(model_of(*host)), table);
    EXPECT_NE(log_text().find("Lumaband: preset " + dir + "/" + c.file + " could not be loaded: " + c.why),
              std::string::npos);
    // Chosen in the editor: the notification says which file and why; Save & Close then
    // writes the preset the instance had, and nothing else.
    std::string told;
    session.script = [&](DialogRenderer& r) {
      const auto before = table_of(r.plugin);
      // The popup value less one is the mode the editor works with. The load fails, so the model's
      // table and the file it is tied to must be the ones from before.
      r.load_preset_no(int(c.popup) - 1);
      told = r.notification_text;
      EXPECT_EQ(table_of(r.plugin), before);
      EXPECT_EQ(r.preset_file, dir + "/a.lmb");
      r.save_and_close();
    };
    ASSERT_EQ(host->press_button(LMB_EDIT_PRESET), PF_Err_NONE);
    EXPECT_NE(told.find(dir + "/" + c.file), std::string::npos) << told;
    EXPECT_NE(told.find(c.why), std::string::npos) << told;
    EXPECT_EQ(host->value(LMB_PRESET), 17);
    auto after = library_files();
    // The save may rewrite a.lmb, so its bytes are not compared, but the erase count shows that it
    // is still there.
    EXPECT_EQ(after.erase("a.lmb"), 1u);
    auto others = files;
    others.erase("a.lmb");
    EXPECT_EQ(after, others);
  }
}

TEST_F(PopDialogTest, TheInputLayerIsCheckedInWhenTheEditorFails) {
  auto host = applied_host();
  host->set_input(pattern(0, 0));
  // Thrown in the middle of the session, after the layer has been checked out. The press must
  // report an error rather than let the exception through, and the single recorded checkout must
  // be closed again.
  session.script = [](DialogRenderer&) { throw std::runtime_error("the editor failed"); };
  EXPECT_NE(host->press_button(LMB_EDIT_PRESET), PF_Err_NONE);
  EXPECT_EQ(host->checkout_times().size(), 1u);
  EXPECT_EQ(host->open_checkouts(), 0);
}

}  // namespace

namespace {

TEST_F(PopDialogTest, AnImportedPresetIsNoLongerTheLibraryFilesAndSaveAndCloseWritesNone) {
  fs::create_directories(presets());
  add_presets({{"a.lmb", 2}, {"b.lmb", 3}});
  // ARRI, ten ranges, in a preset file outside the library.
  const std::string mine = (fs::path(product) / "mine.lmb").string();
  lmb::Plugin arri(LMB_RANGE_SLOTS);
  arri.switch_preset(5);
  // Exported beside the presets folder, not in it, so importing it gives the instance settings
  // that no library file stands for.
  ASSERT_TRUE(arri.export_preset(mine));

  auto host = applied_host();
  ASSERT_EQ(host->change_param(LMB_PRESET, 17), PF_Err_NONE);  // a.lmb, Flanders' thirteen ranges
  // Must come before the button press: this is the path the import's file dialog will return.
  answer_dialogs(mine);
  ASSERT_EQ(host->press_button(LMB_IMPORT_PRESET), PF_Err_NONE);
  const auto files = library_files();
  // Tells an editor that never opened apart from one that was handed an empty file name, which is
  // the expected result.
  std::string file = "(not opened)";
  int ranges = 0;
  session.script = [&](DialogRenderer& r) {
    file = r.preset_file;
    ranges = r.get_current_range();
    r.save_and_close();
  };
  ASSERT_EQ(host->press_button(LMB_EDIT_PRESET), PF_Err_NONE);
  EXPECT_EQ(file, "");
  EXPECT_EQ(ranges, 10);
  EXPECT_EQ(library_files(), files);
  EXPECT_EQ(host->value(lmb_slot_section(9)), 1);  // the settings went back all the same
  EXPECT_EQ(host->value(lmb_slot_section(10)), 0);

  // The project stores no library file, and reopened it writes none either.
  lmb::host::Project project;
  ASSERT_EQ(host->save_project(&project), PF_Err_NONE);
  const std::vector<uint8_t> tail(project.sequence_data.begin() + FLAT_RECORD_SIZE, project.sequence_data.end());
  // The tail is present with a length of zero, which records that there is no library file. This
  // differs from a record cut to 492 bytes, which has no tail at all.
  EXPECT_EQ(tail, (std::vector<uint8_t>{'L', 'B', 'F', '1', 0, 0, 0, 0}));
  auto reopened = make_host();
  ASSERT_EQ(reopened->load_project(project), PF_Err_NONE);
  session.script = [](DialogRenderer& r) {
    // Changes the settings before saving, so a write to a library file would alter its bytes and
    // show in the comparison.
    r.set_current_range(4);
    r.save_and_close();
  };
  ASSERT_EQ(reopened->press_button(LMB_EDIT_PRESET), PF_Err_NONE);
  EXPECT_EQ(library_files(), files);
}

}  // namespace
