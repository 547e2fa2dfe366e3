#pragma once
// Paths of the files in the product folder ("Lumaband" in the user's application-data folder).
// Only computed: nothing here creates a folder.
#include <string>

namespace lmb {

class FileUtils {
 public:
  static std::string get_rodirez_log_path();
  static std::string get_lumaband_ofx_config_path();
  // Computed once per process: the editor's UI library keeps the pointer.
  static std::string get_lumaband_preset_editor_imgui_ini_path();
  static std::string get_lumaband_preset_editor_imgui_log_path();

  // The product folder itself. Outside macOS: the one in the XDG data folder, except that a
  // user who has only an earlier version's folder in ~/Library/Application Support keeps
  // using that one (see is_legacy_product_dir).
  static std::string get_product_dir();
  // True when get_product_dir() is that earlier version's folder.
  static bool is_legacy_product_dir();
};

}  // namespace lmb
