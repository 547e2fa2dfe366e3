#pragma once
// Frame sizes the command can take: checked before any pixel is read, so that a mistyped
// size is one clear line rather than the machine running out of memory.
#include <string>

namespace lmb::cli {

// Empty when `frames` frames of width x height (8 or 16 bits per channel) fit the host's
// 32-bit row size and this machine's memory; otherwise what is wrong, in a few words.
std::string frame_size_problem(long long width, long long height, bool deep, double frames);

}  // namespace lmb::cli
