#pragma once
// The light of an HDR signal's integer code values, from tables the colour library fills once
// per setting change. It holds only where the display's light is the sum of its channels' (PQ:
// a curve per channel, then a matrix), which the library's own output is checked against.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace lmb::colour {

class HdrCodes {
 public:
  // `full`: the code value of 1.0. `channel_light(codes, n)`, in place, takes `n` packed RGB
  // floats to the display's unclipped CIE XYZ (1.0 = 100 cd/m²); `measure(xyz, m, n)` gives the
  // nits measure of such light. Empty (see usable()) when the light is not a sum of channels'.
  HdrCodes(int full, const std::function<void(float*, std::size_t)>& channel_light,
           const std::function<void(const float*, float*, std::size_t)>& measure);

  bool usable() const { return !m_xyz.empty(); }
  int full() const { return m_full; }

  // The table step (0 .. kTableSize − 1) of the nits measure of codes r, g, b (each 0..full),
  // the step the library's measure of the same light falls in.
  int step(uint32_t r, uint32_t g, uint32_t b) const {
    const float y = std::min(m_y[r] + m_y[m_size + g] + m_y[2 * m_size + b], kTop);
    const uint32_t bits = y > 0.0f ? std::bit_cast<uint32_t>(y) >> m_shift : 0u;
    const uint32_t bucket = std::min(bits > m_first ? bits - m_first : 0u, m_last);
    const int k = m_bucket[bucket];
    return k + int(y >= m_threshold[std::size_t(k) + 1]);
  }
  // The light of codes r, g, b into `xyz`, each channel clipped to 0..100 (10 000 cd/m²).
  void light(uint32_t r, uint32_t g, uint32_t b, float* xyz) const {
    const float *a = &m_xyz[3 * r], *c = &m_xyz[3 * (m_size + g)], *d = &m_xyz[3 * (2 * m_size + b)];
    for (int i = 0; i < 3; ++i) xyz[i] = std::clamp(a[i] + c[i] + d[i], 0.0f, kTop);
  }

 private:
  static constexpr float kTop = 100.0f;
  void find_thresholds(const std::function<void(const float*, float*, std::size_t)>& measure);

  int m_full = 0;
  std::size_t m_size = 0;          // full + 1
  std::vector<float> m_xyz;        // per channel, per code: its light alone
  std::vector<float> m_y;          // per channel, per code: the Y of that light
  std::vector<float> m_threshold;  // [k]: the least Y whose measure reaches step k; [kTableSize]: +inf
  std::vector<uint16_t> m_bucket;  // the step at the low end of each range of Y's float bits
  uint32_t m_shift = 0, m_first = 0, m_last = 0;
};

}  // namespace lmb::colour
