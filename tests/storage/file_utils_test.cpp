// The product folder and its files: where they are, which folder an existing user keeps, and
// that computing a path never creates or moves anything.
#include <gtest/gtest.h>

#include "common/temp_home.h"
#include "storage/file_utils.h"
#include "storage/preset_loader.h"

using lmb::FileUtils;
namespace fs = boost::filesystem;

#ifdef __APPLE__
#define LMB_PRODUCT "/Library/Application Support/Lumaband"
#else
#define LMB_PRODUCT "/.local/share/Lumaband"
#endif

TEST(FileUtils, ProductFilesAndTheirCaching) {
  lmb_test::TempHome scratch;  // leaves the XDG folders unset for the test
  const std::string old_home = std::getenv("HOME");
  setenv("HOME", "/Users/ann", 1);
  EXPECT_EQ(FileUtils::get_lumaband_ofx_config_path(), "/Users/ann" LMB_PRODUCT "/config.ini");
  EXPECT_EQ(FileUtils::get_rodirez_log_path(), "/Users/ann" LMB_PRODUCT "/rozev.log");
  EXPECT_EQ(FileUtils::get_product_dir(), "/Users/ann" LMB_PRODUCT);
  EXPECT_EQ(FileUtils::get_lumaband_preset_editor_imgui_ini_path(), "/Users/ann" LMB_PRODUCT "/preseteditorimgui.ini");
  EXPECT_EQ(FileUtils::get_lumaband_preset_editor_imgui_log_path(), "/Users/ann" LMB_PRODUCT "/preseteditorimgui.log");

  // The editor's two files are fixed on first use; the others follow HOME.
  setenv("HOME", "/Users/bob/", 1);
  EXPECT_EQ(FileUtils::get_lumaband_ofx_config_path(), "/Users/bob/" LMB_PRODUCT "/config.ini");
  EXPECT_EQ(FileUtils::get_rodirez_log_path(), "/Users/bob/" LMB_PRODUCT "/rozev.log");
  EXPECT_EQ(FileUtils::get_lumaband_preset_editor_imgui_ini_path(), "/Users/ann" LMB_PRODUCT "/preseteditorimgui.ini");
  EXPECT_EQ(FileUtils::get_lumaband_preset_editor_imgui_log_path(), "/Users/ann" LMB_PRODUCT "/preseteditorimgui.log");
  setenv("HOME", old_home.c_str(), 1);
}

#ifndef __APPLE__

TEST(FileUtils, AnEarlierVersionsFolderIsKeptUntilTheNewOneExists) {
  const std::string old_folder = "/Library/Application Support/Lumaband";
  struct Case {
    const char* name;
    bool old_exists;
    const char* new_folder;  // made before the look-up when not null; relative to HOME
    const char* data_home;   // XDG_DATA_HOME relative to HOME, nullptr: unset
    std::string expected;    // relative to HOME
  };
  const Case cases[] = {
      {"new user", false, nullptr, nullptr, "/.local/share/Lumaband"},
      {"earlier user", true, nullptr, nullptr, old_folder},
      {"both", true, "/.local/share/Lumaband", nullptr, "/.local/share/Lumaband"},
      {"new user, XDG_DATA_HOME", false, nullptr, "/data", "/data/Lumaband"},
      {"earlier user, XDG_DATA_HOME", true, nullptr, "/data", old_folder},
      {"both, XDG_DATA_HOME", true, "/data/Lumaband", "/data", "/data/Lumaband"},
      // A folder in the default place does not count once the user has moved the data folder.
      {"default folder, XDG_DATA_HOME", true, "/.local/share/Lumaband", "/data", old_folder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lmb_test::TempHome home;
    const std::string data_home = c.data_home ? home.path() + c.data_home : "";
    if (c.data_home) setenv("XDG_DATA_HOME", data_home.c_str(), 1);
    if (c.old_exists) {
      fs::create_directories(home.path() + old_folder + "/presets");
      lmb_test::write_text(home.path() + old_folder + "/presets/Mine.lmb", "{}");
    }
    if (c.new_folder) fs::create_directories(home.path() + c.new_folder);
    const auto before = lmb_test::list_dir(home.path());

    EXPECT_EQ(FileUtils::get_product_dir(), home.path() + c.expected);
    EXPECT_EQ(FileUtils::get_rodirez_log_path(), home.path() + c.expected + "/rozev.log");
    EXPECT_EQ(lmb::PresetLoader::get_preset_dir(), home.path() + c.expected + "/presets");
    EXPECT_EQ(FileUtils::is_legacy_product_dir(), c.expected == old_folder);
    // Nothing created, nothing moved.
    EXPECT_EQ(lmb_test::list_dir(home.path()), before);
    if (c.old_exists) {
      EXPECT_TRUE(fs::exists(home.path() + old_folder + "/presets/Mine.lmb"));
    }
    unsetenv("XDG_DATA_HOME");
  }
}

#endif
