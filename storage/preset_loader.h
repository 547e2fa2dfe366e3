#pragma once
// The preset library: the user's preset files in the presets folder, listed once per
// process in byte-wise order of their paths. A library preset's id is its index in the list.
#include <string>
#include <vector>

namespace lmb {

class PresetLoader {
 public:
  static std::vector<std::string> s_presets;
  static bool s_loaded;

  static bool load_presets();
  static bool has_presets();
  static std::string get_preset_dir();
  static std::string preset_name(int id);
  static std::string preset_path(int id);
  static bool preset_delete(int id);
  static bool preset_rename(int id, const std::string& name);
  static int get_id_by_name(const std::string& name);

  // Empties the list and scans the folder again.
  static bool rescan();
  // True when `name` can name a file inside the presets folder.
  static bool is_valid_preset_name(const std::string& name);
};

}  // namespace lmb
