// Linked into every test program that uses GL: the leak check runs when the last test is
// done, before the GL driver's exit handlers stop its threads.
#include <gtest/gtest.h>

#include "kova/core/leak_check.h"

namespace {

class LeakCheckBeforeExit : public ::testing::Environment {
 public:
  void TearDown() override { kova::core::check_leaks_now(); }
};

[[maybe_unused]] ::testing::Environment* const k_environment =
    ::testing::AddGlobalTestEnvironment(new LeakCheckBeforeExit);

}  // namespace
