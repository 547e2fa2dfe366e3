/*
 * Exports the colour table as text files that map a 3D grid of input colours to output colours.
 * Both writers visit the grid with red varying fastest, reduce each point to one measure, look
 * that up in the model's table, and write either the table colour or, where its alpha is too low,
 * the point's own coordinates. The text is built whole in memory and then written atomically. The
 * table is the one left by the last rebuild(), while the measure's number is read from the
 * settings at export time.
 */
#include <cmath>
#include <exception>
#include <cstdio>
#include <string>
#include <vector>

#include "kova/core/atomic_file.h"
#include "kova/core/log.h"
#include "model/plugin.h"
#include "model/mapping_constants.h"

#ifndef LMB_MAKER_URL
#define LMB_MAKER_URL "https://lumaband.example"
#endif

namespace lmb {

namespace {

// The measure of the pixel mapping, except that Saturation II divides in double.
float lut_measure(int saturation, float r, float g, float b) {
  if (saturation == 1 || saturation == 2) {
    const float mx = max3(r, g, b);
    const float mn = min3(r, g, b);
    const float d = mx - mn;
    const float s = mx + mn;
    const float l = 0.5f * s;
    // Greys have no spread and measure 0. Leaving here also keeps the second measure from dividing
    // 0 by 0 at black, where l is 0 and den is 1 − 1.
    if (d == 0.0f) return 0.0f;
    if (saturation == 2) {
      // For (0.6, 0.2, 0.2), d is 0.4 and l is 0.4, so den is 1 − |0.8 − 1| = 0.8 and the measure
      // is 0.5.
      const float den = 1.0f - std::fabs((l + l) - 1.0f);
      return static_cast<float>(static_cast<double>(d) / static_cast<double>(den));
    }
    if (l > 0.5f) return d / s;
    return d / ((2.0f - mx) - mn);
  }
  return (kLumaGreen * g + kLumaRed * r) + kLumaBlue * b;
}

uint32_t lookup(const Plugin& m, int saturation, float r, float g, float b) {
  const float f = lut_measure(saturation, r, g, b) * kTableSizeF;
  // The last entry is the default, so 1023 and above, infinity included, never reach the cast. The
  // negated test also sends a not-a-number to entry 0. A measure of 0.5 gives f = 512 and reads
  // entry 512.
  int i = Plugin::TABLE_SIZE - 1;
  if (!(f >= 0.0f)) i = 0;
  else if (f < kTableSizeF - 1.0f) i = static_cast<int>(f);
  return m.table[i];
}

std::string fixed4(float v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.4f", static_cast<double>(v));
  return buf;
}

bool write_lut(const char* what, const std::string& path, const std::string& text) {
  std::string error;
  if (kova::core::write_file_atomically(path, text, &error)) return true;
  kova::core::log()->error("Plugin::{} <{}> failed: {}", what, path, error);
  return false;
}

constexpr int VLT_POINTS = 17;

// Levels run from 0 to 4095: index 1 gives 255, 8 gives 2047 and 16 gives 4095. Index 0 is
// separate because the unsigned subtraction would wrap around.
unsigned vlt_level(int index) { return index == 0 ? 0u : 256u * static_cast<unsigned>(index) - 1u; }

}  // namespace

// Turns exceptions, such as the ParamError of a missing setting, into a log line and false, so
// callers have one failure path.
bool Plugin::save_lut(const std::string& path, int size) {
  try {
    return write_cube(path, size);
  } catch (const std::exception& e) {
    kova::core::log()->error("Plugin::save_lut <{}> failed: {}", path, e.what());
    return false;
  }
}

bool Plugin::save_lut_vlt(const std::string& path, int size) {
  try {
    return write_vlt(path, size);
  } catch (const std::exception& e) {
    kova::core::log()->error("Plugin::save_lut_vlt <{}> failed: {}", path, e.what());
    return false;
  }
}

bool Plugin::write_cube(const std::string& path, int size) {
  // A size of 1 would make u zero and the only coordinate 0/0.
  if (size < 2) {
    kova::core::log()->error("Plugin::save_lut <{}> failed: size {} is below 2", path, size);
    return false;
  }
  const int saturation = params.fetch<ParamInt>(PARAM_SATURATION).value;
  const float u = static_cast<float>(size - 1);

  // Every output value is either a grid coordinate or a table byte: format each once.
  std::vector<float> grid(static_cast<std::size_t>(size));
  std::vector<std::string> grid_text(static_cast<std::size_t>(size));
  for (int i = 0; i < size; ++i) {
    grid[static_cast<std::size_t>(i)] = static_cast<float>(i) / u;
    grid_text[static_cast<std::size_t>(i)] = fixed4(grid[static_cast<std::size_t>(i)]);
  }
  std::vector<std::string> byte_text(256);
  for (int i = 0; i < 256; ++i) byte_text[static_cast<std::size_t>(i)] = fixed4(static_cast<float>(i) * inv255);

  std::string out;
  // A row takes 21 bytes: three numbers of six characters, two spaces and the newline.
  out.reserve(static_cast<std::size_t>(size) * static_cast<std::size_t>(size) *
                  static_cast<std::size_t>(size) * 21 + 128);
  out += "\nTITLE \"Lumaband Generated LUT (" LMB_MAKER_URL ")\"\n\nLUT_3D_SIZE ";
  out += std::to_string(size);
  out += "\n\n";
  for (int b = 0; b < size; ++b) {
    for (int g = 0; g < size; ++g) {
      for (int r = 0; r < size; ++r) {
        const uint32_t e = lookup(*this, saturation, grid[static_cast<std::size_t>(r)],
                                  grid[static_cast<std::size_t>(g)], grid[static_cast<std::size_t>(b)]);
        // Only alpha 0 passes the input through. Any other alpha writes the table colour at full
        // strength, with no blending: 0x000000FF, the entry for a value no range covers, gives
        // black.
        if ((e & 255u) == 0) {
          out += grid_text[static_cast<std::size_t>(r)];
          out += ' ';
          out += grid_text[static_cast<std::size_t>(g)];
          out += ' ';
          out += grid_text[static_cast<std::size_t>(b)];
        } else {
          out += byte_text[e >> 24];
          out += ' ';
          out += byte_text[(e >> 16) & 255u];
          out += ' ';
          out += byte_text[(e >> 8) & 255u];
        }
        out += '\n';
      }
    }
  }
  return write_lut("save_lut", path, out);
}

bool Plugin::write_vlt(const std::string& path, int size) {
  const int saturation = params.fetch<ParamInt>(PARAM_SATURATION).value;
  std::string level_text[VLT_POINTS];
  for (int i = 0; i < VLT_POINTS; ++i) level_text[i] = std::to_string(vlt_level(i));
  // Steps of 15 turn a byte into a level index: 128 gives 8, hence 2047. 255 / 15 is 17, one past
  // the end, so the index stops at 16.
  auto level_of_byte = [&](uint32_t byte) -> const std::string& {
    const uint32_t i = byte / 15u;
    return level_text[i < 16u ? i : 16u];
  };

  std::string out;
  out.reserve(VLT_POINTS * VLT_POINTS * VLT_POINTS * 16 + 128);
  out += "# panasonic vlt file version 1.0\n# source vlt file \"\"\nLUT_3D_SIZE ";
  out += std::to_string(size);
  out += "\n\n";
  for (int b = 0; b < VLT_POINTS; ++b) {
    for (int g = 0; g < VLT_POINTS; ++g) {
      for (int r = 0; r < VLT_POINTS; ++r) {
        const uint32_t e = lookup(*this, saturation, static_cast<float>(r) / 17.0f,
                                  static_cast<float>(g) / 17.0f, static_cast<float>(b) / 17.0f);
        // Alpha below 15, the first step of level_of_byte, counts as transparent here: an alpha of
        // 0.05 packs as 12 and keeps the input colour.
        if ((e & 255u) > 14u) {
          out += level_of_byte(e >> 24);
          out += ' ';
          out += level_of_byte((e >> 16) & 255u);
          out += ' ';
          out += level_of_byte((e >> 8) & 255u);
        } else {
          out += level_text[r];
          out += ' ';
          out += level_text[g];
          out += ' ';
          out += level_text[b];
        }
        out += '\n';
      }
    }
  }
  return write_lut("save_lut_vlt", path, out);
}

}  // namespace lmb
