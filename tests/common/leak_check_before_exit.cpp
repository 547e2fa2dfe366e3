// Linked into every test program that uses GL: the leak check runs when the last test is
// done, before the GL driver's exit handlers stop its threads.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iterator>
#include <system_error>
#include <thread>

#include "kova/core/leak_check.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
// The check stops every thread to scan it. A window closed by the last test can leave the
// driver ending worker threads for a moment afterwards, and a thread that ends while it is
// being stopped crashes the check: wait until the process's threads have held still.
void wait_for_threads_to_settle() {
  auto threads = [] {
    std::error_code ec;
    const std::filesystem::directory_iterator tasks("/proc/self/task", ec);
    return ec ? -1 : int(std::distance(tasks, std::filesystem::directory_iterator()));
  };
  int last = threads(), still = 0;
  for (int i = 0; i < 40 && still < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    const int now = threads();
    still = now == last ? still + 1 : 0;
    last = now;
  }
}
#endif

class LeakCheckBeforeExit : public ::testing::Environment {
 public:
  void TearDown() override {
#if defined(__SANITIZE_ADDRESS__)
    wait_for_threads_to_settle();
#endif
    kova::core::check_leaks_now();
  }
};

[[maybe_unused]] ::testing::Environment* const k_environment =
    ::testing::AddGlobalTestEnvironment(new LeakCheckBeforeExit);

}  // namespace
