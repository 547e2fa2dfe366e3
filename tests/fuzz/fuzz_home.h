#pragma once
// A private HOME for a fuzz target, made once per process and removed at its end, so that
// the product folder, the log and config.ini never touch the real ones.
#include <string>

namespace lmb_fuzz {

// The product folder inside the private HOME (created).
const std::string& product_dir();

// Stops an iteration when a property of the code under test does not hold.
[[noreturn]] void fail(const std::string& what);

}  // namespace lmb_fuzz
