// `lumaband edit` as a user meets it: its errors, a session on the real window that
// drags a boundary and saves, whose preset then renders the edited bands, and the preview
// of a log or linear picture against the command's own render.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <sstream>

#include <boost/filesystem.hpp>
#include <OpenImageIO/imageio.h>

#include "cli/edit.h"
#include "cli/image_io.h"
#include "cli/run_command.h"
#include "cli/session.h"
#include "common/temp_home.h"
#include "editor/dialog_runner.h"
#include "editor_view.h"
#include "model/mapping_constants.h"
#include "model/plugin.h"
#include "model/render.h"
#include "storage/config_utils.h"
#include "storage/preset_loader.h"
#include "storage/shipped_presets.h"
#include "x_pointer.h"

namespace {

namespace fs = boost::filesystem;
using lmb_test::CommandResult;
using lmb_test::run_command;
using lmb_test::x_pointer;

CommandResult lumaband(std::vector<std::string> args) {
  args.insert(args.begin(), LUMABAND_EXE);
  return run_command(args);
}

class EditCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    home.product_dir();
    lmb::OfxConfig cfg;
    cfg.preset_window_w = 1300;
    cfg.preset_window_h = 900;
    lmb::ConfigUtils::save_lumaband_ofx_config(cfg);
    image = home.path() + "/still.png";
    ASSERT_EQ(lumaband({"chart", image, "640x360"}).exit_code, 0);
    // Six ranges, slot 3 at 0.5 between 0.6 and 0.4.
    lmb::Plugin m(15);
    for (int i = 0; i < 15; ++i) m.param_on_off(i).value = i < 6 ? 1.0f : 0.0f;
    const float positions[6] = {1.0f, 0.8f, 0.6f, 0.5f, 0.4f, 0.0f};
    for (int i = 0; i < 6; ++i) m.param_pos(i).value = positions[i];
    m.rebuild(6);
    start = home.path() + "/start.lmb";
    ASSERT_TRUE(m.export_preset(start));
  }
  // Runs `lumaband edit` while `user` acts on its window.
  CommandResult edit(std::vector<std::string> args, std::function<void(x_pointer&)> user) {
    args.insert(args.begin(), "edit");
    auto command = std::async(std::launch::async, [args] { return lumaband(args); });
    {
      x_pointer x("Lumaband 3.76");
      user(x);
    }
    return command.get();
  }
  glm::vec2 control_at(const std::string& item) {
    lmb_test::editor_view v(1300, 900);
    v.init();
    v.frame(4);
    return v.centre(item);
  }

  lmb_test::TempHome home;
  std::string image, start;
};

TEST_F(EditCommand, DraggedBoundarySavedThenRenderedByApply) {
  const glm::vec2 save = control_at("Save & Close");
  const std::string saved = home.path() + "/edited.lmb";
  const int y3 = int(DialogRenderer::scale_y(0.5f, 900));
  const CommandResult r = edit({image, "--save", saved, "--preset", start}, [&](x_pointer& x) {
    x.move(110, y3);
    x.down();
    x.move(110, y3 - 42);  // 5 % up
    x.up();
    x.click(int(save.x), int(save.y));
  });
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "edited preset written to " + saved + "\n");

  lmb::Plugin edited(15);
  ASSERT_TRUE(edited.import_preset(saved));
  EXPECT_FLOAT_EQ(edited.param_pos(3).value, 0.55f);

  lmb::Plugin original(15);
  ASSERT_TRUE(original.import_preset(start));
  for (int i = 0; i < 15; ++i) {
    if (i == 3) continue;
    EXPECT_NEAR(edited.param_pos(i).value, original.param_pos(i).value, 1e-4) << i;
  }

  // apply renders the edited bands.
  ASSERT_EQ(lumaband({"apply", image, home.path() + "/a.png", "--preset", saved}).exit_code, 0);
  ASSERT_EQ(lumaband({"apply", image, home.path() + "/c.png", "--preset", start}).exit_code, 0);
  EXPECT_FALSE(lmb_test::read_text(home.path() + "/a.png") == lmb_test::read_text(home.path() + "/c.png"));
}

TEST_F(EditCommand, CancelOrCloseWritesNothingAndExitsWithOne) {
  const glm::vec2 cancel = control_at("Cancel");
  const std::string saved = home.path() + "/edited.lmb";
  CommandResult r = edit({image, "--save", saved}, [&](x_pointer& x) { x.click(int(cancel.x), int(cancel.y)); });
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "lumaband: edit: cancelled, nothing written\n");
  EXPECT_TRUE(r.out.empty());
  r = edit({image, "--save", saved}, [](x_pointer& x) { x.close_request(); });
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_FALSE(fs::exists(saved));
}

TEST_F(EditCommand, ProblemsExitWithTwoAndOneLine) {
  const struct {
    std::vector<std::string> argv;
    std::string err;
  } cases[] = {
      {{"/usr/bin/env", "DISPLAY=", LUMABAND_EXE, "edit", image}, "lumaband: edit: no display (DISPLAY is not set)\n"},
      {{"/usr/bin/env", "DISPLAY=:4242", LUMABAND_EXE, "edit", image}, "lumaband: edit: cannot open display :4242\n"},
      {{LUMABAND_EXE, "edit"}, "lumaband: edit: expected one IMAGE (see lumaband edit --help)\n"},
      {{LUMABAND_EXE, "edit", image, "--save"}, "lumaband: --save: missing value\n"},
      {{LUMABAND_EXE, "edit", image, "--bogus"}, "lumaband: edit: unknown option --bogus\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    const CommandResult r = run_command(c.argv);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, c.err);
  }
  const CommandResult missing = lumaband({"edit", home.path() + "/none.png"});
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_NE(missing.err.find(home.path() + "/none.png"), std::string::npos) << missing.err;
  EXPECT_EQ(std::count(missing.err.begin(), missing.err.end(), '\n'), 1);
}

// `lumaband edit` in this process, the editor's window replaced by a script.
std::function<void(DialogRenderer&)> g_script;
void scripted_modal(std::shared_ptr<kova::gl::dialog> dialog, void*) {
  auto d = std::dynamic_pointer_cast<lmb::lmb_dialog>(dialog);
  ASSERT_TRUE(d);
  d->renderer->rescan_library();  // as every opening does
  g_script(*d->renderer);
  d->release();
}

TEST_F(EditCommand, SaysWhatTheEditorWroteOrWhyItWroteNothing) {
  const std::string dir = home.presets_dir();
  auto library_preset = [&](const std::string& name) {
    lmb::Plugin m(15);
    m.switch_preset(4);
    ASSERT_TRUE(m.export_preset(dir + "/" + name));
  };
  const struct Case {
    const char* what;
    std::function<void()> inside;  // what happens while the editor is open
    std::string out;               // standard output, or
    std::string error;             // the one line of the failure
  } cases[] = {
      {"written", [] {}, "library preset x saved by the editor to " + dir + "/x.lmb\n", ""},
      {"its file gone", [&] { fs::remove(dir + "/x.lmb"); },
       "edits kept only for this run (no library file was written; use --save FILE to keep them)\n", ""},
      {"the folder no longer listed",
       [&] {
         fs::rename(dir, dir + ".moved");
         std::ofstream(dir) << "not a folder";
       },
       "edits kept only for this run (no library file was written; use --save FILE to keep them)\n", ""},
      {"a folder in its place",
       [&] {
         fs::remove(dir + "/x.lmb");
         fs::create_directory(dir + "/x.lmb");
       },
       "", dir + "/x.lmb: is a folder (Is a directory)"},
  };
  const auto previous = lmb::DialogRunner::s_run_modal;
  lmb::DialogRunner::s_run_modal = &scripted_modal;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir);
    fs::remove_all(dir + ".moved");
    fs::create_directories(dir);
    library_preset("x.lmb");
    std::string told;
    g_script = [&](DialogRenderer& r) {
      c.inside();
      r.rescan_library();
      r.set_current_range(4);
      r.save_and_close();
      // A write that failed is said in the editor first; it closes once the user has read it.
      if (r.close_when_acknowledged) {
        told = r.notification_text;
        r.acknowledge_notification();
      }
    };
    testing::internal::CaptureStdout();
    std::string error;
    try {
      lmb::cli::EffectOptions options;
      options.preset = "x";
      EXPECT_EQ(lmb::cli::edit_frame(options, lmb::host::make_test_pattern(64, 36, false), ""), 0);
    } catch (const lmb::cli::CliError& e) {
      error = e.message;
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(told.empty(), c.error.empty());
    if (!c.error.empty()) {
      EXPECT_NE(told.find(c.error), std::string::npos) << told;
    }
    fs::remove_all(dir);
  }
  lmb::DialogRunner::s_run_modal = previous;
}

TEST_F(EditCommand, AShippedPresetReachesTheEditorByNameAndSaveAndCloseAsksForANewName) {
  const auto previous = lmb::DialogRunner::s_run_modal;
  lmb::DialogRunner::s_run_modal = &scripted_modal;
  const struct Case {
    std::string preset;
    std::string shipped;  // the name the editor is handed
  } cases[] = {{"stops", "Stops"}, {"Stops clipping and noise floor", "Stops clipping and noise floor"}, {"5", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.preset);
    std::string shipped;
    bool asks_for_a_name = false;
    g_script = [&](DialogRenderer& r) {
      shipped = r.shipped_name;
      r.save_and_close();
      asks_for_a_name = r.save_as_requested && r.result == 0;
    };
    lmb::cli::EffectOptions options;
    options.preset = c.preset;
    options.input = "linear";
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int code = lmb::cli::edit_frame(options, lmb::host::make_test_pattern(64, 36, false), "");
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(shipped, c.shipped);
    EXPECT_EQ(asks_for_a_name, !c.shipped.empty());
    EXPECT_EQ(code, c.shipped.empty() ? 0 : 1);  // closed unsaved: cancelled
  }
  lmb::DialogRunner::s_run_modal = previous;
}

// `lumaband edit` in this process with the editor's panel drawn: what the preset menu shows as
// current and whether Rename and Delete offer themselves; then Save & Close is pressed.
struct PanelSeen {
  std::string current;
  bool rename = false;
  bool remove = false;
  bool asks_for_a_name = false;
};
PanelSeen g_panel;
void panel_modal(std::shared_ptr<kova::gl::dialog> dialog, void*) {
  auto d = std::dynamic_pointer_cast<lmb::lmb_dialog>(dialog);
  ASSERT_TRUE(d);
  lmb_test::editor_view v(1300, 900);
  v.r = d->renderer;
  ASSERT_TRUE(v.init());
  v.frame(2);
  // The menu's line reads "{ <current> } Load Preset", or "{ Load Preset }" when none is current.
  std::istringstream lines(v.shown_texts);
  std::string current = "(no menu)";
  for (std::string line; std::getline(lines, line);) {
    const std::size_t label = line.find(" } Load Preset");
    if (line.rfind("{ Load Preset }", 0) == 0) current.clear();
    else if (line.rfind("{ ", 0) == 0 && label != std::string::npos) current = line.substr(2, label - 2);
  }
  g_panel = {current, v.shown("Rename"), v.shown("Delete"), false};
  v.click("Save & Close");
  g_panel.asks_for_a_name = v.r->save_as_requested;
  v.release();
}

TEST_F(EditCommand, APresetFileOrShippedPresetGivenToTheCommandIsNoLibraryFile) {
  // The default preset is library preset a (Flanders); the command is given other settings.
  const std::string dir = home.presets_dir();
  lmb::Plugin flanders(15), arri(15);
  flanders.switch_preset(2);
  arri.switch_preset(5);
  ASSERT_TRUE(flanders.export_preset(dir + "/a.lmb"));
  const std::string library = lmb_test::read_text(dir + "/a.lmb");
  const std::string mine = home.path() + "/mine.lmb", stops = home.path() + "/Stops.lmb";
  ASSERT_TRUE(arri.export_preset(mine));
  std::ofstream(stops) << lmb::shipped_preset("Stops")->text;
  lmb::OfxConfig cfg = lmb::ConfigUtils::read_lumaband_ofx_config();
  cfg.default_preset = 16;
  lmb::ConfigUtils::save_lumaband_ofx_config(cfg);
  const std::string kept = "edits kept only for this run (no library file was written; use --save FILE to keep them)\n";
  const struct Case {
    const char* what;
    std::optional<std::string> preset;
    const char* input;
    std::string current;  // what the preset menu shows
    bool offers_rename_and_delete;
    int code;
    std::string out;
  } cases[] = {
      {"the default, a library preset", std::nullopt, "video", "a", true, 0,
       "library preset a saved by the editor to " + dir + "/a.lmb\n"},
      {"a preset file", mine, "video", "", false, 0, kept},
      {"the shipped Stops by path", stops, "linear", "", false, 0, kept},
      {"the shipped Stops by name", std::string("Stops"), "linear", "Stops", false, 1, ""},
  };
  const auto previous = lmb::DialogRunner::s_run_modal;
  lmb::DialogRunner::s_run_modal = &panel_modal;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    lmb_test::write_text(dir + "/a.lmb", library);
    lmb::PresetLoader::rescan();
    g_panel = {};
    lmb::cli::EffectOptions options;
    options.preset = c.preset;
    options.input = c.input;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int code = lmb::cli::edit_frame(options, lmb::host::make_test_pattern(64, 36, false), "");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(g_panel.current, c.current);
    EXPECT_EQ(g_panel.rename, c.offers_rename_and_delete);
    EXPECT_EQ(g_panel.remove, c.offers_rename_and_delete);
    EXPECT_EQ(g_panel.asks_for_a_name, c.code == 1);  // a shipped preset is kept only under a new name
    if (!c.offers_rename_and_delete) {
      EXPECT_EQ(lmb_test::read_text(dir + "/a.lmb"), library);
    }
  }
  lmb::DialogRunner::s_run_modal = previous;
}

// The preview as the editor draws it in a view the picture's size (one texel a pixel),
// read back with the overlay on and off; the editor is then left as cancelled.
struct Preview {
  int width = 0, height = 0;
  std::vector<uint8_t> mapped, viewed;  // RGBA, rows from the bottom up
};
Preview g_preview;
void preview_modal(std::shared_ptr<kova::gl::dialog> dialog, void*) {
  auto d = std::dynamic_pointer_cast<lmb::lmb_dialog>(dialog);
  ASSERT_TRUE(d);
  lmb_test::editor_view v(g_preview.width, g_preview.height);
  v.r = d->renderer;
  ASSERT_TRUE(v.init(false));
  v.frame();
  g_preview.mapped = v.gl.read_rgba(0, 0, g_preview.width, g_preview.height);
  v.r->set_preview_mode(true);
  v.frame();
  g_preview.viewed = v.gl.read_rgba(0, 0, g_preview.width, g_preview.height);
}

// The measure of a viewed colour by its documented formula: 1 Saturation I, 2 Saturation II,
// otherwise luminosity.
float measure_of(int measure, const float* v) {
  if (measure != 1 && measure != 2) return (lmb::kLumaGreen * v[1] + lmb::kLumaRed * v[0]) + lmb::kLumaBlue * v[2];
  const float mx = std::max({v[0], v[1], v[2]}), mn = std::min({v[0], v[1], v[2]}), d = mx - mn, l = 0.5f * (mx + mn);
  if (d == 0.0f) return 0.0f;
  if (measure == 2) return d / (1.0f - std::fabs((l + l) - 1.0f));
  return l > 0.5f ? d / (mx + mn) : d / ((2.0f - mx) - mn);
}

// The preview in `g_preview` against the command's render of the same picture (`code`, the
// picture's colours as the command reads them): per pixel, whether the mapped colour is the
// command's, whether it is the overlay of a table entry within one of the picture's own as
// the display shows it (viewed, each channel clipped to 0..1), and whether the unmapped one is
// the picture as the command views it.
struct Agreement {
  long shown = 0, mapped = 0, edge = 0, referenced = 0;
  std::vector<bool> same;
  // `share` of the pixels at least must agree.
  void expect_close(long pixels, double share = 0.999) const {
    EXPECT_GE(double(shown) / double(pixels), share)
        << shown << " of " << pixels << " pixels viewed as the CPU views them";
    EXPECT_GE(double(mapped) / double(pixels), share) << mapped << " of " << pixels
                                                      << " pixels mapped as the command maps them (" << edge
                                                      << " beside a band's edge)";
    EXPECT_GE(double(referenced) / double(pixels), share)
        << referenced << " of " << pixels << " pixels within one table entry of the clipped view's";
  }
};
Agreement agreement(const lmb::cli::EffectOptions& options, lmb::cli::HostImage& image,
                    const std::vector<float>& code) {
  const int w = g_preview.width, h = g_preview.height;
  Agreement a;
  a.same.resize(size_t(w) * h);
  // The command's render, and the picture as it measures it.
  lmb::cli::Session cpu(options);
  lmb::cli::HostImage out;
  cpu.render(image, out);
  std::vector<float> viewed = code;
  cpu.input().apply(viewed.data(), size_t(w) * h);
  const int measure = cpu.model().get_params().fetch<lmb::ParamInt>(lmb::Plugin::PARAM_SATURATION).value;
  const bool stops = measure == lmb::kMeasureStops, nits = measure == lmb::kMeasureNits;
  const float t = cpu.model().transparency;
  std::vector<float> scene(size_t(w) * h);
  if (stops) cpu.input().luminance(code.data(), scene.data(), scene.size());
  if (nits) cpu.input().nits(code.data(), scene.data(), scene.size());
  const uint32_t* table = cpu.model().table;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const size_t i = size_t(y) * w + size_t(x);
      const uint8_t* g = g_preview.mapped.data() + 4 * (size_t(h - 1 - y) * w + size_t(x));
      const uint8_t* s = g_preview.viewed.data() + 4 * (size_t(h - 1 - y) * w + size_t(x));
      float want[3];
      if (out.frame.deep()) {
        const PF_Pixel16& p = *out.frame.pixel16(x, y);
        want[0] = float(p.red) / 32768.0f, want[1] = float(p.green) / 32768.0f, want[2] = float(p.blue) / 32768.0f;
      } else {
        const PF_Pixel& p = *out.frame.pixel8(x, y);
        want[0] = float(p.red) / 255.0f, want[1] = float(p.green) / 255.0f, want[2] = float(p.blue) / 255.0f;
      }
      bool same = true, as_viewed = true;
      for (int k = 0; k < 3; ++k) {
        same = same && std::fabs(want[k] * 255.0f - float(g[k])) <= 1.5f;
        const float as_cpu = std::clamp(viewed[3 * i + size_t(k)], 0.0f, 1.0f) * 255.0f;
        as_viewed = as_viewed && std::fabs(as_cpu - float(s[k])) <= 2.0f;
      }
      // A measure within one table step of a band's edge may fall on either side of it.
      float v[3];
      for (int k = 0; k < 3; ++k) v[k] = std::clamp(viewed[3 * i + size_t(k)], 0.0f, 1.0f);
      const float m = stops ? lmb::stops_measure(scene[i]) : nits ? scene[i] : measure_of(measure, v);
      const int e = std::clamp(int(m * float(lmb::kTableSize)), 0, lmb::kTableSize - 1);
      const bool near_edge =
          (e >= 1 && table[e - 1] != table[e]) || (e + 1 < lmb::kTableSize && table[e + 1] != table[e]);
      bool referenced = false;
      for (int n = std::max(e - 1, 0); n <= std::min(e + 1, lmb::kTableSize - 1) && !referenced; ++n) {
        const float colour[3] = {float(table[n] >> 24), float((table[n] >> 16) & 255u), float((table[n] >> 8) & 255u)};
        const float k = t * float(table[n] & 255u) / 255.0f;
        bool all = true;
        for (int c = 0; c < 3; ++c)
          all = all && std::fabs(colour[c] * k + v[c] * 255.0f * (1.0f - k) - float(g[c])) <= 1.5f;
        referenced = all;
      }
      // Over an HDR signal the colours are graphics in its signal: the command's frame is the reference.
      if (cpu.input().hdr()) referenced = same || near_edge;
      a.same[i] = same;
      a.shown += as_viewed;
      a.mapped += same || near_edge;
      a.edge += !same && near_edge;
      a.referenced += referenced;
    }
  return a;
}

TEST_F(EditCommand, PreviewOfALogOrLinearPictureMatchesTheCommandsRender) {
  // A LUT the colour library bakes (a 3D texture on the GPU) and a 1D one as a row.
  const std::string cube = home.path() + "/baked.cube", curve = home.path() + "/curve.cube";
  const bool baked = std::system(("ociobakelut --slope 1.2 1.1 0.9 --power 0.6 0.6 0.6 --sat 1.3 --format iridas_cube "
                                  "--cubesize 33 " + cube + " >/dev/null 2>&1").c_str()) == 0;
  {
    std::ofstream out(curve);
    out << "LUT_1D_SIZE 64\n";
    for (int i = 0; i < 64; ++i) {
      const double v = std::pow(i / 63.0, 0.45);
      out << v << " " << v * 0.9 << " " << v * 0.8 << "\n";
    }
  }
  const struct Case {
    const char* what;
    std::optional<std::string> input, lut;
    float scale;  // of the code values: beyond 1 for linear light, kept only by a float file
    int measure = 0;
    bool saturated = false;  // strong tints, which the view takes beyond the display's range
  } cases[] = {
      {"S-Log3", "slog3", {}, 1.0f},
      {"linear light up to 4", "linear", {}, 4.0f},
      {"a baked 3D LUT", {}, cube, 1.0f},
      {"a 1D LUT", {}, curve, 1.0f},
      {"saturated S-Log3", "slog3", {}, 1.0f, 0, true},
      {"saturated S-Log3 by Saturation I", "slog3", {}, 1.0f, 1, true},
      {"saturated LogC3 by Saturation II", "logc3", {}, 1.0f, 2, true},
      {"saturated video by Saturation I", "video", {}, 1.0f, 1, true},
      {"S-Log3 in nits", "slog3", {}, 1.0f, lmb::kMeasureNits},
      {"saturated video in nits", "video", {}, 1.0f, lmb::kMeasureNits, true},
      {"PQ in nits", "pq", {}, 1.0f, lmb::kMeasureNits},
      {"saturated HLG in nits", "hlg", {}, 1.0f, lmb::kMeasureNits, true},
      {"PQ by luminosity", "pq", {}, 1.0f},
  };
  const int w = 256, h = 64, card = 48;  // rows from `card` down: S-Log3's 18 % grey card, 420 of 1023
  const auto previous = lmb::DialogRunner::s_run_modal;
  lmb::DialogRunner::s_run_modal = &preview_modal;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.lut == cube && !baked) {
      ADD_FAILURE() << "ociobakelut could not bake " << cube;
      continue;
    }
    lmb::cli::EffectOptions options;
    options.preset = "5";  // ARRI
    options.transitions = 1;  // sharp: a band is one colour to its edges
    options.scale = false;
    options.transparency = 1.0;
    options.input = c.input;
    options.lut = c.lut;
    options.measure = c.measure;
    // Ramps in four tints over the card, as a 16-bit file holds them; a float file's values as
    // read. The video signal reaches the editor in 8 bits: there it comes from an 8-bit file.
    const bool eight = c.input == std::optional<std::string>("video");
    lmb::cli::HostImage image;
    image.allocate(w, h,
                   c.scale > 1.0f ? lmb::cli::SampleFormat::Float
                   : eight        ? lmb::cli::SampleFormat::UInt8
                                  : lmb::cli::SampleFormat::UInt16,
                   3);
    const float mild[4][3] = {{1, 1, 1}, {1, 0.8f, 0.6f}, {0.7f, 1, 0.9f}, {0.5f, 0.6f, 1}};
    const float strong[4][3] = {{1, 0.2f, 0.5f}, {0.2f, 1, 0.3f}, {0.3f, 0.2f, 1}, {1, 1, 0.1f}};
    const auto& tints = c.saturated ? strong : mild;
    std::vector<float> code(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int k = 0; k < 3; ++k) {
          const float level = y < card ? float(x) / float(w - 1) * tints[y % 4][k] : 420.0f / 1023.0f;
          if (eight) {
            const auto v = uint8_t(std::lround(level * 255.0f));
            code[(size_t(y) * w + size_t(x)) * 3 + size_t(k)] = float(v) / 255.0f;
            (&image.frame.pixel8(x, y)->red)[k] = v;
            continue;
          }
          const auto v = uint16_t(std::lround(level * 32768.0f));
          const float value = float(v) / 32768.0f * c.scale;
          code[(size_t(y) * w + size_t(x)) * 3 + size_t(k)] = value;
          (&image.frame.pixel16(x, y)->red)[k] = uint16_t(std::lround(std::min(value, 1.0f) * 32768.0f));
        }
    if (c.scale > 1.0f) image.scene = code;
    g_preview = {w, h, {}, {}};
    EXPECT_EQ(lmb::cli::edit_frame(options, image.frame, "", image.scene), 1);  // left as cancelled
    ASSERT_EQ(g_preview.mapped.size(), size_t(w) * h * 4);

    const Agreement a = agreement(options, image, code);
    if (c.input == std::optional<std::string>("slog3") && c.measure == 0) {
      SCOPED_TRACE("the grey card");
      for (int y = card; y < h; ++y) {
        const uint8_t* g = g_preview.mapped.data() + 4 * (size_t(h - 1 - y) * w + size_t(w / 2));
        EXPECT_EQ(std::vector<int>(g, g + 3), (std::vector<int>{0, 255, 0}));  // ARRI's green band
        EXPECT_TRUE(a.same[size_t(y) * w + size_t(w / 2)]);
      }
    }
    a.expect_close(w * h);
  }
  lmb::DialogRunner::s_run_modal = previous;
}

TEST_F(EditCommand, ALinearRampReadsItsStopsInTheStopsPreset) {
  // Patches of 0.18 × 2^k, k = -6..+6 (each band's centre), over rows of tinted light from
  // -9 to +9 stops, with no light at all in the first column.
  const int patch = 16, w = 13 * patch, h = 32, patches = 16;
  // The "Stops" preset's band colours as 8-bit table entries, k = -6 first.
  const uint8_t bands[13][3] = {{0, 0, 0},     {89, 0, 140},    {63, 25, 216},   {0, 102, 255}, {0, 191, 229},
                                {25, 178, 63}, {153, 153, 153}, {255, 229, 0},   {255, 165, 0}, {255, 89, 0},
                                {229, 0, 0},   {255, 102, 191}, {255, 255, 255}};
  std::vector<float> ramp(size_t(w) * h * 3);
  const float tints[4][3] = {{1, 1, 1}, {1, 0.7f, 0.5f}, {0.6f, 1, 0.8f}, {0.4f, 0.5f, 1}};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < 3; ++k) {
        const float stops = y < patches ? float(x / patch - 6) : -9.0f + 18.0f * float(x) / float(w - 1);
        const float light = y >= patches && x == 0 ? 0.0f : 0.18f * std::exp2(stops);
        ramp[(size_t(y) * w + size_t(x)) * 3 + size_t(k)] = y < patches ? light : light * tints[y % 4][k];
      }
  const struct Case {
    const char* what;
    OIIO::TypeDesc type;
  } cases[] = {{"float", OIIO::TypeDesc::FLOAT}, {"half", OIIO::TypeDesc::HALF}};
  const auto previous = lmb::DialogRunner::s_run_modal;
  lmb::DialogRunner::s_run_modal = &preview_modal;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = home.path() + "/ramp-" + c.what + ".exr";
    {
      auto out = OIIO::ImageOutput::create(file);
      ASSERT_TRUE(out && out->open(file, OIIO::ImageSpec(w, h, 3, c.type)));
      ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, ramp.data()));
      ASSERT_TRUE(out->close());
    }
    // Read back as `lumaband edit RAMP.exr --input linear --preset Stops` holds it: the file's
    // values as read, and a 16-bit frame of them clamped for the effect.
    lmb::cli::HostImage image;
    image.allocate(w, h, lmb::cli::SampleFormat::Float, 3);
    image.scene.resize(ramp.size());
    {
      auto in = OIIO::ImageInput::open(file);
      ASSERT_TRUE(in && in->read_image(0, 0, 0, 3, OIIO::TypeDesc::FLOAT, image.scene.data()));
    }
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int k = 0; k < 3; ++k)
          (&image.frame.pixel16(x, y)->red)[k] = uint16_t(
              std::lround(std::clamp(image.scene[(size_t(y) * w + size_t(x)) * 3 + size_t(k)], 0.0f, 1.0f) * 32768.0f));
    lmb::cli::EffectOptions options;
    options.preset = "Stops";
    options.input = "linear";
    options.scale = false;  // the preview and the command would draw it differently
    g_preview = {w, h, {}, {}};
    EXPECT_EQ(lmb::cli::edit_frame(options, image.frame, "", image.scene), 1);  // left as cancelled
    ASSERT_EQ(g_preview.mapped.size(), size_t(w) * h * 4);
    for (int k = -6; k <= 6; ++k) {
      SCOPED_TRACE("patch " + std::to_string(k));
      const int x = (k + 6) * patch + patch / 2, y = patches / 2;
      const uint8_t* g = g_preview.mapped.data() + 4 * (size_t(h - 1 - y) * w + size_t(x));
      EXPECT_EQ(std::vector<int>(g, g + 3), std::vector<int>(bands[k + 6], bands[k + 6] + 3));
    }
    agreement(options, image, image.scene).expect_close(w * h);
  }
  lmb::DialogRunner::s_run_modal = previous;
}

}  // namespace
