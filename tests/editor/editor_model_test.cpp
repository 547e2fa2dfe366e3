// The editor's model and input without a window: ranges in use, presets, the preview key
// and dragging boundaries (the hover a frame would find is set by hand here).
#include <gtest/gtest.h>

#include <cmath>

#include <boost/filesystem.hpp>

#include "common/temp_home.h"
#include "editor/dialog_renderer.h"
#include "editor/percent_steps.h"
#include "storage/preset_loader.h"

namespace {

using kova::core::DialogKey;

// Fills the slots from 0 in list order and switches the remaining ones off, so a test need not
// know what the built-in preset left there. The list may hold at most 15 values, and nothing here
// rebuilds the colour table.
void set_on_off(DialogRenderer& r, std::initializer_list<float> values) {
  int i = 0;
  for (float v : values) r.plugin.param_on_off(i++).value = v;
  for (; i < 15; ++i) r.plugin.param_on_off(i).value = 0.0f;
}

// Counting stops at the first slot that is not exactly 1: {1, 1, 1, 0, 1} gives 3, as the later 1
// lies behind a gap, and 0.5 ends the count just as 0 does.
TEST(EditorRanges, CountsLeadingSlotsThatAreExactlyOn) {
  DialogRenderer r;
  EXPECT_EQ(r.get_current_range(), 13);  // built-in preset 0
  set_on_off(r, {1, 1, 1, 0, 1});
  EXPECT_EQ(r.get_current_range(), 3);
  set_on_off(r, {1, 1, 0.5f, 1});
  EXPECT_EQ(r.get_current_range(), 2);
  set_on_off(r, {0, 1});
  EXPECT_EQ(r.get_current_range(), 0);
  set_on_off(r, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1});
  r.plugin.rebuild(15);
  EXPECT_EQ(r.get_current_range(), 15);
}

TEST(EditorRanges, SetCurrentRangeTurnsSlotsOnAndOffAndPutsTheLowestAtZero) {
  DialogRenderer r;
  r.set_current_range(8);
  ASSERT_EQ(r.get_current_range(), 8);
  // Slot 8 is never the lowest slot in use for the counts 8, 5 and 10 (those are 7, 4 and 9), so
  // no step below may zero its position.
  const float pos8 = r.plugin.param_pos(8).value;
  const auto rgb9 = r.plugin.param_rgb(9);

  r.set_current_range(5);
  EXPECT_EQ(r.get_current_range(), 5);
  for (int i = 0; i < 15; ++i) EXPECT_EQ(r.plugin.param_on_off(i).value, i < 5 ? 1.0f : 0.0f) << i;
  EXPECT_EQ(r.plugin.param_pos(4).value, 0.0f);

  r.set_current_range(10);
  EXPECT_EQ(r.get_current_range(), 10);
  EXPECT_EQ(r.plugin.param_pos(8).value, pos8);  // back with what it last had
  EXPECT_EQ(r.plugin.param_pos(9).value, 0.0f);
  EXPECT_EQ(r.plugin.param_rgb(9).r, rgb9.r);
  EXPECT_EQ(r.plugin.param_rgb(9).g, rgb9.g);

  // Counts out of bounds are ignored, not clamped: clamping would turn 16 into 15 instead of
  // leaving 10.
  for (int bad : {16, 0, -1}) {
    r.set_current_range(bad);
    EXPECT_EQ(r.get_current_range(), 10) << bad;
  }
}

TEST(EditorPresets, LoadPresetNoTakesBuiltInAndLibraryPresets) {
  lmb_test::TempHome home;
  const std::string dir = home.presets_dir();
  lmb::Plugin lib(15);
  lib.switch_preset(7);
  ASSERT_TRUE(lib.export_preset(dir + "/first.lmb"));
  // The listing has to include the exported file before number 16, the first library entry, is
  // looked up.
  lmb::PresetLoader::rescan();

  DialogRenderer r;
  // Cleared so that the check further down proves that loading sets it.
  r.mapping_dirty = false;
  r.load_preset_no(3);
  lmb::Plugin three(15);
  three.switch_preset(3);
  EXPECT_EQ(std::vector<uint32_t>(r.plugin.table, r.plugin.table + 1024), std::vector<uint32_t>(three.table, three.table + 1024));
  EXPECT_EQ(r.plugin.get_params().fetch<lmb::ParamInt>("mode").value, 3);
  EXPECT_TRUE(r.mapping_dirty);

  r.load_preset_no(16);
  EXPECT_EQ(std::vector<uint32_t>(r.plugin.table, r.plugin.table + 1024), std::vector<uint32_t>(lib.table, lib.table + 1024));
  // The mode is the number that was loaded, although the file was exported from built-in preset 7.
  EXPECT_EQ(r.plugin.get_params().fetch<lmb::ParamInt>("mode").value, 16);
}

TEST(EditorInput, SpaceSwitchesThePreviewUnlessAPopupWithFieldsIsOpen) {
  lmb_test::LogCapture log;
  DialogRenderer r;
  r.save_as_requested = true;
  r.key_down(DialogKey::Space);
  EXPECT_FALSE(r.preview_mode);
  // Each popup flag is tested alone, so either one must be enough to hold Space back.
  r.save_as_requested = false;
  r.delete_requested = true;
  r.key_down(DialogKey::Space);
  EXPECT_FALSE(r.preview_mode);
  r.delete_requested = false;

  r.key_down(DialogKey::A);
  EXPECT_FALSE(r.preview_mode);
  r.key_down(DialogKey::Space);
  EXPECT_TRUE(r.preview_mode);
  r.key_down(DialogKey::Space);  // auto-repeat
  r.key_up(DialogKey::Space);
  EXPECT_FALSE(r.preview_mode);
  // Counting log lines catches what the flag cannot show: a repeated key press that sets the mode
  // again would log a second time.
  EXPECT_EQ(log.count(spdlog::level::info, "set_preview_mode: true"), 1);
  EXPECT_EQ(log.count(spdlog::level::info, "set_preview_mode: false"), 1);
}

// A renderer whose last frame was 500 points high and found slot `hovered` under the pointer.
void hover(DialogRenderer& r, int hovered) {
  r.imgui_ready = true;
  r.view_height = 500;
  r.hovered_range = hovered;
  // The handle is placed with the same height of 500 that the drag will use, and -1 must not be
  // used as a slot index.
  r.hovered_handle_y = hovered >= 0 ? int(DialogRenderer::scale_y(r.plugin.param_pos(hovered).value, 500)) : 0;
}

TEST(EditorInput, DraggingKeepsTheOrderAndNeverMovesTheOuterRanges) {
  DialogRenderer r;
  const int n = r.get_current_range();
  // Positions fall as the slot number rises, so slot 2 is the upper neighbour and slot 4 the lower
  // one.
  r.plugin.param_pos(2).value = 0.9f;
  r.plugin.param_pos(3).value = 0.5f;
  r.plugin.param_pos(4).value = 0.1f;
  const float p2 = 0.9f, p4 = 0.1f;

  hover(r, 3);
  r.mouse_down(110, r.hovered_handle_y + 2, 0);
  EXPECT_EQ(r.selected_range, 3);
  EXPECT_EQ(r.drag_offset, 2);
  r.mapping_dirty = false;
  // Far beyond either end the slot stops 0.01 short of its neighbour: 0.89 here, 0.11 for the move
  // to 2000.
  r.mouse_move(110, -400);
  EXPECT_EQ(r.plugin.param_pos(3).value, p2 - 0.01f);
  EXPECT_TRUE(r.mapping_dirty);
  r.mouse_move(110, 2000);
  EXPECT_EQ(r.plugin.param_pos(3).value, p4 + 0.01f);
  // 100 points below the top of the bar, grabbed 2 points below the handle.
  r.mouse_move(110, 30 + 100 + 2);
  // The bar is 500 - 2 * 30 = 440 points high. Pointer y 132 less the grab offset 2 is 130, which
  // is 100 below the top, so the position is about 0.773.
  EXPECT_FLOAT_EQ(r.plugin.param_pos(3).value, 1.0f - 100.0f / 440.0f);
  r.mouse_up(110, 0, 0);
  EXPECT_FALSE(r.dragging);
  EXPECT_EQ(r.dragged_range, -1);

  for (int outer : {0, n - 1}) {
    SCOPED_TRACE(outer);
    const float before = r.plugin.param_pos(outer).value;
    hover(r, outer);
    r.mouse_down(110, 200, 0);
    r.mouse_move(110, 250);
    r.mouse_up(110, 250, 0);
    EXPECT_EQ(r.plugin.param_pos(outer).value, before);
  }
}

// With neighbours this close the 0.01 margins cross: 0.50 - 0.01 = 0.49 lies below 0.495 + 0.01 =
// 0.505. Clamping to those limits alone could push the slot past a neighbour.
TEST(EditorInput, DraggingNeverPassesANeighbour) {
  const struct Case {
    const char* what;
    float above, at, below;
  } cases[] = {
      {"neighbours less than 2 % apart", 0.50f, 0.497f, 0.495f},
      {"neighbours pushed to one point", 0.701f, 0.701f, 0.701f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int dy : {-1, 1, -300, 300}) {
      SCOPED_TRACE(dy);
      DialogRenderer r;
      r.plugin.param_pos(2).value = c.above;
      r.plugin.param_pos(3).value = c.at;
      r.plugin.param_pos(4).value = c.below;
      hover(r, 3);
      r.mouse_down(110, r.hovered_handle_y, 0);
      r.mouse_move(110, r.hovered_handle_y + dy);
      EXPECT_LE(r.plugin.param_pos(3).value, c.above);
      EXPECT_GE(r.plugin.param_pos(3).value, c.below);
    }
  }
}

TEST(EditorInput, TheDraggedLabelShowsTheNearestPercentOfItsHandle) {
  // The pixel nearest each 10 % tick, by the drag formula, over the window heights a user
  // has: the label names the tick.
  for (int height = 300; height <= 1400; ++height) {
    for (int tick = 10; tick <= 90; tick += 10) {
      DialogRenderer r;
      // Neighbours at the extremes keep the drag limits away from the ticks of 10 to 90 %.
      r.plugin.param_pos(2).value = 1.0f;
      r.plugin.param_pos(4).value = 0.0f;
      hover(r, 3);
      // Must follow hover(), which sets the height to 500.
      r.view_height = height;
      r.drag_offset = 0;
      r.dragging = true;
      r.dragged_range = 3;
      // Inverts the drag formula: height 300 and tick 10 give 30 + 0.9 * 240 = 246. Rounding to a
      // pixel costs at most 0.5 / 240, about 0.21 %, which is under the half percent that would
      // change the label.
      const int y = int(std::lround(30.0 + (1.0 - tick / 100.0) * (height - 60)));
      r.mouse_move(110, y);
      ASSERT_EQ(lmb::percent_nearest(r.plugin.param_pos(3).value), tick) << "height " << height << ", y " << y;
    }
  }
}

TEST(EditorRanges, TheSelectedRangeFollowsTheNumberOfRangesDown) {
  DialogRenderer r;
  r.selected_range = 12;
  r.set_current_range(5);
  EXPECT_EQ(r.selected_range, 5);  // the first slot not in use, as the slider allows
  r.selected_range = 2;
  // Slot 2 is still in use with three ranges, so the selection stays.
  r.set_current_range(3);
  EXPECT_EQ(r.selected_range, 2);
}

TEST(EditorInput, PressesThatStartNoDrag) {
  DialogRenderer r;
  const float p3 = r.plugin.param_pos(3).value;
  // The middle button.
  hover(r, 3);
  r.mouse_down(110, 200, 2);
  EXPECT_FALSE(r.dragging);
  r.mouse_move(110, 100);
  EXPECT_EQ(r.plugin.param_pos(3).value, p3);
  // Nothing hovered: a drag of nothing that keeps the selection.
  r.selected_range = 5;
  hover(r, -1);
  r.mouse_down(300, 200, 0);
  EXPECT_TRUE(r.dragging);
  // The drag flag alone does not mean a slot is held; -1 marks a drag without one.
  EXPECT_EQ(r.dragged_range, -1);
  EXPECT_EQ(r.selected_range, 5);
  r.mouse_up(300, 200, 0);
  // Before the UI is ready the pointer is ignored altogether.
  DialogRenderer fresh;
  // A slot is hovered on purpose, so only the UI not being ready can stop the press.
  fresh.hovered_range = 3;
  fresh.mouse_down(110, 200, 0);
  fresh.mouse_move(110, 100);
  EXPECT_FALSE(fresh.dragging);
  // The move to y 100 was not even recorded.
  EXPECT_EQ(fresh.mouse_y, 0.0f);
}

}  // namespace
