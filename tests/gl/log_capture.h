#pragma once
// The shared log capture, with the exact-message lookup the GL tests use.
#include <algorithm>

#include "common/temp_home.h"

namespace lmb_test {

using log_entry = LogLine;

class log_capture : public LogCapture {
 public:
  std::vector<log_entry> entries() const { return lines(); }
  // Messages at `level` that contain `part`.
  size_t count(spdlog::level::level_enum level, const std::string& part) const {
    return static_cast<size_t>(LogCapture::count(level, part));
  }
  // A message at `level` that is exactly `text`.
  bool has(spdlog::level::level_enum level, const std::string& text) const {
    const auto all = lines();
    return std::any_of(all.begin(), all.end(), [&](const LogLine& e) { return e.level == level && e.text == text; });
  }
};

}  // namespace lmb_test
