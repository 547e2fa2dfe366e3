#pragma once
// An image in the host's memory layout: rows from the top down, PF_Pixel (8-bit),
// PF_Pixel16 (16-bit, "deep") or four-float (alpha, red, green, blue in 0..1) pixels,
// each row `rowbytes` long (possibly padded).
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "AE_Effect.h"

namespace lmb::host {

// Frame memory straight from the kernel: already zero, so a new frame costs no pass over
// its bytes, and large frames are asked for in huge pages, which take far fewer page faults
// on first touch. Elements are default-initialised, which leaves those zero bytes alone.
struct FrameAllocator {
  using value_type = uint8_t;
  template <class U>
  struct rebind {
    static_assert(std::is_same_v<U, uint8_t>, "frames hold bytes");
    using other = FrameAllocator;
  };
  FrameAllocator() = default;
  uint8_t* allocate(std::size_t n);
  void deallocate(uint8_t* p, std::size_t n) noexcept;
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  bool operator==(const FrameAllocator&) const { return true; }
};

class Frame {
 public:
  Frame() = default;
  // A zeroed frame; `row_padding` extra bytes end every row.
  Frame(int width, int height, bool deep, int row_padding = 0);
  // A zeroed frame of float pixels.
  static Frame float_frame(int width, int height, int row_padding = 0);

  int width() const { return m_width; }
  int height() const { return m_height; }
  bool deep() const { return m_deep; }
  int rowbytes() const { return m_rowbytes; }
  bool is_float() const { return m_float; }
  int pixel_size() const { return m_float ? 4 * int(sizeof(float)) : m_deep ? int(sizeof(PF_Pixel16)) : int(sizeof(PF_Pixel)); }
  bool empty() const { return m_width <= 0 || m_height <= 0; }

  PF_Pixel* pixel8(int x, int y) { return reinterpret_cast<PF_Pixel*>(row(y)) + x; }
  const PF_Pixel* pixel8(int x, int y) const { return reinterpret_cast<const PF_Pixel*>(row(y)) + x; }
  PF_Pixel16* pixel16(int x, int y) { return reinterpret_cast<PF_Pixel16*>(row(y)) + x; }
  // Stores alpha, red, green, blue of a float pixel (rows may be padded to any length,
  // so the floats are copied, not addressed).
  void set_pixel_float(int x, int y, const float argb[4]) { std::memcpy(row(y) + 16 * std::size_t(x), argb, 16); }
  const PF_Pixel16* pixel16(int x, int y) const { return reinterpret_cast<const PF_Pixel16*>(row(y)) + x; }

  uint8_t* row(int y) { return m_data.data() + std::size_t(y) * std::size_t(m_rowbytes); }
  const uint8_t* row(int y) const { return m_data.data() + std::size_t(y) * std::size_t(m_rowbytes); }

  // The pixel bytes without row padding, rows from the top down.
  std::vector<uint8_t> packed() const;

  // A view of this frame as the host hands it to an effect; valid while the frame lives
  // and is not resized.
  PF_LayerDef layer();

 private:
  int m_width = 0;
  int m_height = 0;
  bool m_deep = false;
  bool m_float = false;
  int m_rowbytes = 0;
  std::vector<uint8_t, FrameAllocator> m_data;
};

// A test pattern: a horizontal grey ramp over the top half, colour ramps below, opaque.
Frame make_test_pattern(int width, int height, bool deep, int row_padding = 0);

}  // namespace lmb::host
