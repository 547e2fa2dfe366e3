#include "storage/file_utils.h"

#include <boost/filesystem.hpp>

#include "kova/core/utils.h"

namespace fs = boost::filesystem;

namespace lmb {

namespace {

const char* const kProductName = "Lumaband";

std::string product_file(const char* name) { return (fs::path(FileUtils::get_product_dir()) / name).string(); }

// Decided afresh on every call and stable all the same: whichever folder is chosen is the one
// the logger then creates or fills, so the choice never flips within one user's history.
bool legacy_in_use(std::string& legacy) {
#ifdef __APPLE__
  (void)legacy;
  return false;
#else
  boost::system::error_code ec;
  if (fs::exists(fs::path(kova::core::utils::get_app_data_dir()) / kProductName, ec)) return false;
  legacy = (fs::path(kova::core::utils::get_mac_app_data_dir()) / kProductName).string();
  return fs::is_directory(legacy, ec);
#endif
}

}  // namespace

std::string FileUtils::get_product_dir() {
  if (std::string legacy; legacy_in_use(legacy)) return legacy;
  return (fs::path(kova::core::utils::get_app_data_dir()) / kProductName).string();
}

bool FileUtils::is_legacy_product_dir() {
  std::string legacy;
  return legacy_in_use(legacy);
}

std::string FileUtils::get_rodirez_log_path() { return product_file("rozev.log"); }

std::string FileUtils::get_lumaband_ofx_config_path() { return product_file("config.ini"); }

std::string FileUtils::get_lumaband_preset_editor_imgui_ini_path() {
  static const std::string path = product_file("preseteditorimgui.ini");
  return path;
}

std::string FileUtils::get_lumaband_preset_editor_imgui_log_path() {
  static const std::string path = product_file("preseteditorimgui.log");
  return path;
}

}  // namespace lmb
