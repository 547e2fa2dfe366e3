// The "Preset Editor" panel, its popups and the notification, driven through Dear ImGui
// with a scripted pointer and keyboard.
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include "common/temp_home.h"
#include "editor_view.h"
#include "storage/preset_loader.h"

namespace {

namespace fs = boost::filesystem;
using lmb::PresetLoader;
// Tall enough for the whole panel at the UI's font size, wide enough for a notification
// that shows a long path.
struct panel_view : lmb_test::editor_view {
  panel_view() : editor_view(2000, 1400) {}
};

class EditorPanels : public ::testing::Test {
 protected:
  void SetUp() override {
    presets = home.presets_dir();
    DialogRenderer::save_as_name[0] = 0;
  }
  // Library presets made from built-in presets, listed in the order given.
  void add_presets(std::initializer_list<std::pair<const char*, int>> files) {
    for (const auto& [name, builtin] : files) {
      lmb::Plugin m(15);
      m.switch_preset(static_cast<unsigned char>(builtin));
      ASSERT_TRUE(m.export_preset(presets + "/" + name));
    }
  }
  void open(panel_view& v) {
    ASSERT_TRUE(v.init());
    v.frame(2);
  }
  int mode(panel_view& v) { return v.int_param("mode"); }

  lmb_test::TempHome home;
  std::string presets;
};

TEST_F(EditorPanels, RangeSettingsFollowTheSelectedSlot) {
  panel_view v;
  open(v);
  ASSERT_EQ(v.r->get_current_range(), 13);
  // "Selected range" runs to n: the first slot not in use can be selected.
  v.drag_slider("Selected range", true);
  EXPECT_EQ(v.r->selected_range, 13);
  v.drag_slider("Selected range", false);
  EXPECT_EQ(v.r->selected_range, 0);

  // The outer ranges show their position on a slider that moves nothing.
  for (int s : {0, 12}) {
    SCOPED_TRACE(s);
    v.r->selected_range = s;
    v.frame();
    const float before = v.position(s);
    v.drag_slider("Position (IRE)", true);
    v.type_into_slider("Position (IRE)", "33");
    EXPECT_EQ(v.position(s), before);
  }

  // Between its neighbours: from 59 on the left to 41 on the right.
  v.position(2) = 0.6f;
  v.position(3) = 0.5f;
  v.position(4) = 0.4f;
  v.r->selected_range = 3;
  v.frame();
  v.drag_slider("Position (IRE)", false);
  EXPECT_FLOAT_EQ(v.position(3), 0.59f);
  v.drag_slider("Position (IRE)", true);
  EXPECT_FLOAT_EQ(v.position(3), 0.41f);
  v.type_into_slider("Position (IRE)", "45");
  EXPECT_FLOAT_EQ(v.position(3), 0.45f);

  // Flags of the selected slot.
  const bool gs = v.r->plugin.param_gs(3).value, sharp = v.r->plugin.param_extra(3).value;
  v.click("Grayscale");
  v.click("Sharp");
  EXPECT_NE(v.r->plugin.param_gs(3).value, gs);
  EXPECT_NE(v.r->plugin.param_extra(3).value, sharp);
}

TEST_F(EditorPanels, WithAllFifteenSlotsInUseTheLastSlotIsTheLastChoice) {
  panel_view v;
  open(v);
  for (int i = 0; i < 15; ++i) v.r->plugin.param_on_off(i).value = 1.0f;
  v.r->plugin.rebuild(15);
  v.r->mapping_dirty = true;
  v.frame();
  ASSERT_EQ(v.r->get_current_range(), 15);
  v.drag_slider("Selected range", true);  // there is no slot 15 to show
  EXPECT_EQ(v.r->selected_range, 14);
  v.frame();
  EXPECT_TRUE(v.shown("Range Color"));
}

TEST_F(EditorPanels, GlobalSettings) {
  panel_view v;
  open(v);
  // "Number of ranges" offers 2 to 14.
  v.type_into_slider("Number of ranges", "10");
  EXPECT_EQ(v.r->get_current_range(), 10);
  for (int i = 10; i < 15; ++i) EXPECT_EQ(v.r->plugin.param_on_off(i).value, 0.0f);
  EXPECT_EQ(v.position(9), 0.0f);
  v.drag_slider("Number of ranges", true);
  EXPECT_EQ(v.r->get_current_range(), 14);
  v.drag_slider("Number of ranges", false);
  EXPECT_EQ(v.r->get_current_range(), 2);

  auto& transparency = v.r->plugin.get_params().fetch<lmb::ParamFloatSlider>("transparency").value;
  v.type_into_slider("Transparency", "50");
  EXPECT_EQ(transparency, 0.5f);
  v.drag_slider("Transparency", true);
  EXPECT_EQ(transparency, 1.0f);
  v.drag_slider("Transparency", false);
  EXPECT_EQ(transparency, 5 * 0.01f);

  v.click("Show Scale");
  EXPECT_EQ(v.int_param("scale"), 0);
  v.click("Show Scale");
  EXPECT_EQ(v.int_param("scale"), 1);

  v.r->set_current_range(5);
  v.frame();
  v.click("Spread Evenly");
  const float spread[5] = {1.0f, 0.75f, 0.5f, 0.25f, 0.0f};
  for (int k = 0; k < 5; ++k) EXPECT_EQ(v.position(k), spread[k]) << k;
  // With one range there is nothing to spread.
  v.r->set_current_range(1);
  v.position(0) = 0.7f;
  v.frame();
  v.click("Spread Evenly");
  EXPECT_EQ(v.position(0), 0.7f);
}

TEST_F(EditorPanels, SaveAsSelectsTheFileItWroteByItsExactPath) {
  // "ANight" contains "Night" and sorts first: a search by name would pick it.
  add_presets({{"ANight.lmb", 3}});
  panel_view v;
  open(v);
  v.r->load_preset_no(6);
  v.frame();
  EXPECT_FALSE(v.shown("Rename"));
  EXPECT_FALSE(v.shown("Delete"));

  v.click("Save as...");
  std::snprintf(DialogRenderer::save_as_name, DialogRenderer::NAME_SIZE, "Night");
  v.frame();
  v.click("Save As/OK");
  EXPECT_FALSE(v.r->save_as_requested);
  ASSERT_EQ(lmb_test::list_dir(presets), (std::vector<std::string>{"ANight.lmb", "Night.lmb"}));
  EXPECT_EQ(mode(v), 17);
  EXPECT_EQ(PresetLoader::preset_name(mode(v) - 16), "Night");
  EXPECT_TRUE(v.shown("Rename"));
  lmb::Plugin saved(15);
  ASSERT_TRUE(saved.import_preset(presets + "/Night.lmb"));
  EXPECT_EQ(std::vector<uint32_t>(saved.table, saved.table + 1024),
            std::vector<uint32_t>(v.r->plugin.table, v.r->plugin.table + 1024));

  // The field keeps the name for the next opening in this process.
  panel_view again;
  open(again);
  again.click("Save as...");
  EXPECT_STREQ(DialogRenderer::save_as_name, "Night");
}

TEST_F(EditorPanels, SaveAsRefusesNamesThatAreNoPlainFileName) {
  panel_view v;
  open(v);
  const char* const bad[] = {"", ".", "..", "a/b", "../escape", "tab\tname"};
  for (const char* name : bad) {
    SCOPED_TRACE(name);
    v.click("Save as...");
    std::snprintf(DialogRenderer::save_as_name, DialogRenderer::NAME_SIZE, "%s", name);
    v.frame();
    v.click("Save As/OK");
    EXPECT_TRUE(v.r->save_as_requested);  // still open, with the reason under the field
    EXPECT_FALSE(v.r->save_as_error.empty());
    EXPECT_TRUE(lmb_test::list_dir(presets).empty());
    EXPECT_TRUE(lmb_test::list_dir(fs::path(presets).parent_path().string()) ==
                (std::vector<std::string>{"presets", "preseteditorimgui.ini"}) ||
                lmb_test::list_dir(fs::path(presets).parent_path().string()) == (std::vector<std::string>{"presets"}));
    EXPECT_EQ(mode(v), 0);
    v.click("Save As/Cancel");
    EXPECT_FALSE(v.r->save_as_requested);
    EXPECT_TRUE(v.r->save_as_error.empty());
  }
}

TEST_F(EditorPanels, SaveAsThatCannotWriteKeepsTheSelectionAndSaysSo) {
  add_presets({{"Other.lmb", 2}});
  fs::create_directory(presets + "/Night.lmb");  // a folder where the file would go
  panel_view v;
  open(v);
  v.r->load_preset_no(16);
  v.frame();
  v.click("Save as...");
  std::snprintf(DialogRenderer::save_as_name, DialogRenderer::NAME_SIZE, "Night");
  v.frame();
  v.click("Save As/OK");
  EXPECT_EQ(mode(v), 16);
  EXPECT_TRUE(v.r->notification_pending);
  EXPECT_EQ(v.r->notification_text,
            "The preset could not be saved to the below location:\n" + presets + "/Night.lmb");
}

TEST_F(EditorPanels, RenameAndDeleteActOnTheSelectedLibraryPreset) {
  add_presets({{"a.lmb", 2}, {"b.lmb", 3}});
  panel_view v;
  open(v);
  v.r->load_preset_no(16);
  v.frame();
  v.click("Rename");
  EXPECT_STREQ(v.r->rename_buffer, "a");
  std::snprintf(v.r->rename_buffer, DialogRenderer::NAME_SIZE, "Dawn");
  v.frame();
  v.click("Rename Preset/OK");
  EXPECT_FALSE(v.r->rename_requested);
  EXPECT_EQ(lmb_test::list_dir(presets), (std::vector<std::string>{"Dawn.lmb", "b.lmb"}));
  EXPECT_EQ(PresetLoader::preset_name(mode(v) - 16), "Dawn");

  // Delete: the file goes, and no other library preset becomes the current one, so
  // Save & Close cannot overwrite it with the deleted preset's settings.
  const std::string b_before = lmb_test::read_text(presets + "/b.lmb");
  v.click("Delete");
  v.click("Delete Preset/OK");
  EXPECT_FALSE(v.r->delete_requested);
  EXPECT_EQ(lmb_test::list_dir(presets), (std::vector<std::string>{"b.lmb"}));
  EXPECT_LT(mode(v), 16);
  EXPECT_FALSE(v.shown("Rename"));
  v.click("Save & Close");
  EXPECT_EQ(v.r->result, 2);
  EXPECT_EQ(lmb_test::read_text(presets + "/b.lmb"), b_before);
}

TEST_F(EditorPanels, FailedDeleteAndCancelledPopupsChangeNothing) {
  add_presets({{"a.lmb", 2}});
  panel_view v;
  open(v);
  v.r->load_preset_no(16);
  v.frame();
  v.click("Delete");
  v.click("Delete Preset/Cancel");
  EXPECT_EQ(lmb_test::list_dir(presets), (std::vector<std::string>{"a.lmb"}));
  // The file vanished behind the editor's back: the delete fails and the selection stays.
  fs::remove(presets + "/a.lmb");
  fs::create_directory(presets + "/a.lmb");
  fs::create_directory(presets + "/a.lmb/keep");  // a folder that remove() refuses
  v.click("Delete");
  v.click("Delete Preset/OK");
  EXPECT_EQ(mode(v), 16);
}

TEST_F(EditorPanels, SaveAndCloseRewritesOnlyASelectedLibraryPreset) {
  add_presets({{"a.lmb", 2}});
  {
    panel_view v;
    open(v);
    v.r->load_preset_no(16);
    v.r->set_current_range(4);
    v.frame();
    v.click("Save & Close");
    EXPECT_EQ(v.r->result, 2);
    lmb::Plugin saved(15);
    ASSERT_TRUE(saved.import_preset(presets + "/a.lmb"));
    EXPECT_EQ(saved.param_on_off(3).value, 1.0f);
    EXPECT_EQ(saved.param_on_off(4).value, 0.0f);
  }
  const std::string before = lmb_test::read_text(presets + "/a.lmb");
  panel_view v;
  open(v);
  v.r->load_preset_no(4);
  v.frame();
  v.click("Save & Close");
  EXPECT_EQ(v.r->result, 2);
  EXPECT_EQ(lmb_test::read_text(presets + "/a.lmb"), before);
  EXPECT_EQ(lmb_test::list_dir(presets), (std::vector<std::string>{"a.lmb"}));

  panel_view c;
  open(c);
  c.click("Cancel");
  EXPECT_EQ(c.r->result, 1);
}

TEST_F(EditorPanels, SaveAndCloseStillClosesWhenTheLibraryPresetCannotBeWritten) {
  fs::create_directory(presets + "/locked.lmb");  // listed, but no file can be written there
  lmb_test::LogCapture log;
  panel_view v;
  open(v);
  v.r->load_preset_no(16);
  v.frame();
  v.click("Save & Close");
  EXPECT_EQ(v.r->result, 2);
  EXPECT_EQ(log.count(spdlog::level::err, "Plugin::export_preset <" + presets + "/locked.lmb> failed"), 1);
}

TEST_F(EditorPanels, LutExportNumbersFilesAndReportsWhereTheyWent) {
  const std::string desktop = home.path() + "/Desktop";
  panel_view v;
  open(v);
  // No desktop folder: the home folder takes the export.
  v.click("Export 3D LUT");
  EXPECT_EQ(v.r->notification_text, "3D LUT exported to the below location:\n" + home.path() + "/lumaband_001.cube");

  // A free name that cannot be written (a link into a missing folder): the notification says so.
  fs::create_directory(desktop);
  fs::create_symlink("/nonexistent-folder/lut.cube", desktop + "/lumaband_001.cube");
  v.click("Export 3D LUT");
  EXPECT_EQ(v.r->notification_text, "3D LUT export failed, nothing was written to:\n" + desktop + "/lumaband_001.cube");

  fs::remove(desktop + "/lumaband_001.cube");
  lmb_test::write_text(desktop + "/lumaband_001.cube", "keep");
  for (const char* name : {"lumaband_002.cube", "lumaband_003.cube"}) {
    v.click("Export 3D LUT");
    EXPECT_TRUE(v.r->notification_pending);
    EXPECT_EQ(v.r->notification_text, std::string("3D LUT exported to the below location:\n") + desktop + "/" + name);
    EXPECT_TRUE(fs::exists(desktop + "/" + name));
  }
  EXPECT_EQ(lmb_test::read_text(desktop + "/lumaband_001.cube"), "keep");
  ASSERT_TRUE(v.shown("Notification"));
  EXPECT_EQ(v.r->item_rects["Notification"].x, 200.0f);
  EXPECT_EQ(v.r->item_rects["Notification"].y, 120.0f);

  // Its close button sits at the right end of the title bar.
  const glm::vec4 box = v.r->item_rects["Notification"];
  v.click_at({box.z - 14.0f, box.y + 14.0f});
  EXPECT_FALSE(v.r->notification_pending);
  EXPECT_TRUE(v.r->notification_text.empty());
  EXPECT_FALSE(v.shown("Notification"));
  v.click("Export 3D LUT");
  ASSERT_TRUE(v.shown("Notification"));
  EXPECT_EQ(v.r->item_rects["Notification"].x, 200.0f);
  EXPECT_EQ(v.r->item_rects["Notification"].y, 120.0f);
}

}  // namespace
