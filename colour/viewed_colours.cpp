/*
 * Keeps a table of what the transform makes of 8-bit RGB colours, filled in as they turn up: three
 * viewed channels and one measure. A bitmap marks the entries already worked out, so learn() sends
 * only new colours through the transform, in one batch. read_nits() chooses the measure for what
 * is learned after it.
 */
#include "colour/viewed_colours.h"

#include <sys/mman.h>

#include <algorithm>
#include <new>
#include <vector>

namespace lmb::colour {

namespace {
constexpr std::size_t COLOURS = std::size_t{1} << 24;
constexpr std::size_t BYTES = COLOURS * 4 * sizeof(float);
}  // namespace

ViewedColours::ViewedColours(std::shared_ptr<const InputTransform> transform)
    : m_transform(std::move(transform)), m_known(new uint64_t[COLOURS / 64]()) {
  // Reserves 256 MiB of addresses (2^24 colours of 16 bytes); pages take memory only once touched.
  void* p = mmap(nullptr, BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  m_viewed = static_cast<float*>(p);
}

ViewedColours::~ViewedColours() { munmap(m_viewed, BYTES); }

void ViewedColours::read_nits(bool nits) {
  if (nits == m_nits) return;
  m_nits = nits;
  // Stored entries hold the other measure, so their colours must be learned again.
  std::fill_n(m_known.get(), COLOURS / 64, uint64_t{0});
}

void ViewedColours::learn(const uint8_t* pixels, std::size_t count, int red, unsigned threads) {
  std::vector<uint32_t> fresh;
  uint32_t last = ~0u;
  for (std::size_t i = 0; i < count; ++i, pixels += 4) {
    const uint8_t* c = pixels + red;
    const uint32_t at = uint32_t(index(c[0], c[1], c[2]));
    if (at == last) continue;  // runs of one colour are common
    last = at;
    uint64_t& word = m_known[at >> 6];
    const uint64_t bit = uint64_t{1} << (at & 63);
    if (word & bit) continue;
    word |= bit;
    fresh.push_back(at);
  }
  if (fresh.empty()) return;
  // The same floats as the other paths make of a byte: value / 255.
  std::vector<float> rgb(fresh.size() * 3);
  for (std::size_t i = 0; i < fresh.size(); ++i) {
    const uint32_t at = fresh[i];
    // The channels' top five bits sit above their low three: red 77 is 9 at bit 19 and 5 at bit 6.
    const uint32_t r = (at >> 19 & 31) << 3 | (at >> 6 & 7);
    const uint32_t g = (at >> 14 & 31) << 3 | (at >> 3 & 7);
    const uint32_t b = (at >> 9 & 31) << 3 | (at & 7);
    rgb[3 * i] = float(r) / 255.0f;
    rgb[3 * i + 1] = float(g) / 255.0f;
    rgb[3 * i + 2] = float(b) / 255.0f;
  }
  std::vector<float> y(m_nits || m_transform->scene_light() ? fresh.size() : 0);
  // Measured before apply() overwrites rgb in place; without scene light luminance() writes
  // nothing, so y may be empty.
  if (m_nits) m_transform->nits(rgb.data(), y.data(), fresh.size(), threads);
  else m_transform->luminance(rgb.data(), y.data(), fresh.size(), threads);
  m_transform->apply(rgb.data(), fresh.size(), threads);
  for (std::size_t i = 0; i < fresh.size(); ++i) {
    float* v = m_viewed + 4 * std::size_t(fresh[i]);
    v[0] = rgb[3 * i], v[1] = rgb[3 * i + 1], v[2] = rgb[3 * i + 2];
    v[3] = y.empty() ? 0.0f : y[i];
  }
}

}  // namespace lmb::colour
