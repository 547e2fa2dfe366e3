#include "storage/file_utils.h"

#include <boost/filesystem/path.hpp>

#include "kova/core/utils.h"

namespace lmb {

namespace {

std::string product_file(const char* name) {
  return (boost::filesystem::path(kova::core::utils::get_app_data_dir()) / "Lumaband" / name).string();
}

}  // namespace

std::string FileUtils::get_product_dir() {
  return (boost::filesystem::path(kova::core::utils::get_app_data_dir()) / "Lumaband").string();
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
