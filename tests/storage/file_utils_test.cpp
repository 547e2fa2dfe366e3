#include <gtest/gtest.h>

#include "common/temp_home.h"
#include "storage/file_utils.h"

using lmb::FileUtils;

TEST(FileUtils, ProductFilesAndTheirCaching) {
  const std::string old_home = std::getenv("HOME");
  setenv("HOME", "/Users/ann", 1);
  EXPECT_EQ(FileUtils::get_lumaband_ofx_config_path(), "/Users/ann/Library/Application Support/Lumaband/config.ini");
  EXPECT_EQ(FileUtils::get_rodirez_log_path(), "/Users/ann/Library/Application Support/Lumaband/rozev.log");
  EXPECT_EQ(FileUtils::get_product_dir(), "/Users/ann/Library/Application Support/Lumaband");
  EXPECT_EQ(FileUtils::get_lumaband_preset_editor_imgui_ini_path(),
            "/Users/ann/Library/Application Support/Lumaband/preseteditorimgui.ini");
  EXPECT_EQ(FileUtils::get_lumaband_preset_editor_imgui_log_path(),
            "/Users/ann/Library/Application Support/Lumaband/preseteditorimgui.log");

  // The editor's two files are fixed on first use; the others follow HOME.
  setenv("HOME", "/Users/bob/", 1);
  EXPECT_EQ(FileUtils::get_lumaband_ofx_config_path(), "/Users/bob//Library/Application Support/Lumaband/config.ini");
  EXPECT_EQ(FileUtils::get_rodirez_log_path(), "/Users/bob//Library/Application Support/Lumaband/rozev.log");
  EXPECT_EQ(FileUtils::get_lumaband_preset_editor_imgui_ini_path(),
            "/Users/ann/Library/Application Support/Lumaband/preseteditorimgui.ini");
  EXPECT_EQ(FileUtils::get_lumaband_preset_editor_imgui_log_path(),
            "/Users/ann/Library/Application Support/Lumaband/preseteditorimgui.log");
  setenv("HOME", old_home.c_str(), 1);
}
