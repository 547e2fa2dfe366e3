#pragma once
// The settings file shared by the programs of the product family ("config.ini" in the
// product folder). Callers read the whole record, change one field and save it back.
#include <cstdint>
#include <string>

namespace lmb {

enum OfxMode : int32_t { OFX_MODE_GPU = 0, OFX_MODE_CPU = 1 };
enum OfxBackgroundColor : int32_t { OFX_BACKGROUND_GRAY = 0, OFX_BACKGROUND_BLACK = 1 };

struct OfxConfig {
  OfxMode mode = OFX_MODE_GPU;
  bool debug_log = false;
  bool shared_mem = false;
  OfxBackgroundColor background_color = OFX_BACKGROUND_GRAY;
  bool dark_theme = true;
  int32_t preset_window_w = 1100;
  int32_t preset_window_h = 500;
  int32_t default_preset = 0;
  bool use_d3d = true;
  int32_t remote_port = 1234;
  int32_t transmitter_port = 2234;
  std::string remote_ip = "127.0.0.1";
};

class ConfigUtils {
 public:
  static OfxConfig read_lumaband_ofx_config();
  // Always reads the product folder's file; `name` is kept for the family's interface.
  static OfxConfig read_ofx_config(const std::string& name);
  static void save_lumaband_ofx_config(OfxConfig cfg);
  // Writes the product folder's file and a copy into each sandbox folder that exists.
  static void save_ofx_config(const std::string& name, OfxConfig cfg);
  // Writes one file, replacing it whole; returns whether it was written.
  static bool save_ofx_config_in(OfxConfig cfg, const std::string& path);
  // The exact text the writer produces for `cfg`.
  static std::string to_ini_text(const OfxConfig& cfg);
};

}  // namespace lmb
