#pragma once
// libobs started without a screen, as the tests and the benchmark need it: Xvfb's display
// through EGL, the OpenGL renderer and a BGRA canvas (libobs 29 hands raw frames from its
// colour outputs only), or a 10-bit Rec. 2100 PQ one. One start per process.
#include <string>

#include <obs.h>

namespace lmb_test {

enum class Canvas {
  Srgb,  // 8-bit BGRA, sRGB, full range
  Pq,    // P010, Rec. 2100 PQ, legal range, as OBS's HDR settings make it
};

// Starts libobs with a `width` × `height` canvas; false with the reason in `why`.
bool start_obs(int width, int height, std::string& why, Canvas canvas = Canvas::Srgb);
// Loads and starts one module as OBS does; false with the reason in `why`.
bool load_obs_module(const std::string& file, const std::string& data_dir, std::string& why);
void stop_obs();

}  // namespace lmb_test
