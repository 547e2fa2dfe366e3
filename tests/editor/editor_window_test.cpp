// The editor in its real modal window: the size kept in config.ini, the ways out, and a
// boundary dragged with the real pointer.
#include <gtest/gtest.h>

#include <future>

#include "common/temp_home.h"
#include "editor/dialog_runner.h"
#include "editor_view.h"
#include "storage/config_utils.h"
#include "storage/file_utils.h"
#include "x_pointer.h"


namespace {

using lmb_test::x_pointer;

const char* const k_title = "Lumaband 3.76 | Preset Editor";

// Six ranges, slots 2, 3, 4 at 0.60, 0.50, 0.40.
std::shared_ptr<DialogRenderer> six_ranges() {
  auto r = std::make_shared<DialogRenderer>();
  r->set_current_range(6);
  const float positions[6] = {1.0f, 0.8f, 0.6f, 0.5f, 0.4f, 0.0f};
  for (int i = 0; i < 6; ++i) r->plugin.param_pos(i).value = positions[i];
  r->mapping_dirty = true;
  return r;
}

// Where a control of the panel lies in a view of this size, from the same layout drawn
// off screen.
glm::vec2 control_at(int w, int h, const std::string& item) {
  lmb_test::editor_view v(w, h);
  v.init();
  v.frame(4);
  return v.centre(item);
}

class EditorWindow : public ::testing::Test {
 protected:
  // Opens the editor on the main thread while `user` acts on the window from another.
  void open(const std::shared_ptr<DialogRenderer>& r, std::function<void(x_pointer&)> user) {
    auto acting = std::async(std::launch::async, [user] {
      x_pointer x(k_title);
      user(x);
    });
    lmb::DialogRunner::open(r, nullptr);
    acting.get();
  }
  // A window of 1300 × 900 points, tall enough for the whole panel.
  void tall_window() {
    home.product_dir();
    lmb::OfxConfig cfg;
    cfg.preset_window_w = 1300;
    cfg.preset_window_h = 900;
    lmb::ConfigUtils::save_lumaband_ofx_config(cfg);
  }
  // Times the editor's UI context was shut down, that is released, since the last call.
  int releases() {
    const int n = log.count(spdlog::level::debug, "imgui_context shutdown");
    log.clear();
    return n;
  }
  lmb_test::TempHome home;
  lmb_test::LogCapture log;
};

TEST_F(EditorWindow, CloseButtonCancelsOpensAtTheDefaultSizeAndKeepsTheNewSize) {
  home.product_dir();
  lmb::OfxConfig cfg;
  cfg.default_preset = 7;
  cfg.remote_ip = "10.1.2.3";
  cfg.debug_log = true;
  lmb::ConfigUtils::save_lumaband_ofx_config(cfg);
  std::remove(lmb::FileUtils::get_lumaband_ofx_config_path().c_str());  // first opening: no file at all

  auto r = six_ranges();
  open(r, [](x_pointer& x) { x.close_request(); });
  EXPECT_EQ(r->result, 1);
  EXPECT_EQ(r->view_width, 1100);
  EXPECT_EQ(r->view_height, 500);
  EXPECT_FALSE(r->imgui_ready);
  EXPECT_EQ(releases(), 1);

  // With a file of other settings: the new size replaces two lines and nothing else.
  lmb::ConfigUtils::save_lumaband_ofx_config(cfg);
  const std::string path = lmb::FileUtils::get_lumaband_ofx_config_path();
  const std::string before = lmb_test::read_text(path);
  auto second = six_ranges();
  open(second, [](x_pointer& x) {
    x.resize(1300, 700);
    x.close_request();
  });
  EXPECT_EQ(second->result, 1);
  lmb::OfxConfig expected = cfg;
  expected.preset_window_w = 1300;
  expected.preset_window_h = 700;
  EXPECT_EQ(lmb_test::read_text(path), lmb::ConfigUtils::to_ini_text(expected));
  EXPECT_NE(before, lmb_test::read_text(path));

  auto third = six_ranges();
  open(third, [](x_pointer& x) { x.close_request(); });
  EXPECT_EQ(third->view_width, 1300);
  EXPECT_EQ(third->view_height, 700);
}

TEST_F(EditorWindow, BoundaryDraggedWithThePointerThenSaveAndClose) {
  tall_window();
  const glm::vec2 save = control_at(1300, 900, "Save & Close");

  auto r = six_ranges();
  releases();
  const int y3 = int(DialogRenderer::scale_y(0.5f, 900));  // 450
  open(r, [&](x_pointer& x) {
    x.move(110, y3);
    x.down();
    x.move(110, y3 - 42);  // 5 % of the 840-point bar
    x.up();
    x.click(int(save.x), int(save.y));
  });
  EXPECT_EQ(r->result, 2);
  EXPECT_FLOAT_EQ(r->plugin.param_pos(3).value, 0.55f);
  EXPECT_EQ(r->selected_range, 3);
  EXPECT_EQ(releases(), 1);
}

TEST_F(EditorWindow, CancelButton) {
  tall_window();
  const glm::vec2 cancel = control_at(1300, 900, "Cancel");
  auto r = six_ranges();
  open(r, [&](x_pointer& x) { x.click(int(cancel.x), int(cancel.y)); });
  EXPECT_EQ(r->result, 1);
  EXPECT_EQ(r->plugin.param_pos(3).value, 0.5f);
}

}  // namespace
