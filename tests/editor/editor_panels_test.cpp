// The "Preset Editor" panel, its popups and the notification, driven through Dear ImGui
// with a scripted pointer and keyboard.
#include <sys/resource.h>
#include <unistd.h>

#include <cctype>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "common/temp_home.h"
#include "editor_view.h"
#include "model/mapping_constants.h"
#include "storage/preset_loader.h"
#include "storage/shipped_presets.h"

namespace {

namespace fs = boost::filesystem;
using lmb::PresetLoader;

// While it lives the process can open no more files, so listing a folder fails (EMFILE):
// a listing failure that root, whom no permission stops, meets too.
class NoFreeDescriptors {
 public:
  NoFreeDescriptors() {
    getrlimit(RLIMIT_NOFILE, &m_old);
    const int lowest = ::dup(2);  // every descriptor below it is in use
    ::close(lowest);
    rlimit tight = m_old;
    tight.rlim_cur = rlim_t(lowest);
    setrlimit(RLIMIT_NOFILE, &tight);
  }
  ~NoFreeDescriptors() { setrlimit(RLIMIT_NOFILE, &m_old); }
  NoFreeDescriptors(const NoFreeDescriptors&) = delete;
  NoFreeDescriptors& operator=(const NoFreeDescriptors&) = delete;

 private:
  rlimit m_old{};
};

// What the preview's colour table texture holds, 4 bytes per entry.
std::vector<uint8_t> mapping_texture_bytes(lmb_test::editor_view& v) {
  v.gl.make_current();
  std::vector<uint8_t> bytes(4 * lmb::Plugin::TABLE_SIZE);
  glBindTexture(GL_TEXTURE_2D, v.r->mapping_texture.id());
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
  return bytes;
}

std::vector<uint8_t> table_bytes(const lmb::Plugin& m) {
  std::vector<uint8_t> bytes;
  for (int i = 0; i < lmb::Plugin::TABLE_SIZE; ++i)
    for (int shift : {24, 16, 8, 0}) bytes.push_back(uint8_t(m.table[i] >> shift));
  return bytes;
}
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
  // Every file of the presets folder with its bytes.
  std::map<std::string, std::string> library_files() const {
    std::map<std::string, std::string> files;
    for (const auto& name : lmb_test::list_dir(presets)) files[name] = lmb_test::read_text(presets + "/" + name);
    return files;
  }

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
  v.r->load_preset_no(17);  // Other, listed after the folder
  v.frame();
  v.click("Save as...");
  std::snprintf(DialogRenderer::save_as_name, DialogRenderer::NAME_SIZE, "Night");
  v.frame();
  v.click("Save As/OK");
  EXPECT_EQ(mode(v), 17);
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

TEST_F(EditorPanels, RenameSaysWhyANameIsRefusedAndKeepsTheMenuSorted) {
  add_presets({{"a.lmb", 2}, {"b.lmb", 3}});
  panel_view v;
  open(v);
  v.r->load_preset_no(16);
  v.frame();
  v.click("Rename");
  const struct Case {
    const char* name;
    const char* why;
  } refused[] = {{"b", "The presets folder already holds \"b.lmb\"."},
                 {"x/y", "\"x/y\" is no plain file name"},
                 {"", "Type a name for the preset."}};
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    std::snprintf(v.r->rename_buffer, DialogRenderer::NAME_SIZE, "%s", c.name);
    v.frame();
    v.click("Rename Preset/OK");
    EXPECT_TRUE(v.r->rename_requested);
    EXPECT_NE(v.shown_texts.find(c.why), std::string::npos) << v.shown_texts;
    EXPECT_EQ(lmb_test::list_dir(presets), (std::vector<std::string>{"a.lmb", "b.lmb"}));
  }
  std::snprintf(v.r->rename_buffer, DialogRenderer::NAME_SIZE, "z");
  v.frame();
  v.click("Rename Preset/OK");
  EXPECT_FALSE(v.r->rename_requested);
  EXPECT_EQ(PresetLoader::s_presets, (std::vector<std::string>{presets + "/b.lmb", presets + "/z.lmb"}));
  EXPECT_EQ(mode(v), 17);
  EXPECT_EQ(v.r->preset_file, presets + "/z.lmb");
}

TEST_F(EditorPanels, AFileKnownOnlyByItsNumberIsWrittenOnlyWhenTheUserSaysSo) {
  add_presets({{"a.lmb", 2}, {"b.lmb", 3}});
  const struct Case {
    const char* button;
    int result;
    bool written;
  } cases[] = {{"Cancel", 0, false}, {"Keep the File", 2, false}, {"Replace", 2, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    const std::string before = lmb_test::read_text(presets + "/b.lmb");
    panel_view v;
    PresetLoader::rescan();
    // The file at the number an older version's project stored, as the effect hands it over.
    v.r->settle(DialogRenderer::Origin::library(presets + "/b.lmb", false));
    open(v);
    EXPECT_FALSE(v.r->file_confirmed);
    v.r->set_current_range(4);
    v.frame();
    v.click("Save & Close");
    EXPECT_EQ(v.r->result, 0);
    EXPECT_NE(v.shown_texts.find("replace the library preset \"b.lmb\""), std::string::npos) << v.shown_texts;
    v.click(std::string("Replace Preset File/") + c.button);
    EXPECT_EQ(v.r->result, c.result);
    EXPECT_EQ(lmb_test::read_text(presets + "/b.lmb") != before, c.written);
    EXPECT_EQ(v.r->written_file, c.written ? presets + "/b.lmb" : "");
  }
}

TEST_F(EditorPanels, LibraryPresetsBeyondTheHostsMenuAreSaidToBeReachableHereOnly) {
  add_presets({{"a.lmb", 2}, {"b.lmb", 3}, {"c.lmb", 4}});
  panel_view v;
  v.r->host_menu_reach = 2;
  open(v);
  EXPECT_TRUE(v.shown("Menu reach"));
  v.r->load_preset_no(18);  // c, beyond the menu
  v.frame();
  v.click("Save & Close");
  EXPECT_EQ(v.r->written_file, presets + "/c.lmb");
  EXPECT_EQ(mode(v), 0);  // no number names it in the host
  EXPECT_EQ(v.r->bound_file(), presets + "/c.lmb");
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

TEST_F(EditorPanels, SaveAndCloseSaysWhyTheLibraryPresetCannotBeWrittenThenCloses) {
  add_presets({{"locked.lmb", 3}});
  lmb_test::LogCapture log;
  panel_view v;
  open(v);
  v.r->load_preset_no(16);
  v.frame();
  // Replaced by a folder while the editor is open: listed, but no file can be written there.
  fs::remove(presets + "/locked.lmb");
  fs::create_directory(presets + "/locked.lmb");
  v.click("Save & Close");
  // Open until the user has read why; the settings still go back to the effect then.
  EXPECT_EQ(v.r->result, 0);
  ASSERT_TRUE(v.shown("Notification"));
  EXPECT_EQ(v.r->notification_text.rfind("The preset could not be saved:\n" + presets + "/locked.lmb: ", 0), 0u)
      << v.r->notification_text;
  v.click("Notification/OK");
  EXPECT_EQ(v.r->result, 2);
  EXPECT_EQ(log.count(spdlog::level::err, "Plugin::export_preset <" + presets + "/locked.lmb> failed"), 1);
  EXPECT_EQ(v.r->written_file, "");
  EXPECT_EQ(v.r->write_error.rfind(presets + "/locked.lmb: ", 0), 0u) << v.r->write_error;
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
  // 32 points per axis: the size line and one line per grid point.
  std::istringstream lut(lmb_test::read_text(desktop + "/lumaband_002.cube"));
  int sizes = 0, points = 0;
  for (std::string line; std::getline(lut, line);) {
    if (line == "LUT_3D_SIZE 32") ++sizes;
    if (!line.empty() && (std::isdigit(static_cast<unsigned char>(line[0])) || line[0] == '-')) ++points;
  }
  EXPECT_EQ(sizes, 1);
  EXPECT_EQ(points, 32 * 32 * 32);
  EXPECT_EQ(lmb_test::read_text(desktop + "/lumaband_001.cube"), "keep");
  ASSERT_TRUE(v.shown("Notification"));
  EXPECT_EQ(v.r->item_rects["Notification"].x, 200.0f);
  EXPECT_EQ(v.r->item_rects["Notification"].y, 120.0f);

  // Its close button sits at the right end of the title bar.
  const glm::vec4 box = v.r->item_rects["Notification"];
  v.ui->make_current();
  const float bar = ImGui::GetFrameHeight();
  // The last export's click raised the panel, which covers most of the notification.
  ImGui::SetWindowFocus("Lumaband | Notification");
  v.click_at({box.z - bar * 0.5f - 1.0f, box.y + bar * 0.5f});
  EXPECT_FALSE(v.r->notification_pending);
  EXPECT_TRUE(v.r->notification_text.empty());
  EXPECT_FALSE(v.shown("Notification"));
  v.click("Export 3D LUT");
  ASSERT_TRUE(v.shown("Notification"));
  EXPECT_EQ(v.r->item_rects["Notification"].x, 200.0f);
  EXPECT_EQ(v.r->item_rects["Notification"].y, 120.0f);
}

TEST_F(EditorPanels, LoadPresetFromTheMenuRecoloursThePreview) {
  panel_view v;
  open(v);
  lmb::Plugin r3d(15), arri(15);
  r3d.switch_preset(0);
  arri.switch_preset(5);
  ASSERT_EQ(mapping_texture_bytes(v), table_bytes(r3d));
  v.click("Load Preset");
  v.click("Load Preset/ARRI");
  EXPECT_EQ(mode(v), 5);
  EXPECT_EQ(v.r->get_current_range(), 10);
  EXPECT_EQ(mapping_texture_bytes(v), table_bytes(arri));
}

TEST_F(EditorPanels, ALibraryPresetIsFollowedByItsFileWhenTheLibraryChangedBeforeOpening) {
  // The editor was last left on m.lmb, number 17 of c, m, x; then, before this opening,
  // another instance changed the library.
  struct Case {
    const char* what;
    std::function<void(const std::string&)> change;
    bool gone;  // m.lmb itself is no longer there
  };
  auto rename = [](const char* from, const char* to) {
    return [from, to](const std::string& dir) { fs::rename(dir + "/" + from, dir + "/" + to); };
  };
  const Case cases[] = {
      {"a preset added before it", [this](const std::string&) { add_presets({{"a.lmb", 9}}); }, false},
      {"a preset after it renamed to sort before it", rename("x.lmb", "b.lmb"), false},
      {"the preset before it deleted", [](const std::string& dir) { fs::remove(dir + "/c.lmb"); }, false},
      {"its own file deleted", [](const std::string& dir) { fs::remove(dir + "/m.lmb"); }, true},
      {"its own file renamed", rename("m.lmb", "n.lmb"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(presets);
    fs::create_directory(presets);
    add_presets({{"c.lmb", 2}, {"m.lmb", 3}, {"x.lmb", 4}});
    ASSERT_TRUE(PresetLoader::rescan());
    panel_view v;
    v.r->load_preset_no(17);
    c.change(presets);
    open(v);
    v.r->set_current_range(4);
    v.frame();
    const auto before = library_files();
    if (!c.gone) {
      // The menu names m: Rename offers its name.
      v.click("Rename");
      EXPECT_STREQ(v.r->rename_buffer, "m");
      v.click("Rename Preset/Cancel");
      EXPECT_EQ(PresetLoader::preset_name(mode(v) - 16), "m");
      EXPECT_FALSE(v.r->notification_pending);
    } else {
      EXPECT_FALSE(v.shown("Rename"));
      EXPECT_FALSE(v.shown("Delete"));
      EXPECT_TRUE(v.r->notification_pending);
      EXPECT_NE(v.r->notification_text.find(presets + "/m.lmb"), std::string::npos) << v.r->notification_text;
      EXPECT_NE(v.r->notification_text.find("Save as..."), std::string::npos) << v.r->notification_text;
    }
    v.click("Save & Close");
    EXPECT_EQ(v.r->result, 2);
    auto after = library_files();
    if (!c.gone) {
      lmb::Plugin saved(15);
      ASSERT_TRUE(saved.import_preset(presets + "/m.lmb"));
      EXPECT_EQ(saved.param_on_off(3).value, 1.0f);
      EXPECT_EQ(saved.param_on_off(4).value, 0.0f);
      after.erase("m.lmb");
      auto others = before;
      others.erase("m.lmb");
      EXPECT_EQ(after, others);
    } else {
      EXPECT_EQ(after, before);
    }
  }
}

TEST_F(EditorPanels, SaveAsAsksBeforeReplacingAPresetOfTheSameName) {
  add_presets({{"Night.lmb", 3}});
  const std::string before = lmb_test::read_text(presets + "/Night.lmb");
  panel_view v;
  open(v);
  v.r->load_preset_no(5);
  v.frame();
  v.click("Save as...");
  std::snprintf(DialogRenderer::save_as_name, DialogRenderer::NAME_SIZE, "Night");
  v.frame();
  v.click("Save As/OK");
  ASSERT_TRUE(v.shown("Replace Preset/OK"));
  EXPECT_EQ(lmb_test::read_text(presets + "/Night.lmb"), before);

  // Cancel writes nothing and goes back to the name.
  v.click("Replace Preset/Cancel");
  EXPECT_EQ(lmb_test::read_text(presets + "/Night.lmb"), before);
  EXPECT_TRUE(v.r->save_as_requested);
  EXPECT_EQ(mode(v), 5);

  v.click("Save As/OK");
  v.click("Replace Preset/OK");
  EXPECT_FALSE(v.r->save_as_requested);
  EXPECT_EQ(mode(v), 16);
  lmb::Plugin saved(15), arri(15);
  ASSERT_TRUE(saved.import_preset(presets + "/Night.lmb"));
  arri.switch_preset(5);
  EXPECT_EQ(table_bytes(saved), table_bytes(arri));
}

TEST_F(EditorPanels, APresetsFolderThatCannotBeMadeIsTriedOncePerOpeningAndAfterSaveAs) {
  // A link to nowhere: the folder is "missing", and cannot be made where the link is.
  fs::remove_all(presets);
  fs::create_symlink("missing/presets", presets);
  lmb_test::LogCapture log;
  panel_view v;
  open(v);
  v.frame(60);
  EXPECT_EQ(log.count(spdlog::level::warn, "PresetLoader: cannot create presets dir"), 1);

  v.click("Save as...");
  std::snprintf(DialogRenderer::save_as_name, DialogRenderer::NAME_SIZE, "Night");
  v.frame();
  v.click("Save As/OK");
  v.frame(30);
  EXPECT_EQ(log.count(spdlog::level::warn, "PresetLoader: cannot create presets dir"), 2);
  EXPECT_TRUE(v.r->notification_pending);  // the write failed, and says so
}

TEST_F(EditorPanels, AFolderThatCannotBeListedIsReportedAndTheEditorStaysUsable) {
#if defined(__SANITIZE_ADDRESS__)
  // UndefinedBehaviorSanitizer probes memory through a pipe, which a full descriptor table
  // refuses: it would report every object it checks as broken.
  GTEST_SKIP() << "the sanitizers need free file descriptors of their own";
#endif
  add_presets({{"a.lmb", 2}, {"b.lmb", 3}});
  const std::string unreadable = "The presets folder could not be read:\n";
  {
    SCOPED_TRACE("at opening");
    panel_view v;
    {
      NoFreeDescriptors full;
      ASSERT_TRUE(v.init());
    }
    v.frame(2);
    EXPECT_TRUE(v.r->notification_pending);
    EXPECT_EQ(v.r->notification_text.rfind(unreadable, 0), 0u) << v.r->notification_text;
    v.click("Show Scale");
    EXPECT_EQ(v.int_param("scale"), 0);
  }
  {
    SCOPED_TRACE("after Delete");
    panel_view v;
    open(v);
    v.r->load_preset_no(16);
    v.frame();
    v.click("Delete");
    {
      NoFreeDescriptors full;
      v.click("Delete Preset/OK");
    }
    EXPECT_EQ(lmb_test::list_dir(presets), (std::vector<std::string>{"b.lmb"}));
    EXPECT_FALSE(v.r->delete_requested);
    EXPECT_LT(mode(v), 16);
    EXPECT_EQ(v.r->notification_text.rfind(unreadable, 0), 0u) << v.r->notification_text;
    v.click("Show Scale");
    EXPECT_EQ(v.int_param("scale"), 0);
    // The next listing finds the folder again.
    v.click("Save as...");
    std::snprintf(DialogRenderer::save_as_name, DialogRenderer::NAME_SIZE, "Night");
    v.frame();
    v.click("Save As/OK");
    EXPECT_EQ(PresetLoader::preset_name(mode(v) - 16), "Night");
  }
}

TEST_F(EditorPanels, TypedValuesStayWithinTheLimitsTheirControlsShow) {
  // Slot 3 between neighbours at 60 % and 40 %: its slider runs from 59 down to 41.
  const struct Case {
    const char* control;
    const char* typed;
    float stored;  // selected range and number of ranges as counts, the others as stored
  } cases[] = {
      {"Position (IRE)", "150", 0.59f}, {"Position (IRE)", "-20", 0.41f}, {"Position (IRE)", "53", 0.53f},
      {"Transparency", "500", 1.0f},    {"Transparency", "0", 5 * 0.01f}, {"Transparency", "22", 22 * 0.01f},
      {"Number of ranges", "15", 14},   {"Number of ranges", "1", 2},     {"Selected range", "40", 13},
      {"Selected range", "-3", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.control) + " " + c.typed);
    panel_view v;
    open(v);
    v.position(2) = 0.6f;
    v.position(3) = 0.5f;
    v.position(4) = 0.4f;
    v.r->selected_range = 3;
    v.frame();
    v.type_into_slider(c.control, c.typed);
    const std::string control = c.control;
    const float stored = control == "Position (IRE)"     ? v.position(3)
                         : control == "Transparency"     ? v.r->plugin.get_params().fetch<lmb::ParamFloatSlider>("transparency").value
                         : control == "Number of ranges" ? float(v.r->get_current_range())
                                                         : float(v.r->selected_range);
    EXPECT_EQ(stored, c.stored);
  }
}

TEST_F(EditorPanels, TypedColourChannelsStayWithinTheTableAndTheTableFollows) {
  // The four fields share the item width less the colour square, 4 apart.
  const float field = (224.0f - 20.0f - 4.0f - 3 * 4.0f) / 4.0f + 4.0f;
  // A value that is no number keeps the channel. The fields show 0 to 255 unless the user
  // picks 0.00 to 1.00 in their menu; in either, "*1e39" multiplies past the largest float,
  // which the integer display takes as its largest value.
  const struct Case {
    int channel;  // R, G, B, A
    const char* typed;
    float stored;
    bool unit_display = false;
  } cases[] = {{0, "300", 1.0f},        {1, "-40", 0.0f},         {2, "200", 200 / 255.0f},
               {3, "1000", 1.0f},       {0, "nan", 0.5f},         {1, "-inf", 0.5f},
               {0, "*1e39", 1.0f},      {0, "nan", 0.5f, true},   {1, "*1e39", 0.5f, true},
               {2, "0.25", 0.25f, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.channel) + " " + c.typed + (c.unit_display ? " (0.00 to 1.00)" : ""));
    panel_view v;
    open(v);
    v.ui->make_current();
    ImGui::SetColorEditOptions(c.unit_display ? ImGuiColorEditFlags_Float : ImGuiColorEditFlags_Uint8);
    v.r->selected_range = 0;
    auto& rgb = v.r->plugin.param_rgb(0);
    rgb.r = rgb.g = rgb.b = rgb.a = 0.5f;
    v.r->mapping_dirty = true;
    v.frame();
    const uint32_t before = v.r->plugin.table[1023];
    const glm::vec4 box = v.r->item_rects.at("Range Color");
    v.type_into_at({box.x + field * float(c.channel) + 10.0f, (box.y + box.w) * 0.5f}, c.typed);
    const float got[4] = {rgb.r, rgb.g, rgb.b, rgb.a};
    EXPECT_FLOAT_EQ(got[c.channel], c.stored);
    // The next frame's table shows the edit in the top range, as the saved document does.
    v.frame();
    EXPECT_EQ(v.r->plugin.table[1023] != before, c.stored != 0.5f);
    EXPECT_EQ(v.shown_texts.find("nan"), std::string::npos) << v.shown_texts;
    EXPECT_FALSE(v.r->mapping_dirty);
    lmb::Plugin saved(15);
    ASSERT_TRUE(saved.import_string(v.r->plugin.export_string()));
    EXPECT_EQ(mapping_texture_bytes(v), table_bytes(saved));
  }
}

TEST_F(EditorPanels, ColorTransitionsChosenFromItsMenuRebuildTheTable) {
  panel_view v;
  open(v);
  ASSERT_EQ(v.int_param("param_sharp"), 0);
  const glm::vec4 box = v.r->item_rects.at("Color transitions");
  // Menu items lie under the box, one text line and one spacing apart.
  for (int item : {2, 1, 0}) {
    SCOPED_TRACE(item);
    const std::vector<uint32_t> before(v.r->plugin.table, v.r->plugin.table + 1024);
    v.click("Color transitions");
    v.click_at({box.x + 40.0f, box.w + 8.0f + 18.0f * float(item) + 7.0f});
    EXPECT_EQ(v.int_param("param_sharp"), item);
    EXPECT_FALSE(v.r->mapping_dirty);
    EXPECT_NE(std::vector<uint32_t>(v.r->plugin.table, v.r->plugin.table + 1024), before);
  }
}

TEST_F(EditorPanels, SlidersShowTheValuesSet) {
  panel_view v;
  open(v);
  auto& transparency = v.r->plugin.get_params().fetch<lmb::ParamFloatSlider>("transparency").value;
  for (int t = 5; t <= 100; ++t) {
    SCOPED_TRACE("transparency " + std::to_string(t));
    transparency = float(t) * 0.01f;  // as the slider stores it
    v.frame();
    EXPECT_EQ(v.shown_number("Transparency"), t);
  }

  // Slot 3 with neighbours two steps apart: one step left to it, which the slider shows
  // and keeps at both of its ends.
  v.r->selected_range = 3;
  for (int k = 0; k <= 96; ++k) {
    SCOPED_TRACE("lower neighbour " + std::to_string(k));
    v.position(2) = float(k + 2) / 100.0f;
    v.position(3) = float(k + 1) / 100.0f;
    v.position(4) = float(k) / 100.0f;
    v.frame();
    EXPECT_EQ(v.shown_number("Position (IRE)"), k + 1);
    v.drag_slider("Position (IRE)", true);
    EXPECT_EQ(v.position(3), float(k + 1) / 100.0f);
    EXPECT_EQ(v.shown_number("Position (IRE)"), k + 1);
    v.drag_slider("Position (IRE)", false);
    EXPECT_EQ(v.position(3), float(k + 1) / 100.0f);
  }

  v.position(2) = 0.6f;
  v.position(4) = 0.4f;
  v.type_into_slider("Position (IRE)", "53");
  EXPECT_EQ(v.shown_number("Position (IRE)"), 53);
  v.type_into_slider("Number of ranges", "9");
  EXPECT_EQ(v.shown_number("Number of ranges"), 9);
  v.type_into_slider("Selected range", "5");
  EXPECT_EQ(v.shown_number("Selected range"), 5);
}

TEST_F(EditorPanels, WithTheStopsMeasureThePositionSliderStepsInEighthsOfAStop) {
  panel_view v;
  open(v);
  v.click("Measure");
  v.click("Measure/Stops");
  ASSERT_EQ(v.int_param("saturation"), lmb::kMeasureStops);
  EXPECT_FALSE(v.shown("Position (IRE)"));
  // Slot 3 at +1 stop between +2 and 0: it keeps 1 % (0.16 stop) from each, on whole eighths.
  v.position(2) = 0.625f;
  v.position(3) = 0.5625f;
  v.position(4) = 0.5f;
  v.r->selected_range = 3;
  v.frame();
  EXPECT_NE(v.shown_texts.find("{ +1 stop } Position (stops)"), std::string::npos) << v.shown_texts;
  const struct Case {
    const char* what;
    std::function<void()> act;
    float stops;  // where slot 3 then is
    const char* shown;
  } cases[] = {
      {"dragged left", [&] { v.drag_slider("Position (stops)", false); }, 1.75f, "+1.75 stops"},
      {"dragged right", [&] { v.drag_slider("Position (stops)", true); }, 0.25f, "+0.25 stops"},
      {"typed, to the nearest eighth", [&] { v.type_into_slider("Position (stops)", "1.3"); }, 1.25f, "+1.25 stops"},
      {"typed beyond a neighbour", [&] { v.type_into_slider("Position (stops)", "-3"); }, 0.25f, "+0.25 stops"},
      {"typed in no number", [&] { v.type_into_slider("Position (stops)", "x"); }, 0.25f, "+0.25 stops"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.act();
    EXPECT_EQ(v.position(3), (c.stops + 8.0f) / 16.0f);
    EXPECT_NE(v.shown_texts.find("{ " + std::string(c.shown) + " } Position (stops)"), std::string::npos)
        << v.shown_texts;
  }
  // Back to luminosity, the slider is in percent again.
  v.click("Measure");
  v.click("Measure/Luminosity");
  EXPECT_EQ(v.shown_number("Position (IRE)"), 52);
  EXPECT_FALSE(v.shown("Position (stops)"));
}

TEST_F(EditorPanels, ShippedPresetsLoadFromTheMenuAndAreKeptOnlyUnderANewName) {
  add_presets({{"a.lmb", 2}});
  panel_view v;
  open(v);
  v.click("Load Preset");
  // After the built-in presets and the library, at the end of the menu.
  for (const lmb::ShippedPreset& p : lmb::shipped_presets())
    EXPECT_GT(v.centre("Load Preset/" + std::string(p.name)).y, v.centre("Load Preset/a").y) << p.name;
  v.point(v.centre("Load Preset/R3D"));
  for (int turn = 0; turn < 10; ++turn) {
    v.os->wheel = -1.0f;
    v.frame();
  }
  v.click("Load Preset/Stops");
  lmb::Plugin stops(15);
  ASSERT_TRUE(stops.import_string(std::string(lmb::shipped_preset("Stops")->text)));
  int in_use = 0;
  while (in_use < 15 && stops.param_on_off(in_use).value == 1.0f) ++in_use;
  stops.rebuild(in_use);
  EXPECT_EQ(v.int_param("saturation"), lmb::kMeasureStops);
  EXPECT_EQ(mapping_texture_bytes(v), table_bytes(stops));
  EXPECT_NE(v.shown_texts.find("{ Stops } Load Preset"), std::string::npos) << v.shown_texts;
  EXPECT_FALSE(v.shown("Rename"));
  EXPECT_FALSE(v.shown("Delete"));

  // Save & Close asks for a name; cancelled, the editor stays open and nothing is written.
  v.click("Save & Close");
  ASSERT_TRUE(v.shown("Save As/OK"));
  v.click("Save As/Cancel");
  EXPECT_EQ(v.r->result, 0);
  EXPECT_EQ(lmb_test::list_dir(presets), (std::vector<std::string>{"a.lmb"}));
  // Saved under the name offered, the library preset is the current one and the editor closes.
  v.click("Save & Close");
  v.click("Save As/OK");
  EXPECT_EQ(v.r->result, 2);
  EXPECT_EQ(lmb_test::list_dir(presets), (std::vector<std::string>{"Stops.lmb", "a.lmb"}));
  EXPECT_EQ(v.r->bound_file(), presets + "/Stops.lmb");
  lmb::Plugin saved(15);
  ASSERT_TRUE(saved.import_preset(presets + "/Stops.lmb"));
  EXPECT_EQ(saved.get_params().fetch<lmb::ParamInt>("saturation").value, lmb::kMeasureStops);
}

TEST_F(EditorPanels, EveryControlIsWholeAndReachableInTheDefaultWindow) {
  lmb_test::editor_view v;  // 1100 × 500, one pixel per point
  ASSERT_TRUE(v.init());
  v.frame(2);
  const glm::vec4 panel = v.r->item_rects.at("Preset Editor");
  EXPECT_GE(panel.x, 0.0f);
  EXPECT_GE(panel.y, 0.0f);
  EXPECT_LE(panel.z, 1100.0f);
  EXPECT_LE(panel.w, 500.0f);

  const char* const controls[] = {"Selected range",    "Position (IRE)",   "Range Color",  "Grayscale",
                                  "Sharp",             "Load Preset",      "Save as...",   "Measure",
                                  "Color transitions", "Number of ranges", "Transparency", "Show Scale",
                                  "Spread Evenly",     "Export 3D LUT",    "Cancel",       "Save & Close"};
  std::set<std::string> whole;
  // From the top of the panel to its end, a turn of the wheel at a time.
  for (int turn = 0; turn < 20; ++turn) {
    for (const char* c : controls) {
      const glm::vec4 box = v.r->item_rects.at(c);
      if (box.y >= panel.y && box.w <= panel.w && box.x >= panel.x && box.z <= panel.z) whole.insert(c);
    }
    v.point({(panel.x + panel.z) * 0.5f, (panel.y + panel.w) * 0.5f});
    v.os->wheel = -1.0f;
    v.frame(2);
  }
  for (const char* c : controls) EXPECT_EQ(whole.count(c), 1u) << c;

  // Button labels fit their buttons.
  v.ui->make_current();
  const ImVec2 pad = ImGui::GetStyle().FramePadding;
  const struct {
    const char* control;
    const char* label;
  } buttons[] = {{"Save as...", "Save as..."},
                 {"Spread Evenly", "Spread Evenly"},
                 {"Export 3D LUT", "\xef\x86\xb3 Export 3D LUT"},
                 {"Cancel", "\xef\x81\x9e Cancel"},
                 {"Save & Close", "\xef\x83\x87 Save & Close"}};
  for (const auto& b : buttons) {
    SCOPED_TRACE(b.control);
    const glm::vec4 box = v.r->item_rects.at(b.control);
    const ImVec2 text = ImGui::CalcTextSize(b.label);
    EXPECT_LE(text.x + 2 * pad.x, box.z - box.x);
    EXPECT_LE(text.y + 2 * pad.y, box.w - box.y);
  }

  v.click("Save & Close");
  EXPECT_EQ(v.r->result, 2);
}

}  // namespace

TEST_F(EditorPanels, NumberOfRangesDownAndBackUpGivesTheBoundariesBack) {
  add_presets({{"a.lmb", 5}});  // ARRI: ten ranges
  panel_view v;
  open(v);
  v.r->load_preset_no(16);
  v.frame();
  std::vector<float> before;
  for (int i = 0; i < 15; ++i) before.push_back(v.position(i));
  // The slider dragged to 2 and back, through every value.
  for (int n = 9; n >= 2; --n) v.type_into_slider("Number of ranges", std::to_string(n));
  EXPECT_EQ(v.r->get_current_range(), 2);
  EXPECT_EQ(v.position(1), 0.0f);
  for (int n = 3; n <= 10; ++n) v.type_into_slider("Number of ranges", std::to_string(n));
  std::vector<float> after;
  for (int i = 0; i < 15; ++i) after.push_back(v.position(i));
  EXPECT_EQ(after, before);
  v.click("Save & Close");
  EXPECT_EQ(v.r->result, 2);
  lmb::Plugin saved(15);
  ASSERT_TRUE(saved.import_preset(presets + "/a.lmb"));
  for (int i = 0; i < 15; ++i) EXPECT_EQ(saved.param_pos(i).value, before[size_t(i)]) << i;
}
