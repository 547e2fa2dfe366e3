#pragma once
// The viewed colour of each 8-bit RGB colour, worked out by the transform once and kept while
// the transform lasts. Every video host hands 8-bit pixels, and a frame holds far fewer
// colours than pixels, so a frame costs the colour library only the colours it sees first.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "colour/input_transform.h"

namespace lmb::colour {

class ViewedColours {
 public:
  explicit ViewedColours(std::shared_ptr<const InputTransform> transform);
  ~ViewedColours();
  ViewedColours(const ViewedColours&) = delete;
  ViewedColours& operator=(const ViewedColours&) = delete;

  const InputTransform& transform() const { return *m_transform; }

  // Works out the colours of `count` 4-byte pixels (red at byte `red`, then green and blue)
  // not seen before, over up to `threads` threads. Not to be called while lookups run.
  void learn(const uint8_t* pixels, std::size_t count, int red, unsigned threads);

  // What the fourth float of a colour holds: its nits measure when `nits`, else its scene
  // luminance. A change forgets the colours learnt. Not to be called while lookups run.
  void read_nits(bool nits);

  // The viewed colour (3 floats) of a colour learnt before, then its nits measure or its scene
  // luminance when the transform has scene light (0 otherwise); lookups may run in parallel.
  const float* operator()(uint8_t r, uint8_t g, uint8_t b) const { return m_viewed + 4 * index(r, g, b); }

 private:
  // Neighbouring colours share memory pages: the cube is laid out in blocks of 8 × 8 × 8, so
  // only the pages of a picture's colours are ever touched.
  static std::size_t index(uint32_t r, uint32_t g, uint32_t b) {
    return std::size_t((r >> 3) << 19 | (g >> 3) << 14 | (b >> 3) << 9 | (r & 7) << 6 | (g & 7) << 3 | (b & 7));
  }

  std::shared_ptr<const InputTransform> m_transform;
  float* m_viewed = nullptr;   // 2^24 colours × 4 floats, reserved, paged in on first touch
  std::unique_ptr<uint64_t[]> m_known;  // one bit per colour
  bool m_nits = false;
};

}  // namespace lmb::colour
