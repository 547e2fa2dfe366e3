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
  // Why the last scan could not make or list the folder ("<folder>: <problem>"); empty when it
  // could.
  static std::string s_error;

  static bool load_presets();
  static bool has_presets();
  static std::string get_preset_dir();
  static std::string preset_name(int id);
  static std::string preset_path(int id);
  static bool preset_delete(int id);
  // Renames library preset `id` to `name` (".lmb" added unless it ends in a preset
  // extension) and lists the folder again. `renamed` gets the new path; on failure
  // `problem` gets why, as one sentence for the user.
  static bool preset_rename(int id, const std::string& name, std::string* renamed = nullptr,
                            std::string* problem = nullptr);
  static int get_id_by_name(const std::string& name);
  // The id of the library file at exactly `path`; -1 when it is not listed (or empty).
  static int id_of_file(const std::string& path);

  // Empties the list and scans the folder again. False when the folder could not be made
  // or listed (the list is then empty; s_error says why).
  static bool rescan();
  // True when `name` can name a file inside the presets folder.
  static bool is_valid_preset_name(const std::string& name);
};

}  // namespace lmb
