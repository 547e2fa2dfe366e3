#include "obs_headless.h"

#include <obs-nix-platform.h>

// Last: its macros clash with names in other headers.
#include <X11/Xlib.h>

namespace lmb_test {

namespace {
Display* g_display = nullptr;
}

bool start_obs(int width, int height, std::string& why, Canvas canvas) {
  g_display = XOpenDisplay(nullptr);
  if (!g_display) {
    why = "no X display: run under xvfb-run";
    return false;
  }
  obs_set_nix_platform(OBS_NIX_PLATFORM_X11_EGL);
  obs_set_nix_platform_display(g_display);
  if (!obs_startup("en-US", nullptr, nullptr)) {
    why = "obs_startup failed";
    return false;
  }
  obs_video_info video{};
  video.graphics_module = "libobs-opengl";
  video.fps_num = 30;
  video.fps_den = 1;
  video.base_width = video.output_width = uint32_t(width);
  video.base_height = video.output_height = uint32_t(height);
  video.output_format = VIDEO_FORMAT_BGRA;
  video.colorspace = VIDEO_CS_SRGB;
  video.range = VIDEO_RANGE_FULL;
  if (canvas == Canvas::Pq) {
    // OBS converts an HDR canvas to its 10-bit output on the GPU only.
    video.output_format = VIDEO_FORMAT_P010;
    video.colorspace = VIDEO_CS_2100_PQ;
    video.range = VIDEO_RANGE_PARTIAL;
    video.gpu_conversion = true;
  }
  video.scale_type = OBS_SCALE_POINT;
  if (const int result = obs_reset_video(&video); result != OBS_VIDEO_SUCCESS) {
    why = "obs_reset_video failed with " + std::to_string(result);
    return false;
  }
  // libobs starts them at 0 (a black HDR canvas); OBS's settings default to these.
  obs_set_video_levels(300.0f, 1000.0f);
  return true;
}

bool load_obs_module(const std::string& file, const std::string& data_dir, std::string& why) {
  obs_module_t* module = nullptr;
  if (const int result = obs_open_module(&module, file.c_str(), data_dir.c_str()); result != MODULE_SUCCESS) {
    why = file + ": obs_open_module failed with " + std::to_string(result);
    return false;
  }
  if (!obs_init_module(module)) {
    why = file + ": obs_init_module failed";
    return false;
  }
  return true;
}

void stop_obs() {
  obs_shutdown();
  if (g_display) XCloseDisplay(g_display);
  g_display = nullptr;
}

}  // namespace lmb_test

// Modules stay loaded until the process ends. OBS's plug-ins and the GL driver keep some
// allocations in their own statics when unloaded at shut-down; loaded, that memory is still
// theirs, while unloaded the leak checker reports it as lost by code it can no longer name.
extern "C" int dlclose(void*) { return 0; }
