#pragma once
// Keys that a modal GL dialog receives. Keys outside this set are not reported.

namespace kova::core {

enum class DialogKey : int {
  A = 0, B, C, D, E, F, G, H, I, J, K, L, M,
  N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
  Space = 26,
  Command = 27,  // played by Control where the platform has no Command key
  Shift = 28,
  Alt = 29,
  Option = Alt,
};

}  // namespace kova::core
