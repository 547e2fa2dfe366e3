// config.ini on any content: the reader throws nothing, and the text the writer makes of
// a record it read reads back as the same record.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <unordered_set>

#include "fuzz_home.h"
#include "storage/config_utils.h"
#include "storage/file_utils.h"

namespace {

bool same(const lmb::OfxConfig& a, const lmb::OfxConfig& b) {
  return a.mode == b.mode && a.debug_log == b.debug_log && a.shared_mem == b.shared_mem &&
         a.background_color == b.background_color && a.dark_theme == b.dark_theme &&
         a.preset_window_w == b.preset_window_w && a.preset_window_h == b.preset_window_h &&
         a.default_preset == b.default_preset && a.use_d3d == b.use_d3d && a.remote_port == b.remote_port &&
         a.transmitter_port == b.transmitter_port && a.remote_ip == b.remote_ip;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  lmb_fuzz::product_dir();
  const std::string path = lmb::FileUtils::get_lumaband_ofx_config_path();
  // Written plainly rather than saved: a save flushes to disk, which would slow the
  // campaign a hundredfold.
  auto put = [&](const char* bytes, std::size_t n) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes, static_cast<std::streamsize>(n));
    if (!out.flush()) lmb_fuzz::fail("cannot write " + path);
  };
  put(reinterpret_cast<const char*>(data), size);
  const lmb::OfxConfig cfg = lmb::ConfigUtils::read_lumaband_ofx_config();
  const std::string text = lmb::ConfigUtils::to_ini_text(cfg);
  // Most inputs read as a record met before, whose round trip reaches nothing new.
  static std::unordered_set<std::string> checked;
  if (checked.count(text)) return 0;
  if (checked.size() >= 4096) checked.clear();
  checked.insert(text);
  put(text.data(), text.size());
  const lmb::OfxConfig back = lmb::ConfigUtils::read_lumaband_ofx_config();
  if (!same(cfg, back)) lmb_fuzz::fail("a record read from the file does not survive a save");
  return 0;
}
