// `lumaband edit` as a user meets it: its errors, and a session on the real window that
// drags a boundary and saves, whose preset then renders the edited bands.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <future>

#include <boost/filesystem.hpp>

#include "cli/edit.h"
#include "cli/run_command.h"
#include "cli/session.h"
#include "common/temp_home.h"
#include "editor/dialog_runner.h"
#include "editor_view.h"
#include "model/plugin.h"
#include "storage/config_utils.h"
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
    g_script = [&](DialogRenderer& r) {
      c.inside();
      r.rescan_library();
      r.set_current_range(4);
      r.save_and_close();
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
    fs::remove_all(dir);
  }
  lmb::DialogRunner::s_run_modal = previous;
}

}  // namespace
