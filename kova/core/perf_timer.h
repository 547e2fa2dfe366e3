#pragma once
// Scope timers: the destructor writes the elapsed time, truncated, into the target.
#include <chrono>

namespace kova::core {

using perf_clock = std::chrono::steady_clock;

template <typename Unit>
class PerfTimer {
 public:
  using time_point = perf_clock::time_point;

  explicit PerfTimer(unsigned int& target) : m_target(target), m_start(perf_clock::now()) {}
  ~PerfTimer() {
    m_target = static_cast<unsigned int>(std::chrono::duration_cast<Unit>(perf_clock::now() - m_start).count());
  }
  PerfTimer(const PerfTimer&) = delete;
  PerfTimer& operator=(const PerfTimer&) = delete;

 private:
  unsigned int& m_target;
  time_point m_start;
};

class PerfTimerMs : public PerfTimer<std::chrono::milliseconds> {
 public:
  using PerfTimer::PerfTimer;
  // True, and `last` moved to now, when more than `ms` milliseconds passed since `last`.
  static bool elapsed(time_point& last, unsigned int ms) {
    const auto now = perf_clock::now();
    if (now - last > std::chrono::milliseconds(ms)) {
      last = now;
      return true;
    }
    return false;
  }
};

class PerfTimerMcs : public PerfTimer<std::chrono::microseconds> {
 public:
  using PerfTimer::PerfTimer;
};

}  // namespace kova::core
