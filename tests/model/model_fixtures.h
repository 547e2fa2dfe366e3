#pragma once
// Helpers shared by the model tests.
#include <array>
#include <cstdint>
#include <vector>

#include "model/plugin.h"

namespace lmb_test {

// Red, green, blue, alpha bytes of a packed table entry.
inline std::array<int, 4> bytes(uint32_t e) {
  return {int(e >> 24), int((e >> 16) & 255), int((e >> 8) & 255), int(e & 255)};
}

struct TestPoint {
  float pos;
  std::array<float, 4> color;
  bool extra = false;
  bool gs = false;
};

// Loads `points` (ascending positions) into the top slots of `m`, sets the style and
// rebuilds with exactly that many ranges.
inline void load_points(lmb::Plugin& m, const std::vector<TestPoint>& points, int style) {
  const int n = static_cast<int>(points.size());
  for (int i = 0; i < n; ++i) {
    const TestPoint& p = points[static_cast<std::size_t>(i)];
    const int slot = n - 1 - i;
    m.param_pos(slot).value = p.pos;
    auto& rgb = m.param_rgb(slot);
    rgb.r = p.color[0];
    rgb.g = p.color[1];
    rgb.b = p.color[2];
    rgb.a = p.color[3];
    m.param_extra(slot).value = p.extra;
    m.param_gs(slot).value = p.gs;
    m.param_on_off(slot).value = 1.0f;
  }
  m.get_params().fetch<lmb::ParamInt>(lmb::Plugin::PARAM_SHARP).value = style;
  m.rebuild(n);
}

inline std::vector<uint32_t> table_of(const lmb::Plugin& m) {
  return std::vector<uint32_t>(m.table, m.table + lmb::Plugin::TABLE_SIZE);
}

}  // namespace lmb_test
