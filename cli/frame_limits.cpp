/*
 * Turns a frame size into a complaint or an empty string by arithmetic alone, testing for no
 * pixels first, then the 32-bit row limit, then physical memory.
 */
#include "cli/frame_limits.h"

#include <unistd.h>

#include <cstdint>
#include <limits>

namespace lmb::cli {

std::string frame_size_problem(long long width, long long height, bool deep, double frames) {
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  if (width <= 0 || height <= 0) return "a frame of " + size + " has no pixels";
  const long long row_bytes = width * (deep ? 8 : 4);
  if (width > std::numeric_limits<int32_t>::max() || height > std::numeric_limits<int32_t>::max() ||
      row_bytes > std::numeric_limits<int32_t>::max())
    return "a frame of " + size + " is too large (a row must fit the host's 32-bit row size)";
  // Computed in double, as the product for a long sequence could overflow an integer. One deep
  // 1920x1080 frame takes 1920 * 8 * 1080 = 16588800 bytes.
  const double needed = static_cast<double>(row_bytes) * static_cast<double>(height) * frames;
  const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
  // sysconf gives -1 for a value it cannot tell; memory is then 0 and this check is skipped.
  const double memory = pages > 0 && page > 0 ? static_cast<double>(pages) * static_cast<double>(page) : 0;
  if (memory > 0 && needed > memory) {
    const auto mib = [](double bytes) { return std::to_string(static_cast<long long>(bytes / 1048576.0)) + " MiB"; };
    return "a frame of " + size + " is too large (needs " + mib(needed) + ", this machine has " + mib(memory) + ")";
  }
  return {};
}

}  // namespace lmb::cli
