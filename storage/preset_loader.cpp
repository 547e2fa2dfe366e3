#include "storage/preset_loader.h"

#include <algorithm>
#include <sstream>

#include <boost/filesystem.hpp>

#include "kova/core/log.h"
#include "kova/core/string_utils.h"
#include "storage/file_utils.h"

namespace fs = boost::filesystem;
using kova::core::log;
using kova::core::string_utils::ends_with;

namespace lmb {

std::vector<std::string> PresetLoader::s_presets;
bool PresetLoader::s_loaded = false;

namespace {

// Paths in log lines take the quoted stream form of a file-system path.
std::string quoted(const fs::path& p) {
  std::ostringstream out;
  out << p;
  return out.str();
}

bool is_preset_file(const std::string& path) { return ends_with(path, ".lmb") || ends_with(path, ".lmbp"); }

bool inside_list(int id) { return id >= 0 && static_cast<size_t>(id) < PresetLoader::s_presets.size(); }

}  // namespace

std::string PresetLoader::get_preset_dir() {
  return (fs::path(FileUtils::get_product_dir()) / "presets").string();
}

bool PresetLoader::load_presets() {
  if (s_loaded) return true;

  const fs::path dir(get_preset_dir());
  boost::system::error_code ec;
  const fs::file_status status = fs::status(dir, ec);
  if (status.type() == fs::status_error || status.type() == fs::file_not_found) {
    log()->debug("PresetLoader: folder does not exist {}", quoted(dir));
    if (!fs::create_directory(dir, ec) || ec) {
      log()->warn("PresetLoader: cannot create presets dir {}", quoted(dir));
      return false;
    }
  }

  if (fs::is_directory(dir)) {
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
      log()->info("Preset: {}", quoted(entry.path()));
      const std::string path = entry.path().string();
      if (is_preset_file(path)) s_presets.push_back(path);
    }
    std::sort(s_presets.begin(), s_presets.end());
  }
  s_loaded = true;
  return true;
}

bool PresetLoader::rescan() {
  s_loaded = false;
  s_presets.clear();
  return load_presets();
}

bool PresetLoader::has_presets() {
  load_presets();
  return !s_presets.empty();
}

std::string PresetLoader::preset_name(int id) {
  if (!inside_list(id)) return {};
  return fs::path(s_presets[static_cast<size_t>(id)]).stem().string();
}

std::string PresetLoader::preset_path(int id) {
  if (!inside_list(id)) return {};
  return s_presets[static_cast<size_t>(id)];
}

bool PresetLoader::preset_delete(int id) {
  if (!inside_list(id)) return false;
  boost::system::error_code ec;
  fs::remove(fs::path(s_presets[static_cast<size_t>(id)]), ec);
  if (ec) {
    log()->warn("PresetLoader::preset_delete {}", ec.message());
    return false;
  }
  rescan();
  return true;
}

bool PresetLoader::is_valid_preset_name(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return c == '/' || u < 0x20 || u == 0x7f;
  });
}

bool PresetLoader::preset_rename(int id, const std::string& name) {
  if (!inside_list(id)) {
    log()->warn("PresetLoader::preset_rename failed");
    return false;
  }
  const std::string& current = s_presets[static_cast<size_t>(id)];
  log()->info("PresetLoader::preset_rename {} {} -> {}", id, current, name);

  // The name comes from the user and becomes part of a path: it must not leave the folder.
  if (!is_valid_preset_name(name)) {
    log()->warn("PresetLoader::preset_rename refused name \"{}\": not a plain file name", name);
    log()->warn("PresetLoader::preset_rename failed");
    return false;
  }
  std::string file_name = name;
  if (!is_preset_file(file_name)) file_name += ".lmb";
  const fs::path target = fs::path(get_preset_dir()) / file_name;

  // A rename onto another preset would silently destroy it.
  boost::system::error_code ec;
  if (target.string() != current && fs::exists(fs::symlink_status(target, ec))) {
    log()->warn("PresetLoader::preset_rename refused: {} already exists", quoted(target));
    log()->warn("PresetLoader::preset_rename failed");
    return false;
  }

  fs::rename(fs::path(current), target, ec);
  if (ec) {
    log()->warn("PresetLoader::preset_rename {}", ec.message());
    log()->warn("PresetLoader::preset_rename failed");
    return false;
  }
  s_presets[static_cast<size_t>(id)] = target.string();
  return true;
}

int PresetLoader::get_id_by_name(const std::string& name) {
  for (size_t i = 0; i < s_presets.size(); ++i) {
    if (s_presets[i].find(name) != std::string::npos) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace lmb
