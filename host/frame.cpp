#include "host/frame.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace lmb::host {

namespace {
// From here on a frame is mapped on its own rather than taken from the heap, whose reused
// memory would not be zero. AddressSanitizer only guards heap blocks, so there every frame
// stays on the heap.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kMappedFrom = SIZE_MAX;
#else
constexpr std::size_t kMappedFrom = std::size_t(1) << 20;
#endif

// Huge pages place every mapped frame at the same offset in the cache's sets, so the pixel
// a render reads and the one it writes would always compete for the same set. Each frame
// starts a different number of cache lines into its first page instead.
constexpr std::size_t kPage = 4096;
constexpr std::size_t kStagger = 17 * 64;
std::atomic<unsigned> g_mapped_frames{0};
}  // namespace

uint8_t* FrameAllocator::allocate(std::size_t n) {
  if (n < kMappedFrom) {
    if (void* p = std::calloc(n ? n : 1, 1)) return static_cast<uint8_t*>(p);
    throw std::bad_alloc();
  }
  void* p = mmap(nullptr, n + kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  // Only advice: without huge pages the frame works the same, with more page faults.
  madvise(p, n + kPage, MADV_HUGEPAGE);
  const std::size_t offset = (g_mapped_frames.fetch_add(1, std::memory_order_relaxed) % 3) * kStagger;
  return static_cast<uint8_t*>(p) + offset;
}

void FrameAllocator::deallocate(uint8_t* p, std::size_t n) noexcept {
  if (n < kMappedFrom) {
    std::free(p);
    return;
  }
  // The offset is less than a page, so the page start is the mapping's start.
  munmap(reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(p) & ~(kPage - 1)), n + kPage);
}

Frame::Frame(int width, int height, bool deep, int row_padding)
    : m_width(width), m_height(height), m_deep(deep) {
  if (width < 0 || height < 0 || row_padding < 0) throw std::invalid_argument("Frame: negative size");
  m_rowbytes = width * pixel_size() + row_padding;
  m_data.resize(std::size_t(m_rowbytes) * std::size_t(height));
}

Frame Frame::float_frame(int width, int height, int row_padding) {
  if (width < 0 || height < 0 || row_padding < 0) throw std::invalid_argument("Frame: negative size");
  Frame f;
  f.m_width = width;
  f.m_height = height;
  f.m_float = true;
  f.m_rowbytes = width * f.pixel_size() + row_padding;
  f.m_data.resize(std::size_t(f.m_rowbytes) * std::size_t(height));
  return f;
}

std::vector<uint8_t> Frame::packed() const {
  const std::size_t line = std::size_t(m_width) * std::size_t(pixel_size());
  std::vector<uint8_t> out(line * std::size_t(m_height));
  for (int y = 0; y < m_height; ++y) std::memcpy(out.data() + line * std::size_t(y), row(y), line);
  return out;
}

PF_LayerDef Frame::layer() {
  PF_LayerDef ld{};
  ld.data = m_data.empty() ? nullptr : m_data.data();
  ld.width = m_width;
  ld.height = m_height;
  ld.rowbytes = m_rowbytes;
  ld.world_flags = m_deep ? PF_WorldFlag_DEEP : 0;
  ld.extent_hint = PF_LRect{0, 0, m_width, m_height};
  return ld;
}

Frame make_test_pattern(int width, int height, bool deep, int row_padding) {
  Frame f(width, height, deep, row_padding);
  const int full = deep ? PF_MAX_CHAN16 : PF_MAX_CHAN8;
  auto level = [&](int i, int n) { return n > 1 ? int(int64_t(i) * full / (n - 1)) : 0; };
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      int r, g, b;
      const int t = level(x, width);
      if (y < height / 2) {
        r = g = b = t;
      } else {
        r = t;
        g = level(y, height);
        b = full - t;
      }
      if (deep) {
        *f.pixel16(x, y) = PF_Pixel16{A_u_short(full), A_u_short(r), A_u_short(g), A_u_short(b)};
      } else {
        *f.pixel8(x, y) = PF_Pixel{A_u_char(full), A_u_char(r), A_u_char(g), A_u_char(b)};
      }
    }
  }
  return f;
}

}  // namespace lmb::host
