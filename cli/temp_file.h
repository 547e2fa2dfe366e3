#pragma once
// Outputs are written under a temporary name beside their target and renamed into place
// only when complete, so a failed command leaves nothing under the output's name.
#include <string>

namespace lmb::cli {

// A fresh name in the target's folder ending in "." + extension (none when empty): writers
// that go by the extension pick the target's format.
std::string temp_path_beside(const std::string& target, const std::string& extension);

// The extension of `path` without its dot.
std::string extension_of(const std::string& path);

// Renames the finished `temp` over `target`. On failure removes `temp`, sets `error` to a
// message naming the target and returns false.
bool commit_temp(const std::string& temp, const std::string& target, std::string& error);

}  // namespace lmb::cli
