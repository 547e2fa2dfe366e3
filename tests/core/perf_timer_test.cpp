/*
 * Checks that the scoped timers store the elapsed time in the caller's variable on destruction,
 * and that elapsed() moves the caller's mark only when it returns true.
 */
#include <thread>

#include <gtest/gtest.h>

#include "kova/core/perf_timer.h"

using namespace kova::core;

TEST(PerfTimer, WritesElapsedTimeOnDestruction) {
  unsigned int ms = 12345, mcs = 12345;
  {
    PerfTimerMs t1(ms);
    PerfTimerMcs t2(mcs);
    EXPECT_EQ(ms, 12345u);  // untouched until the scope ends
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  EXPECT_GE(ms, 3u);
  EXPECT_GE(mcs, 3000u);
  EXPECT_LT(ms, 12345u);
}

TEST(PerfTimer, ElapsedMovesTheMarkOnlyWhenTimeHasPassed) {
  auto last = perf_clock::now();
  const auto mark = last;
  EXPECT_FALSE(PerfTimerMs::elapsed(last, 60000));
  EXPECT_EQ(last, mark);
  // Moving the mark back 50 ms replaces a wait.
  last -= std::chrono::milliseconds(50);
  EXPECT_TRUE(PerfTimerMs::elapsed(last, 10));
  EXPECT_GT(last, mark);
}
