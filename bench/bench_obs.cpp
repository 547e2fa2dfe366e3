// One picture through OBS's "Apply LUT" filter and through the Lumaband filter, in one run of
// libobs on its OpenGL renderer: each frame drawn into a texture and read back (which waits for
// the GPU, here Mesa's software renderer), in turns; the source alone for reference.
// Usage: bench_obs CHART CUBE FRAMES (under Xvfb); prints one line of costs and ratios.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <graphics/vec4.h>
#include <obs.h>

#include "obs/obs_headless.h"

namespace {

// Drawing one frame of `source` (filters included) and reading it back, in milliseconds.
class FrameTimer {
 public:
  explicit FrameTimer(obs_source_t* source)
      : m_source(source), m_width(obs_source_get_width(source)), m_height(obs_source_get_height(source)) {
    m_target = gs_texrender_create(GS_RGBA, GS_ZS_NONE);
    m_readback = gs_stagesurface_create(m_width, m_height, GS_RGBA);
  }
  ~FrameTimer() {
    gs_stagesurface_destroy(m_readback);
    gs_texrender_destroy(m_target);
  }
  FrameTimer(const FrameTimer&) = delete;
  FrameTimer& operator=(const FrameTimer&) = delete;

  double frame() {
    const auto start = std::chrono::steady_clock::now();
    gs_texrender_reset(m_target);
    if (!gs_texrender_begin(m_target, m_width, m_height)) return 0.0;
    vec4 clear;
    vec4_zero(&clear);
    gs_clear(GS_CLEAR_COLOR, &clear, 0.0f, 0);
    gs_ortho(0.0f, float(m_width), 0.0f, float(m_height), -100.0f, 100.0f);
    obs_source_video_render(m_source);
    gs_texrender_end(m_target);
    gs_stage_texture(m_readback, gs_texrender_get_texture(m_target));
    uint8_t* data = nullptr;
    uint32_t pitch = 0;
    if (gs_stagesurface_map(m_readback, &data, &pitch)) gs_stagesurface_unmap(m_readback);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }

 private:
  obs_source_t* m_source;
  uint32_t m_width, m_height;
  gs_texrender_t* m_target = nullptr;
  gs_stagesurf_t* m_readback = nullptr;
};

double median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::nth_element(values.begin(), values.begin() + long(values.size() / 2), values.end());
  return values[values.size() / 2];
}

// Median frame costs of `sources`, measured in turns so that a slower spell of the machine
// falls on all of them alike; the first rounds (texture uploads, shader builds) are left out.
std::vector<double> frame_costs(const std::vector<obs_source_t*>& sources, int frames) {
  std::vector<std::vector<double>> costs(sources.size());
  obs_enter_graphics();
  {
    std::vector<std::unique_ptr<FrameTimer>> timers;
    for (obs_source_t* source : sources) timers.push_back(std::make_unique<FrameTimer>(source));
    for (int round = 0; round < frames + 5; ++round)
      for (size_t i = 0; i < timers.size(); ++i) {
        const double cost = timers[i]->frame();
        if (round >= 5) costs[i].push_back(cost);
      }
  }
  obs_leave_graphics();
  std::vector<double> medians;
  for (auto& c : costs) medians.push_back(median(c));
  return medians;
}

obs_source_t* chart_source(const char* name, const std::string& chart) {
  obs_data_t* settings = obs_data_create();
  obs_data_set_string(settings, "file", chart.c_str());
  obs_source_t* source = obs_source_create("image_source", name, settings, nullptr);
  obs_data_release(settings);
  return source;
}

obs_source_t* add_filter(obs_source_t* source, const char* id, obs_data_t* settings) {
  obs_source_t* filter = obs_source_create(id, id, settings, nullptr);
  obs_source_filter_add(source, filter);
  obs_data_release(settings);
  return filter;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bench_obs CHART CUBE FRAMES\n");
    return 2;
  }
  const std::string chart = argv[1], cube = argv[2];
  const int frames = std::max(1, std::atoi(argv[3]));
  base_set_log_handler([](int, const char*, va_list, void*) {}, nullptr);
  std::string why;
  if (!lmb_test::start_obs(1280, 720, why) ||
      !lmb_test::load_obs_module(OBS_PLUGIN_DIR "/image-source.so", OBS_PLUGIN_DATA_DIR "/image-source", why) ||
      !lmb_test::load_obs_module(OBS_PLUGIN_DIR "/obs-filters.so", OBS_PLUGIN_DATA_DIR "/obs-filters", why) ||
      !lmb_test::load_obs_module(LUMABAND_OBS_MODULE, LUMABAND_OBS_DATA, why)) {
    std::fprintf(stderr, "bench_obs: %s\n", why.c_str());
    return 2;
  }
  obs_source_t* plain = chart_source("plain", chart);
  obs_source_t* lut = chart_source("lut", chart);
  obs_source_t* lumaband = chart_source("lumaband", chart);
  obs_data_t* lut_settings = obs_data_create();
  obs_data_set_string(lut_settings, "image_path", cube.c_str());
  obs_data_set_double(lut_settings, "clut_amount", 1.0);
  obs_source_t* lut_filter = add_filter(lut, "clut_filter", lut_settings);
  // The LUT holds the whole mapping at full strength, the scale strip not: the same here.
  obs_data_t* lumaband_settings = obs_data_create();
  obs_data_set_string(lumaband_settings, "preset", "ARRI");
  obs_data_set_bool(lumaband_settings, "scale", false);
  obs_data_set_double(lumaband_settings, "transparency", 1.0);
  obs_source_t* lumaband_filter = add_filter(lumaband, "lumaband_filter", lumaband_settings);
  // And what the scale strip adds, which the LUT cannot draw.
  obs_source_t* strip = chart_source("strip", chart);
  obs_data_t* strip_settings = obs_data_create();
  obs_data_set_string(strip_settings, "preset", "ARRI");
  obs_data_set_double(strip_settings, "transparency", 1.0);
  obs_source_t* strip_filter = add_filter(strip, "lumaband_filter", strip_settings);

  // Time for the image source to load its picture and the filters their tables.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const std::vector<double> ms = frame_costs({plain, lut, lumaband, strip}, frames);
  const double source_ms = ms[0], lut_ms = ms[1], lumaband_ms = ms[2], strip_ms = ms[3];
  // The source alone is a reference only: drawn by OBS's own effect with its sRGB handling,
  // it can cost more than the same picture drawn through a filter's simpler effect.
  std::printf("%ux%u  source alone %.2f ms  Apply LUT %.2f ms  Lumaband %.2f ms  ratio %.2f  "
              "Lumaband with the scale strip %.2f ms  ratio %.2f\n",
              obs_source_get_width(plain), obs_source_get_height(plain), source_ms, lut_ms, lumaband_ms,
              lumaband_ms / lut_ms, strip_ms, strip_ms / lut_ms);

  for (obs_source_t* filter : {lut_filter, lumaband_filter, strip_filter}) obs_source_release(filter);
  for (obs_source_t* source : {plain, lut, lumaband, strip}) obs_source_release(source);
  lmb_test::stop_obs();
  return 0;
}
