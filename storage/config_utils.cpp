/*
 * Turns the settings record into INI text and back by way of a property tree. Reading starts from
 * a record of defaults and replaces it field by field, so a damaged file still yields a complete
 * record and problems go to the log. Saving writes the product folder's file first and then a copy
 * into the sandbox folders that exist, each through the same function. Numbers and booleans use
 * the classic locale in both directions, so a file written under one process locale reads back
 * under another.
 */
#include "storage/config_utils.h"

#include <exception>
#include <functional>
#include <locale>
#include <sstream>

#include <boost/filesystem.hpp>
#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "kova/core/atomic_file.h"
#include "kova/core/log.h"
#include "kova/core/utils.h"
#include "storage/file_utils.h"

namespace fs = boost::filesystem;
namespace pt = boost::property_tree;
using kova::core::log;

namespace lmb {

namespace {

// The error_code form keeps status() from throwing. A path whose status cannot be determined
// counts as missing, just like one that is not there.
bool path_missing(const std::string& path) {
  boost::system::error_code ec;
  const fs::file_status status = fs::status(fs::path(path), ec);
  return status.type() == fs::status_error || status.type() == fs::file_not_found;
}

// Numbers in the file are plain digits whatever the process locale (a host may set one
// that groups digits, which the readers of the family do not accept).
template <class T>
using ClassicTranslator = pt::stream_translator<char, std::char_traits<char>, std::allocator<char>, T>;

template <class T>
T get_value(const pt::ptree& node) {
  // Throws when the text does not convert, such as "abc" for an int32_t. The guard around each
  // field in read_ofx_config turns that into a log line and the field keeps its default.
  return node.get_value<T>(ClassicTranslator<T>(std::locale::classic()));
}

template <class T>
void put_value(pt::ptree& tree, const char* key, const T& value) {
  tree.put(key, value, ClassicTranslator<T>(std::locale::classic()));
}

}  // namespace

OfxConfig ConfigUtils::read_lumaband_ofx_config() { return read_ofx_config("Lumaband"); }

OfxConfig ConfigUtils::read_ofx_config(const std::string& /*name*/) {
  OfxConfig cfg;
  const std::string path = FileUtils::get_lumaband_ofx_config_path();
  // Without a file the defaults go back untouched and nothing is logged, so the mode is GPU. A
  // file that exists but lacks the mode key gives CPU instead.
  if (path_missing(path)) return cfg;

  pt::ptree tree;
  try {
    pt::read_ini(path, tree, std::locale::classic());
  } catch (const std::exception& e) {
    log()->error("Utils::read_ofx_config exception {}", e.what());
    // The fields are still looked up in the emptied tree: each one is logged as missing, mode
    // becomes CPU, the background becomes black and the rest keep their defaults.
    tree.clear();
  }

  // Each key in its own guard: one bad line costs only its own field. A missing key is
  // reported with the text the tree's own lookup throws, without the throw: files that
  // lack keys are common and would otherwise pay for a dozen exceptions a read.
  auto field = [&](const char* key, const std::function<void(const pt::ptree&)>& read,
                   const std::function<void()>& missing = {}) {
    try {
      const boost::optional<pt::ptree&> node = tree.get_child_optional(key);
      if (!node) {
        if (missing) missing();
        log()->error("Utils::read_ofx_config (field: {}) exception No such node ({})", key, key);
        return;
      }
      read(*node);
    } catch (const std::exception& e) {
      log()->error("Utils::read_ofx_config (field: {}) exception {}", key, e.what());
    }
  };
  // Catches what happens outside a field's own guard, such as an exception while its std::function
  // arguments are built or while its handler logs.
  try {
    // A mode or background that is missing reads as the plain choice, not the default.
    field(
        "mode", [&](const pt::ptree& n) { cfg.mode = n.data() == "GPU" ? OFX_MODE_GPU : OFX_MODE_CPU; },
        [&] { cfg.mode = OFX_MODE_CPU; });
    field("debug_log", [&](const pt::ptree& n) { cfg.debug_log = get_value<bool>(n); });
    field("shared_mem", [&](const pt::ptree& n) { cfg.shared_mem = get_value<bool>(n); });
    field(
        "background_color",
        [&](const pt::ptree& n) {
          // The comparison is exact: "gray" or any other text reads as black, just as anything but
          // "GPU" reads as CPU.
          cfg.background_color = n.data() == "Gray" ? OFX_BACKGROUND_GRAY : OFX_BACKGROUND_BLACK;
        },
        [&] { cfg.background_color = OFX_BACKGROUND_BLACK; });
    field("dark_theme", [&](const pt::ptree& n) { cfg.dark_theme = get_value<bool>(n); });
    field("preset_window_w", [&](const pt::ptree& n) { cfg.preset_window_w = get_value<int32_t>(n); });
    field("preset_window_h", [&](const pt::ptree& n) { cfg.preset_window_h = get_value<int32_t>(n); });
    field("default_preset", [&](const pt::ptree& n) { cfg.default_preset = get_value<int32_t>(n); });
    field("use_d3d", [&](const pt::ptree& n) { cfg.use_d3d = get_value<bool>(n); });
    field("transmitter_port", [&](const pt::ptree& n) { cfg.transmitter_port = get_value<int32_t>(n); });
    field("remote_port", [&](const pt::ptree& n) { cfg.remote_port = get_value<int32_t>(n); });
    field("remote_ip", [&](const pt::ptree& n) { cfg.remote_ip = n.data(); });
  } catch (const std::exception& e) {
    log()->error("Utils::read_ofx_config exception {}", e.what());
  }
  // Comes after the fields, so it overrides a dark_theme line that says false; a caller that saves
  // the record back then writes true.
  cfg.dark_theme = true;
  return cfg;
}

void ConfigUtils::save_lumaband_ofx_config(OfxConfig cfg) { save_ofx_config("Lumaband", cfg); }

void ConfigUtils::save_ofx_config(const std::string& name, OfxConfig cfg) {
  // A failed write is logged inside and does not stop the copies that follow.
  save_ofx_config_in(cfg, FileUtils::get_lumaband_ofx_config_path());
  for (const std::string& dir :
       {kova::core::utils::get_app_data_sandbox_free(name), kova::core::utils::get_app_data_sandbox_full(name)}) {
    if (fs::exists(fs::path(dir))) save_ofx_config_in(cfg, (fs::path(dir) / "config.ini").string());
  }
}

// The keys have to match the names read_ofx_config looks up, or a saved field would read back as
// its default. The order of the puts is the order of the lines in the file.
std::string ConfigUtils::to_ini_text(const OfxConfig& cfg) {
  pt::ptree tree;
  tree.put("mode", cfg.mode == OFX_MODE_GPU ? "GPU" : "CPU");
  put_value(tree, "debug_log", cfg.debug_log);
  put_value(tree, "shared_mem", cfg.shared_mem);
  tree.put("background_color", cfg.background_color == OFX_BACKGROUND_GRAY ? "Gray" : "Black");
  put_value(tree, "dark_theme", cfg.dark_theme);
  put_value(tree, "preset_window_w", cfg.preset_window_w);
  put_value(tree, "preset_window_h", cfg.preset_window_h);
  put_value(tree, "default_preset", cfg.default_preset);
  put_value(tree, "use_d3d", cfg.use_d3d);
  put_value(tree, "transmitter_port", cfg.transmitter_port);
  put_value(tree, "remote_port", cfg.remote_port);
  tree.put("remote_ip", cfg.remote_ip);
  std::ostringstream out;
  out.imbue(std::locale::classic());
  pt::write_ini(out, tree);
  return out.str();
}

// Reports every failure as false and lets no exception out, so save_ofx_config can go on to the
// next folder. The text is built inside the try block, which covers a failing conversion as well
// as a failing write.
bool ConfigUtils::save_ofx_config_in(OfxConfig cfg, const std::string& path) {
  log()->info("Utils::save_ofx_config_in file({})", path);
  try {
    std::string error;
    // Through a temporary file: an interrupted write never leaves a truncated config.
    if (!kova::core::write_file_atomically(path, to_ini_text(cfg), &error)) {
      log()->error("Utils::save_ofx_config_in cannot write {}: {}", path, error);
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    log()->error("Utils::save_ofx_config_in exception {}", e.what());
  } catch (...) {
    log()->error("Utils::save_ofx_config_in unknown exception");
  }
  return false;
}

}  // namespace lmb
