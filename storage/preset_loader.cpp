/*
 * Keeps one process-wide list of the preset files lying directly in the presets folder, and serves
 * look-ups, deletions and renames by index into it. The first load_presets fills the static list
 * and later calls return at once; rescan drops it and reads the folder again, as a successful
 * delete or rename does. The look-ups never scan by themselves, so they find nothing until
 * load_presets, has_presets or rescan has run. An id holds only until the next scan, because it is
 * a position in the sorted paths.
 */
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
std::string PresetLoader::s_error;

namespace {

// Paths in log lines take the quoted stream form of a file-system path.
std::string quoted(const fs::path& p) {
  std::ostringstream out;
  out << p;
  return out.str();
}

bool is_preset_file(const std::string& path) { return ends_with(path, ".lmb") || ends_with(path, ".lmbp"); }

// Guards the methods that index the list: the -1 of a failed search and ids left from a longer
// list are refused here.
bool inside_list(int id) { return id >= 0 && static_cast<size_t>(id) < PresetLoader::s_presets.size(); }

}  // namespace

std::string PresetLoader::get_preset_dir() {
  return (fs::path(FileUtils::get_product_dir()) / "presets").string();
}

bool PresetLoader::load_presets() {
  // After a failed listing the flag is set too, so later calls return true here with an empty list
  // and s_error kept. After a failed creation it stays false and the next call tries again.
  if (s_loaded) return true;
  s_error.clear();

  const fs::path dir(get_preset_dir());
  boost::system::error_code ec;
  const fs::file_status status = fs::status(dir, ec);
  if (status.type() == fs::status_error || status.type() == fs::file_not_found) {
    log()->debug("PresetLoader: folder does not exist {}", quoted(dir));
    // Only the last folder level is made, so a missing product folder is a failure. False with a
    // clear ec is possible as well, for instance when the folder has appeared since the status
    // check; hence the "unknown cause" text.
    if (!fs::create_directory(dir, ec) || ec) {
      log()->warn("PresetLoader: cannot create presets dir {}", quoted(dir));
      s_error = dir.string() + ": cannot create the presets folder (" + (ec ? ec.message() : "unknown cause") + ")";
      return false;
    }
  }

  // A folder that cannot be listed leaves the library empty, not the effect unusable: the
  // built-in presets still work. It counts as listed, so the warning comes once per scan.
  auto unlisted = [&](const std::string& why) {
    s_presets.clear();
    s_error = dir.string() + ": cannot list the presets folder (" + why + ")";
    log()->warn("PresetLoader: {}; only the built-in presets are available", s_error);
    s_loaded = true;
    return false;
  };
  if (!fs::is_directory(dir, ec)) return unlisted(ec ? ec.message() : "not a folder");
  // Errors while stepping go to ec instead of being thrown and end the loop, so ec is checked
  // again afterwards; a half-read list is then emptied by unlisted.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    log()->info("Preset: {}", quoted(it->path()));
    const std::string path = it->path().string();
    if (is_preset_file(path)) s_presets.push_back(path);
  }
  if (ec) return unlisted(ec.message());
  std::sort(s_presets.begin(), s_presets.end());
  s_loaded = true;
  return true;
}

bool PresetLoader::rescan() {
  // Both resets are needed: with the flag set load_presets would return at once, and since it
  // appends, an uncleared list would hold each path twice.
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
  // A file that is already gone sets no error, so it counts as deleted and the rescan drops its
  // stale entry.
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
    // Where char is signed, bytes of UTF-8 letters are negative (0xC3 is -61) and would pass for
    // control characters without this cast.
    const auto u = static_cast<unsigned char>(c);
    return c == '/' || u < 0x20 || u == 0x7f;
  });
}

bool PresetLoader::preset_rename(int id, const std::string& name, std::string* renamed, std::string* problem) {
  auto refuse = [&](const std::string& why) {
    log()->warn("PresetLoader::preset_rename failed: {}", why);
    if (problem) *problem = why;
    return false;
  };
  if (!inside_list(id)) return refuse("no library preset has the number " + std::to_string(id));
  const std::string current = s_presets[static_cast<size_t>(id)];
  log()->info("PresetLoader::preset_rename {} {} -> {}", id, current, name);

  // The name comes from the user and becomes part of a path: it must not leave the folder.
  if (name.empty()) return refuse("Type a name for the preset.");
  if (!is_valid_preset_name(name)) return refuse("\"" + name + "\" is no plain file name (no \"/\", control characters, \".\" or \"..\").");
  std::string file_name = name;
  // "look" becomes "look.lmb", while "look.lmbp" stays as typed.
  if (!is_preset_file(file_name)) file_name += ".lmb";
  const fs::path target = fs::path(get_preset_dir()) / file_name;

  // A rename onto another preset would silently destroy it.
  boost::system::error_code ec;
  // Keeping the current name is allowed. symlink_status looks at the link itself, so a link with a
  // missing target also blocks the name.
  if (target.string() != current && fs::exists(fs::symlink_status(target, ec)))
    return refuse("The presets folder already holds \"" + file_name + "\".");

  fs::rename(fs::path(current), target, ec);
  if (ec) return refuse(file_name + ": " + ec.message());
  if (renamed) *renamed = target.string();
  // The list stays in byte order, so the renamed preset may take another number.
  rescan();
  return true;
}

int PresetLoader::id_of_file(const std::string& path) {
  const auto it = std::find(s_presets.begin(), s_presets.end(), path);
  return path.empty() || it == s_presets.end() ? -1 : int(it - s_presets.begin());
}

int PresetLoader::get_id_by_name(const std::string& name) {
  for (size_t i = 0; i < s_presets.size(); ++i) {
    if (s_presets[i].find(name) != std::string::npos) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace lmb
