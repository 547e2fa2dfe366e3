// The Lumaband filter inside libobs, headless (Xvfb, Mesa, OpenGL through EGL): the module is
// loaded as OBS loads it, an image source with the generated chart goes through the filter,
// and the frames OBS delivers are compared with `lumaband apply` on the same chart. The GPU
// rounds where the CPU truncates and may land on the neighbouring table entry at a band edge:
// one step per channel is allowed, on at least 99.9 % of the pixels.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <obs.h>

#include "obs_headless.h"
#include "run_command.h"

namespace fs = boost::filesystem;

namespace {

constexpr int kWidth = 768, kHeight = 432;  // wide enough for the scale strip (720 and up)

struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;  // three bytes a pixel, top row first
};

// The frames OBS hands its raw video callback, converted to RGBA by OBS.
struct FrameTap {
  std::mutex mutex;
  std::condition_variable arrived;
  uint64_t count = 0;
  Picture last;
};
FrameTap g_tap;

void take_frame(void*, video_data* frame) {
  std::lock_guard<std::mutex> lock(g_tap.mutex);
  g_tap.last.width = kWidth;
  g_tap.last.height = kHeight;
  g_tap.last.rgb.resize(size_t(kWidth) * kHeight * 3);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      for (int c = 0; c < 3; ++c)
        g_tap.last.rgb[(size_t(y) * kWidth + x) * 3 + c] = frame->data[0][size_t(y) * frame->linesize[0] + x * 4 + c];
  ++g_tap.count;
  g_tap.arrived.notify_all();
}

// A frame rendered after `after` more frames have passed: time for a settings change to reach
// the GPU and for OBS's frame queue to move on.
Picture next_frame(int after = 6) {
  std::unique_lock<std::mutex> lock(g_tap.mutex);
  const uint64_t wanted = g_tap.count + uint64_t(after);
  if (!g_tap.arrived.wait_for(lock, std::chrono::seconds(20), [&] { return g_tap.count >= wanted; })) return {};
  return g_tap.last;
}

Picture read_ppm(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int max = 0;
  Picture p;
  in >> magic >> p.width >> p.height >> max;
  in.get();
  p.rgb.resize(size_t(p.width) * p.height * 3);
  in.read(reinterpret_cast<char*>(p.rgb.data()), std::streamsize(p.rgb.size()));
  if (magic != "P6" || max != 255 || !in) return {};
  return p;
}

// Share of pixels whose channels all lie within one step of the expected picture.
double share_within_one_step(const Picture& got, const Picture& want) {
  if (got.width != want.width || got.height != want.height || got.rgb.size() != want.rgb.size()) return 0.0;
  size_t close = 0;
  const size_t pixels = want.rgb.size() / 3;
  for (size_t i = 0; i < pixels; ++i) {
    bool ok = true;
    for (int c = 0; c < 3; ++c) ok = ok && std::abs(int(got.rgb[i * 3 + c]) - int(want.rgb[i * 3 + c])) <= 1;
    close += ok;
  }
  return double(close) / double(pixels);
}

// OBS's log lines, kept for the tests that look for the filter's messages in it.
std::mutex g_log_mutex;
std::vector<std::string> g_log;
void keep_log(int, const char* format, va_list args, void*) {
  char line[4096];
  vsnprintf(line, sizeof line, format, args);
  std::lock_guard<std::mutex> lock(g_log_mutex);
  g_log.emplace_back(line);
}
bool logged(const std::string& part) {
  std::lock_guard<std::mutex> lock(g_log_mutex);
  return std::any_of(g_log.begin(), g_log.end(), [&](const std::string& l) { return l.find(part) != l.npos; });
}

// One setting of the filter and the same as the command's options.
struct Case {
  const char* name;
  const char* preset;
  const char* transitions;
  const char* measure;
  bool scale;
  double transparency;
};
const Case kCases[] = {
    {"no colour at transparency 0", "ARRI", "", "", false, 0.0},
    {"a built-in preset by luminosity", "ARRI", "", "", false, 1.0},
    {"Saturation I with sharp transitions", "Flanders", "sharp", "saturation-1", false, 0.8},
    {"Saturation II half transparent", "Saturation", "", "saturation-2", false, 0.5},
    {"the scale strip", "R3D", "", "", true, 0.8},
};

obs_data_t* settings_of(const Case& c) {
  obs_data_t* s = obs_data_create();
  obs_data_set_string(s, "preset", c.preset);
  obs_data_set_string(s, "transitions", c.transitions);
  obs_data_set_string(s, "measure", c.measure);
  obs_data_set_bool(s, "scale", c.scale);
  obs_data_set_double(s, "transparency", c.transparency);
  return s;
}

class ObsFilter : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    base_set_log_handler(keep_log, nullptr);
    std::string why;
    ASSERT_TRUE(lmb_test::start_obs(kWidth, kHeight, why)) << why;
    ASSERT_TRUE(lmb_test::load_obs_module(OBS_PLUGIN_DIR "/image-source.so", OBS_PLUGIN_DATA_DIR "/image-source", why))
        << why;
    ASSERT_TRUE(lmb_test::load_obs_module(OBS_PLUGIN_DIR "/obs-filters.so", OBS_PLUGIN_DATA_DIR "/obs-filters", why))
        << why;
    ASSERT_TRUE(lmb_test::load_obs_module(LUMABAND_OBS_MODULE, LUMABAND_OBS_DATA, why)) << why;

    s_dir = fs::temp_directory_path() / fs::unique_path("lumaband-obs-%%%%-%%%%");
    fs::create_directories(s_dir);
    // 8 bits per channel, so that OBS and the command read the same values.
    s_chart = (s_dir / "chart.bmp").string();
    ASSERT_EQ(lmb_test::run_command({LUMABAND_EXE, "chart", s_chart, fmt::format("{}x{}", kWidth, kHeight)}).exit_code,
              0);

    obs_data_t* image = obs_data_create();
    obs_data_set_string(image, "file", s_chart.c_str());
    s_source = obs_source_create("image_source", "chart", image, nullptr);
    obs_data_release(image);
    s_scene = obs_scene_create("scene");
    obs_scene_add(s_scene, s_source);
    obs_set_output_source(0, obs_scene_get_source(s_scene));
    video_scale_info rgba{};
    rgba.format = VIDEO_FORMAT_RGBA;
    rgba.width = kWidth;
    rgba.height = kHeight;
    rgba.range = VIDEO_RANGE_FULL;
    rgba.colorspace = VIDEO_CS_SRGB;
    obs_add_raw_video_callback(&rgba, take_frame, nullptr);
  }

  static void TearDownTestSuite() {
    obs_remove_raw_video_callback(take_frame, nullptr);
    obs_set_output_source(0, nullptr);
    if (s_scene) obs_scene_release(s_scene);
    if (s_source) obs_source_release(s_source);
    lmb_test::stop_obs();
    boost::system::error_code ec;
    fs::remove_all(s_dir, ec);
  }

  // The command's picture of the chart with `c`'s settings.
  static Picture expected(const Case& c) {
    const std::string out = (s_dir / "expected.ppm").string();
    std::vector<std::string> args{LUMABAND_EXE, "apply", s_chart, out, "--preset", c.preset};
    if (*c.transitions) args.insert(args.end(), {"--transitions", c.transitions});
    if (*c.measure) args.insert(args.end(), {"--measure", c.measure});
    args.insert(args.end(), {"--scale", c.scale ? "on" : "off", "--transparency", fmt::format("{}", c.transparency)});
    const auto result = lmb_test::run_command(args);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return read_ppm(out);
  }

  static void expect_close(const Picture& got, const Picture& want) {
    ASSERT_EQ(got.width, want.width) << "no frame from OBS";
    EXPECT_GE(share_within_one_step(got, want), 0.999);
  }

  static inline fs::path s_dir;
  static inline std::string s_chart;
  static inline obs_source_t* s_source = nullptr;
  static inline obs_scene_t* s_scene = nullptr;
};

// A filter on the chart source for the time the object lives.
class FilterOnChart {
 public:
  explicit FilterOnChart(obs_source_t* source, obs_data_t* settings) : m_source(source) {
    m_filter = obs_source_create("lumaband_filter", "Lumaband", settings, nullptr);
    if (m_filter) obs_source_filter_add(m_source, m_filter);
  }
  ~FilterOnChart() {
    if (!m_filter) return;
    obs_source_filter_remove(m_source, m_filter);
    obs_source_release(m_filter);
  }
  obs_source_t* get() const { return m_filter; }

 private:
  obs_source_t* m_source;
  obs_source_t* m_filter = nullptr;
};

TEST_F(ObsFilter, FramesMatchTheCommandForEachSetting) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    obs_data_t* settings = settings_of(c);
    FilterOnChart filter(s_source, settings);
    obs_data_release(settings);
    ASSERT_NE(filter.get(), nullptr);
    expect_close(next_frame(), expected(c));
  }
}

// A filter before this one makes OBS hand over its picture as a texture drawn beforehand, as
// it does for cameras and media, instead of letting the source draw through the effect.
TEST_F(ObsFilter, FramesMatchTheCommandBehindAnotherFilter) {
  obs_source_t* before = obs_source_create("color_filter_v2", "neutral", nullptr, nullptr);
  ASSERT_NE(before, nullptr);
  obs_source_filter_add(s_source, before);
  {
    obs_data_t* settings = settings_of(kCases[4]);
    FilterOnChart filter(s_source, settings);
    obs_data_release(settings);
    ASSERT_NE(filter.get(), nullptr);
    expect_close(next_frame(), expected(kCases[4]));
  }
  obs_source_filter_remove(s_source, before);
  obs_source_release(before);
}

TEST_F(ObsFilter, AChangeWhileRunningShowsInTheFollowingFrames) {
  obs_data_t* settings = settings_of(kCases[0]);
  FilterOnChart filter(s_source, settings);
  ASSERT_NE(filter.get(), nullptr);
  expect_close(next_frame(), expected(kCases[0]));
  // The panel changes one setting at a time; OBS hands over the whole set each time.
  obs_data_set_string(settings, "measure", "saturation-2");
  obs_source_update(filter.get(), settings);
  obs_data_set_bool(settings, "scale", true);
  obs_source_update(filter.get(), settings);
  obs_source_update(filter.get(), settings);  // unchanged: no change
  obs_data_release(settings);
  const Case changed{"changed", kCases[0].preset, "", "saturation-2", true, kCases[0].transparency};
  expect_close(next_frame(), expected(changed));
}

TEST_F(ObsFilter, RefusedValuesKeepOnlyTheirOwnSettingAndAreSaidInObsLog) {
  // As a scene file edited by hand may hold them: a missing preset file and a transparency
  // outside 0..1, beside a scale switched off that must still apply.
  obs_data_t* settings = settings_of(kCases[0]);
  const std::string missing = (s_dir / "no such preset.lmb").string();
  obs_data_set_string(settings, "preset_file", missing.c_str());
  obs_data_set_double(settings, "transparency", 5.0);
  FilterOnChart filter(s_source, settings);
  obs_data_release(settings);
  ASSERT_NE(filter.get(), nullptr);
  // The preset new effects start with, at the effect's own transparency.
  const std::string out = (s_dir / "refused.ppm").string();
  ASSERT_EQ(lmb_test::run_command({LUMABAND_EXE, "apply", s_chart, out, "--scale", "off"}).exit_code, 0);
  expect_close(next_frame(), read_ppm(out));
  EXPECT_TRUE(logged("[lumaband-obs]") && logged(missing)) << "the missing file is not in OBS's log";
  EXPECT_TRUE(logged("\"5\" refused")) << "the transparency's refusal is not in OBS's log";
}

TEST_F(ObsFilter, APresetFilesWarningsGoToObsLogNotToTheErrorStream) {
  // A preset whose transparency lies outside 0..1: the import clamps it and says so.
  const std::string exported = (s_dir / "exported.lmb").string(), clamped = (s_dir / "clamped.lmb").string();
  ASSERT_EQ(lmb_test::run_command({LUMABAND_EXE, "preset", "export", exported, "--preset", "ARRI"}).exit_code, 0);
  std::ifstream in(exported);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t at = text.find("\"transparency\" : ");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, text.find_first_of(",\n}", at) - at, "\"transparency\" : 7.5");
  std::ofstream(clamped) << text;

  // The error stream is OBS's: while the filter loads the file, it goes to a file here.
  const std::string caught = (s_dir / "stderr.txt").string();
  std::fflush(stderr);
  const int saved = dup(2);
  const int file = open(caught.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(file, 0);
  dup2(file, 2);
  close(file);
  obs_data_t* settings = settings_of(kCases[0]);
  obs_data_set_string(settings, "preset_file", clamped.c_str());
  {
    FilterOnChart filter(s_source, settings);
    EXPECT_NE(filter.get(), nullptr);
  }
  obs_data_release(settings);
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::ifstream written(caught);
  const std::string said((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
  EXPECT_EQ(said.find("lumaband"), std::string::npos) << said;
  EXPECT_TRUE(logged(clamped) && logged("outside 0..1")) << "the import's warning is not in OBS's log";
}

TEST_F(ObsFilter, NullSettingsAndEmptySourcesNeitherCrashNorStopTheVideo) {
  // A source whose file is missing has size 0: the filter passes it through.
  obs_data_t* image = obs_data_create();
  obs_data_set_string(image, "file", (s_dir / "missing.png").string().c_str());
  obs_source_t* empty = obs_source_create("image_source", "empty", image, nullptr);
  obs_data_release(image);
  obs_sceneitem_t* item = obs_scene_add(s_scene, empty);
  {
    FilterOnChart on_empty(empty, nullptr);
    ASSERT_NE(on_empty.get(), nullptr);
    obs_source_update(on_empty.get(), nullptr);
    EXPECT_EQ(next_frame().width, kWidth);
  }
  obs_sceneitem_remove(item);
  obs_source_release(empty);
  // With no settings at all the filter shows the effect's defaults, as the command does.
  FilterOnChart defaults(s_source, nullptr);
  ASSERT_NE(defaults.get(), nullptr);
  const std::string out = (s_dir / "defaults.ppm").string();
  ASSERT_EQ(lmb_test::run_command({LUMABAND_EXE, "apply", s_chart, out}).exit_code, 0);
  expect_close(next_frame(), read_ppm(out));
}

}  // namespace
