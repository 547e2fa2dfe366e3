#include "colour/hdr_codes.h"

#include <cmath>
#include <limits>

#include "model/mapping_constants.h"

namespace lmb::colour {

namespace {

// The model's table step of a measure: its truncation and clamp.
int step_of(float m) {
  float f = m * kTableSizeF;
  f = f > 0.0f ? f : 0.0f;
  f = f < kTableSizeF - 1.0f ? f : kTableSizeF - 1.0f;
  return int(f);
}

}  // namespace

HdrCodes::HdrCodes(int full, const std::function<void(float*, std::size_t)>& channel_light,
                   const std::function<void(const float*, float*, std::size_t)>& measure)
    : m_full(full), m_size(std::size_t(full) + 1) {
  // Each channel alone at every code, as the other paths make floats of codes.
  std::vector<float> xyz(9 * m_size, 0.0f);
  for (std::size_t c = 0; c < 3; ++c)
    for (std::size_t v = 0; v < m_size; ++v) xyz[3 * (c * m_size + v) + c] = float(v) / float(full);
  channel_light(xyz.data(), 3 * m_size);

  // Mixed colours, from a fixed sequence, must be the sum of their channels' light; HLG's
  // system gamma, which scales a colour by its own luminance, is not.
  constexpr std::size_t kProbes = 1024;
  std::vector<uint32_t> codes(3 * kProbes);
  uint32_t seed = 2084;
  for (uint32_t& c : codes) {
    seed = seed * 1664525u + 1013904223u;
    c = (seed >> 8) % uint32_t(m_size);
  }
  std::vector<float> probe(3 * kProbes);
  for (std::size_t i = 0; i < probe.size(); ++i) probe[i] = float(codes[i]) / float(full);
  channel_light(probe.data(), kProbes);
  for (std::size_t i = 0; i < kProbes; ++i)
    for (std::size_t k = 0; k < 3; ++k) {
      double sum = 0.0, size = 0.0;
      for (std::size_t c = 0; c < 3; ++c) {
        const double part = xyz[3 * (c * m_size + codes[3 * i + c]) + k];
        sum += part;
        size += std::fabs(part);
      }
      if (!(std::fabs(sum - double(probe[3 * i + k])) <= 1e-5 * size + 1e-9)) return;
    }

  m_y.resize(3 * m_size);
  for (std::size_t j = 0; j < 3 * m_size; ++j) m_y[j] = xyz[3 * j + 1];
  find_thresholds(measure);
  if (!m_bucket.empty()) m_xyz = std::move(xyz);
}

void HdrCodes::find_thresholds(const std::function<void(const float*, float*, std::size_t)>& measure) {
  // Step k begins at the least Y whose measure reaches it: a search over the float bits of Y,
  // which order non-negative floats, all steps at once through the library's curve.
  constexpr uint32_t kSteps = uint32_t(kTableSize);
  const uint32_t top = std::bit_cast<uint32_t>(kTop);
  std::vector<uint32_t> lo(kSteps, 0), hi(kSteps, top);
  std::vector<float> grey(3 * kSteps), m(kSteps);
  auto measure_at = [&](const std::vector<uint32_t>& bits) {
    for (uint32_t k = 0; k < kSteps; ++k)
      grey[3 * k] = grey[3 * k + 1] = grey[3 * k + 2] = std::bit_cast<float>(bits[k]);
    measure(grey.data(), m.data(), kSteps);
  };
  for (int round = 0; round < 32; ++round) {
    std::vector<uint32_t> mid(kSteps);
    for (uint32_t k = 0; k < kSteps; ++k) mid[k] = lo[k] + (hi[k] - lo[k]) / 2;
    measure_at(mid);
    for (uint32_t k = 1; k < kSteps; ++k) {
      if (lo[k] >= hi[k]) continue;
      if (step_of(m[k]) >= int(k)) hi[k] = mid[k];
      else lo[k] = mid[k] + 1;
    }
  }
  measure_at(lo);
  m_threshold.assign(kSteps + 1, std::numeric_limits<float>::infinity());
  m_threshold[0] = 0.0f;
  for (uint32_t k = 1; k < kSteps; ++k)
    if (step_of(m[k]) >= int(k)) m_threshold[k] = std::bit_cast<float>(lo[k]);
  // The library's curve must climb: each step's start no lower than the one before.
  for (uint32_t k = 1; k < kSteps; ++k)
    if (m_threshold[k] < m_threshold[k - 1]) return;

  // Ranges of Y's float bits, each holding at most one step's start: the step at a range's low
  // end and one comparison give the step of any Y in it. The first range lies below step 1.
  for (uint32_t shift = 15; shift >= 6; --shift) {
    const uint32_t first = (std::bit_cast<uint32_t>(m_threshold[1]) >> shift) - 1;
    const uint32_t last = (top >> shift) - first;
    std::vector<uint16_t> bucket(last + 1);
    bool fits = true;
    uint32_t k = 0;
    for (uint32_t b = 0; b <= last && fits; ++b) {
      const float low = std::bit_cast<float>((first + b) << shift);
      const float next =
          b == last ? std::numeric_limits<float>::infinity() : std::bit_cast<float>((first + b + 1) << shift);
      while (k + 1 < kSteps && m_threshold[k + 1] <= low) ++k;
      bucket[b] = uint16_t(k);
      fits = k + 2 > kSteps || !(m_threshold[k + 2] < next);
    }
    if (!fits) continue;
    m_bucket = std::move(bucket);
    m_shift = shift, m_first = first, m_last = last;
    return;
  }
}

}  // namespace lmb::colour
