// The Lumaband filter inside libobs, headless (Xvfb, Mesa, OpenGL through EGL): the module is
// loaded as OBS loads it, an image source with the generated chart goes through the filter,
// and the frames OBS delivers are compared with `lumaband apply` on the same chart. The GPU
// rounds where the CPU truncates and may land on the neighbouring table entry at a band edge:
// one step per channel is allowed, on at least 99.9 % of the pixels. Log footage goes through
// OpenColorIO's shader text on the GPU and its CPU processor in the command, the filter taking
// 8-bit pixels as legal range as video programs hand them; so do the stops, read from the
// scene luminance of log inputs, against published camera curves and grey-card code values.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/filesystem.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <obs.h>

#include "obs_headless.h"
#include "run_command.h"
#include "stops_reference.h"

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

// The first frame `wanted` holds true of, or the last one when none comes within 150 frames
// (5 s); then the frame after it, for the picture must stay. A new effect is built on the
// frame that first draws it, which stalls OBS's graphics thread: OBS then hands over a frame
// it had queued before the change once for each frame it missed, so that frames from before a
// change can arrive long after it, many alike. Where a setting leaves the picture as the
// frames before the change showed it, this proves nothing: the tests change it from another.
template <class Wanted>
Picture frame_where(Wanted wanted) {
  Picture now = next_frame(1);
  for (int tries = 0; tries < 150 && !wanted(now); ++tries) now = next_frame(1);
  return next_frame(1);
}

// The first frame within one step of `want` on 99.9 % of the pixels, as frame_where.
Picture frame_close_to(const Picture& want) {
  return frame_where([&](const Picture& p) { return share_within_one_step(p, want) >= 0.999; });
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
  const char* input = "video";
  const char* lut = "";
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
  obs_data_set_string(s, "input", c.input);
  obs_data_set_string(s, "lut", c.lut);
  return s;
}

// A 24-bit BMP of vertical stripes, one grey per entry, as wide as the canvas.
void write_grey_stripes(const std::string& path, const std::vector<uint8_t>& greys) {
  const uint32_t row = kWidth * 3, size = 54 + row * kHeight;  // the canvas width needs no row padding
  std::vector<uint8_t> file(size);
  auto put = [&](size_t at, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) file[at + i] = uint8_t(v >> (8 * i));
  };
  file[0] = 'B', file[1] = 'M';
  put(2, size, 4), put(10, 54, 4), put(14, 40, 4), put(18, kWidth, 4), put(22, kHeight, 4);
  put(26, 1, 2), put(28, 24, 2), put(34, row * kHeight, 4);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      for (int c = 0; c < 3; ++c) file[54 + y * row + x * 3 + c] = greys[size_t(x) * greys.size() / kWidth];
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(size));
}

class ObsFilter : public ::testing::Test {
 protected:
  // A set-up that fails (OBS cannot start, a module does not load) fails every test with its
  // cause: a fatal failure in SetUpTestSuite would only mark them skipped.
  static void SetUpTestSuite() { s_set_up_failure = set_up_obs(); }
  void SetUp() override { ASSERT_EQ(s_set_up_failure, "") << "OBS set-up failed"; }

  // Empty when OBS runs with the modules and the chart source in its scene, or why not.
  static std::string set_up_obs() {
    base_set_log_handler(keep_log, nullptr);
    std::string why;
    if (!lmb_test::start_obs(kWidth, kHeight, why)) return why;
    const std::pair<std::string, std::string> modules[] = {
        {OBS_PLUGIN_DIR "/image-source.so", OBS_PLUGIN_DATA_DIR "/image-source"},
        {OBS_PLUGIN_DIR "/obs-filters.so", OBS_PLUGIN_DATA_DIR "/obs-filters"},
        {LUMABAND_OBS_MODULE, LUMABAND_OBS_DATA},
    };
    for (const auto& [file, data] : modules)
      if (!lmb_test::load_obs_module(file, data, why)) return why;

    s_dir = fs::temp_directory_path() / fs::unique_path("lumaband-obs-%%%%-%%%%");
    fs::create_directories(s_dir);
    // 8 bits per channel, so that OBS and the command read the same values.
    s_chart = (s_dir / "chart.bmp").string();
    const auto chart = lmb_test::run_command({LUMABAND_EXE, "chart", s_chart, fmt::format("{}x{}", kWidth, kHeight)});
    if (chart.exit_code != 0) return "lumaband chart failed: " + chart.err;

    obs_data_t* image = obs_data_create();
    obs_data_set_string(image, "file", s_chart.c_str());
    s_source = obs_source_create("image_source", "chart", image, nullptr);
    obs_data_release(image);
    if (!s_source) return "no image source";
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
    return "";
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
  static Picture expected(const Case& c, const std::string& picture = s_chart) {
    const std::string out = (s_dir / "expected.ppm").string();
    std::vector<std::string> args{LUMABAND_EXE, "apply", picture, out, "--preset", c.preset};
    // An image file's code values are full range to the command; the filter's are legal.
    if (std::string(c.input) != "video") args.insert(args.end(), {"--input", c.input, "--range", "legal"});
    if (*c.lut) args.insert(args.end(), {"--lut", c.lut, "--range", "legal"});
    if (*c.transitions) args.insert(args.end(), {"--transitions", c.transitions});
    if (*c.measure) args.insert(args.end(), {"--measure", c.measure});
    args.insert(args.end(), {"--scale", c.scale ? "on" : "off", "--transparency", fmt::format("{}", c.transparency)});
    const auto result = lmb_test::run_command(args);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return read_ppm(out);
  }

  // The filter set as `c` on the chart: its frame (once it shows the change, where a new effect
  // is built) against the command's.
  static void expect_filter_matches_the_command(const Case& c, bool settle = false);

  static void expect_close(const Picture& got, const Picture& want) {
    ASSERT_EQ(got.width, want.width) << "no frame from OBS";
    EXPECT_GE(share_within_one_step(got, want), 0.999);
  }

  static inline std::string s_set_up_failure;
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

// An image source of the picture file `path` in the scene, for the time the object lives.
class PictureInScene {
 public:
  PictureInScene(obs_scene_t* scene, const std::string& path) {
    obs_data_t* image = obs_data_create();
    obs_data_set_string(image, "file", path.c_str());
    m_source = obs_source_create("image_source", "picture", image, nullptr);
    obs_data_release(image);
    m_item = obs_scene_add(scene, m_source);
  }
  ~PictureInScene() {
    obs_sceneitem_remove(m_item);
    obs_source_release(m_source);
  }
  obs_source_t* get() const { return m_source; }

 private:
  obs_source_t* m_source;
  obs_sceneitem_t* m_item;
};

void ObsFilter::expect_filter_matches_the_command(const Case& c, bool settle) {
  SCOPED_TRACE(c.name);
  obs_data_t* settings = settings_of(c);
  FilterOnChart filter(s_source, settings);
  obs_data_release(settings);
  ASSERT_NE(filter.get(), nullptr);
  if (!settle) return expect_close(next_frame(), expected(c));
  const Picture want = expected(c);
  expect_close(frame_close_to(want), want);
}

TEST_F(ObsFilter, FramesMatchTheCommandForEachSetting) {
  for (const Case& c : kCases) expect_filter_matches_the_command(c);
}

// A filter before this one makes OBS hand over its picture as a texture drawn beforehand, as
// it does for cameras and media, instead of letting the source draw through the effect.
TEST_F(ObsFilter, FramesMatchTheCommandBehindAnotherFilter) {
  obs_source_t* before = obs_source_create("color_filter_v2", "neutral", nullptr, nullptr);
  ASSERT_NE(before, nullptr);
  obs_source_filter_add(s_source, before);
  expect_filter_matches_the_command(kCases[4]);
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

namespace {

// The ACES curves (OpenColorIO's constant arrays, which the filter rewrites for OBS) and the
// LUT textures: the GPU's picture is the command's within one step.
TEST_F(ObsFilter, LogFootageMatchesTheCommandsMeasureAsViewed) {
  const std::string cube = (s_dir / "saturation.cube").string(), row = (s_dir / "power.cube").string();
  // A 3D LUT (saturation mixes the channels) and a 1D one (a power curve per channel).
  ASSERT_EQ(lmb_test::run_command({OCIOBAKELUT, "--sat", "1.3", "--power", "0.8", "1", "1.2", "--format",
                                   "resolve_cube", "--cubesize", "17", cube})
                .exit_code,
            0);
  ASSERT_EQ(lmb_test::run_command({OCIOBAKELUT, "--power", "0.8", "1", "1.2", "--format", "resolve_cube", row})
                .exit_code,
            0);
  const Case cases[] = {
      {"S-Log3", "ARRI", "", "", false, 1.0, "slog3"},
      // Saturated colours the view takes beyond the display's range, clipped before measuring.
      {"S-Log3 by Saturation I", "Flanders", "sharp", "saturation-1", false, 1.0, "slog3"},
      {"LogC3 by Saturation II", "Saturation", "", "saturation-2", false, 0.8, "logc3"},
      {"Log3G10 with the scale strip", "ARRI", "", "", true, 1.0, "log3g10"},
      {"a 3D LUT file", "ARRI", "", "", false, 1.0, "video", cube.c_str()},
      {"a 1D LUT file", "ARRI", "", "", false, 1.0, "video", row.c_str()},
      // Stops, from the scene luminance, laid over the picture as viewed (S-Log3's in the
      // ramp's test and the stops notice's).
      {"the Stops preset on LogC3 with its scale strip", "Stops", "", "", true, 1.0, "logc3"},
      {"the Stops preset on a scene-linear picture", "Stops", "", "", false, 1.0, "linear"},
      // Nits, from each input's light on its display.
      {"the Nits preset on S-Log3 with its scale strip", "Nits", "", "", true, 1.0, "slog3"},
      {"nits on the video signal at 0.8", "ARRI", "", "nits", false, 0.8, "video"},
      {"the Nits preset on PQ, as graphics in PQ", "Nits", "", "", false, 0.8, "pq"},
      {"the Nits preset on HLG with its scale strip, as graphics in HLG", "Nits", "", "", true, 0.8, "hlg"},
      // With the other measures an HDR signal is read as its code values; the colours and the
      // scale strip are still graphics over it.
      {"Saturation I on PQ code values with the scale strip", "Flanders", "sharp", "saturation-1", true, 1.0, "pq"},
  };
  for (const Case& c : cases) expect_filter_matches_the_command(c, true);
}

// A camera maker's 18 % grey card, as 10-bit code values in legal range, is measured in the
// ARRI preset's green band through its camera's input, and at 0 stops (the Stops preset's
// grey) from its scene light, on the GPU and the CPU alike.
TEST_F(ObsFilter, AGreyCardLandsInTheGreenBandAndAtZeroStopsThroughEveryInput) {
  struct Grey {
    const char* input;
    int code;  // published 10-bit code value of 18 % grey
  };
  const Grey greys[] = {{"logc3", 400}, {"slog3", 420}, {"vlog", 433}, {"log3g10", 341}, {"clog3", 351}};
  std::vector<uint8_t> stripes;
  for (const Grey& g : greys) stripes.push_back(uint8_t(std::lround((g.code - 64) / 876.0 * 255.0)));
  const std::string picture = (s_dir / "grey.bmp").string();
  write_grey_stripes(picture, stripes);
  const PictureInScene source(s_scene, picture);
  for (size_t i = 0; i < std::size(greys); ++i) {
    SCOPED_TRACE(greys[i].input);
    const Case c{"grey", "ARRI", "", "", false, 1.0, greys[i].input};
    obs_data_t* settings = settings_of(c);
    FilterOnChart filter(source.get(), settings);
    ASSERT_NE(filter.get(), nullptr);
    const size_t centre = ((size_t(kHeight) / 2) * kWidth + (2 * i + 1) * kWidth / (2 * std::size(greys))) * 3;
    const Picture want = expected(c, picture);
    for (const Picture& p : {frame_close_to(want), want}) {
      ASSERT_EQ(p.width, kWidth);
      EXPECT_LE(p.rgb[centre], 1);
      EXPECT_GE(p.rgb[centre + 1], 254);
      EXPECT_LE(p.rgb[centre + 2], 1);
    }
    // The same effect, the measure the preset's: no new build. (The command's stops of grey
    // cards are compared in the frei0r filter's tests.)
    obs_data_set_string(settings, "preset", "Stops");
    obs_source_update(filter.get(), settings);
    obs_data_release(settings);
    const uint8_t grey = lmb_test::byte_of(lmb_test::kStopBands[6].r);
    auto at_zero_stops = [&](const Picture& p) {
      return p.width == kWidth && std::all_of(&p.rgb[centre], &p.rgb[centre + 3], [&](uint8_t v) {
               return std::abs(int(v) - grey) <= 1;
             });
    };
    EXPECT_TRUE(at_zero_stops(frame_where(at_zero_stops)));
  }
}

// Sony's S-Log3 curve records the exposures 0.18 × 2^k, k = −6..+6, one stripe each, in legal
// range as video programs hand it. The Stops preset colours each stripe with its band's colour
// on the GPU (within one step: the GPU may round where the CPU truncates), and the whole frame
// is the command's within one step.
TEST_F(ObsFilter, AnSLog3RampReadsItsStopsOnTheGpu) {
  using lmb_test::kStopBands;
  std::vector<uint8_t> stripes;
  for (const lmb_test::StopBand& band : kStopBands) {
    const double code = lmb_test::slog3_code(0.18 * std::exp2(band.stops));
    stripes.push_back(uint8_t(std::lround((code * 1023.0 - 64.0) / 876.0 * 255.0)));
  }
  const std::string picture = (s_dir / "ramp.bmp").string();
  write_grey_stripes(picture, stripes);
  const PictureInScene source(s_scene, picture);
  const Case c{"the S-Log3 ramp", "Stops", "", "", false, 1.0, "slog3"};
  obs_data_t* settings = settings_of(c);
  FilterOnChart filter(source.get(), settings);
  obs_data_release(settings);
  ASSERT_NE(filter.get(), nullptr);
  const Picture want = expected(c, picture), got = frame_close_to(want);
  ASSERT_EQ(got.width, kWidth);
  for (size_t i = 0; i < kStopBands.size(); ++i) {
    const lmb_test::StopBand& band = kStopBands[i];
    SCOPED_TRACE(fmt::format("{} stops", band.stops));
    const size_t centre = ((size_t(kHeight) / 2) * kWidth + (2 * i + 1) * kWidth / (2 * kStopBands.size())) * 3;
    const double want[] = {band.r, band.g, band.b};
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(got.rgb[centre + k], lmb_test::byte_of(want[k]), 1) << "channel " << k;
  }
  expect_close(got, want);
}

// As the panel may hand them: an unknown encoding (a scene file edited by hand), a LUT file
// that is missing, one that is no LUT, and a LUT beside a camera input. Each is said in OBS's
// log, nothing reaches the error stream, and the filter keeps measuring through S-Log3.
TEST_F(ObsFilter, ARefusedInputOrLutKeepsThePreviousInput) {
  const std::string missing = (s_dir / "no such.cube").string(), not_a_lut = (s_dir / "notes.cube").string();
  std::ofstream(not_a_lut) << "these are notes\n";
  const std::string ok_lut = (s_dir / "fine.cube").string();
  ASSERT_EQ(lmb_test::run_command({OCIOBAKELUT, "--sat", "1.1", "--format", "iridas_cube", ok_lut}).exit_code, 0);
  struct Refused {
    const char* what;
    const char* input;
    std::string lut;
    std::string logged;
  };
  const Refused cases[] = {
      {"an unknown encoding", "slog9", "", "\"slog9\" refused"},
      {"a missing LUT file", "video", missing, missing + ": LUT file not found"},
      {"a file that is no LUT", "video", not_a_lut, not_a_lut + ": not a LUT"},
      {"a LUT beside a camera input", "logc3", ok_lut, "give one of"},
  };
  const Case slog3{"S-Log3", "ARRI", "", "", false, 1.0, "slog3"};
  obs_data_t* settings = settings_of(slog3);
  FilterOnChart filter(s_source, settings);
  ASSERT_NE(filter.get(), nullptr);
  // The command's S-Log3 picture, once the filter shows it (frames from around a new effect's
  // first draw may be stale): each refusal leaves it as it was.
  const Picture want = expected(slog3);
  expect_close(frame_close_to(want), want);

  const std::string caught = (s_dir / "stderr-refused.txt").string();
  std::fflush(stderr);
  const int saved = dup(2);
  const int file = open(caught.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(file, 0);
  dup2(file, 2);
  close(file);
  for (const Refused& r : cases) {
    SCOPED_TRACE(r.what);
    obs_data_set_string(settings, "input", r.input);
    obs_data_set_string(settings, "lut", r.lut.c_str());
    obs_source_update(filter.get(), settings);
    expect_close(next_frame(), want);
    EXPECT_TRUE(logged(r.logged)) << "not in OBS's log: " << r.logged;
    // The panel shows the input in use, and says what was refused and why.
    obs_data_t* held = obs_source_get_settings(filter.get());
    EXPECT_STREQ(obs_data_get_string(held, "input"), "slog3");
    EXPECT_STREQ(obs_data_get_string(held, "lut"), "");
    obs_data_release(held);
    obs_properties_t* props = obs_source_properties(filter.get());
    obs_property_t* said = obs_properties_get(props, "refused");
    ASSERT_NE(said, nullptr);
    EXPECT_TRUE(obs_property_visible(said));
    EXPECT_NE(std::string(obs_property_description(said)).find(r.logged), std::string::npos)
        << obs_property_description(said);
    obs_properties_destroy(props);
  }
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  obs_data_release(settings);
  std::ifstream written(caught);
  const std::string said((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
  EXPECT_EQ(said, "");
}

// The same for a preset file: the panel goes back to the preset in use and says why; a
// change taken afterwards takes the warning away.
TEST_F(ObsFilter, ARefusedPresetFileIsSaidOnThePanelWhichShowsThePresetInUse) {
  const std::string missing = (s_dir / "no such preset.lmb").string();
  obs_data_t* settings = settings_of(kCases[1]);  // ARRI
  FilterOnChart filter(s_source, settings);
  ASSERT_NE(filter.get(), nullptr);
  obs_data_set_string(settings, "preset_file", missing.c_str());
  obs_source_update(filter.get(), settings);
  // OBS hands a video source its settings on the next frame.
  expect_close(next_frame(), expected(kCases[1]));
  obs_data_t* held = obs_source_get_settings(filter.get());
  EXPECT_STREQ(obs_data_get_string(held, "preset"), "ARRI");
  EXPECT_STREQ(obs_data_get_string(held, "preset_file"), "");
  obs_data_release(held);
  auto warning = [&] {
    obs_properties_t* props = obs_source_properties(filter.get());
    obs_property_t* said = obs_properties_get(props, "refused");
    const std::string text = said && obs_property_visible(said) ? obs_property_description(said) : "";
    obs_properties_destroy(props);
    return text;
  };
  EXPECT_NE(warning().find(missing + ": preset file not found"), std::string::npos) << warning();
  obs_data_set_string(settings, "preset_file", "");
  obs_data_set_double(settings, "transparency", 0.5);
  obs_source_update(filter.get(), settings);
  obs_data_release(settings);
  next_frame();
  EXPECT_EQ(warning(), "");
}

// "As the preset" gives the preset's own measure back, whatever was picked before, and so does
// another preset; the chosen LUT file can be taken away from the panel.
TEST_F(ObsFilter, AsThePresetAndAnotherPresetShowThePresetsOwnMeasure) {
  const Case arri{"ARRI by luminosity", "ARRI", "", "", false, 1.0};
  obs_data_t* settings = settings_of(arri);
  FilterOnChart filter(s_source, settings);
  ASSERT_NE(filter.get(), nullptr);
  const Picture by_luminosity = expected(arri);
  expect_close(frame_close_to(by_luminosity), by_luminosity);
  obs_data_set_string(settings, "measure", "saturation-2");
  obs_source_update(filter.get(), settings);
  const Picture by_saturation = expected({"ARRI by saturation II", "ARRI", "", "saturation-2", false, 1.0});
  expect_close(frame_close_to(by_saturation), by_saturation);
  obs_data_set_string(settings, "measure", "");
  obs_source_update(filter.get(), settings);
  expect_close(frame_close_to(by_luminosity), by_luminosity);

  // The Stops preset on S-Log3 (its measure stops), then ARRI: ARRI's luminosity.
  obs_data_set_string(settings, "preset", "Stops");
  obs_data_set_string(settings, "input", "slog3");
  obs_source_update(filter.get(), settings);
  const Picture stops = expected({"Stops on S-Log3", "Stops", "", "", false, 1.0, "slog3"});
  expect_close(frame_close_to(stops), stops);
  obs_data_set_string(settings, "preset", "ARRI");
  obs_source_update(filter.get(), settings);
  const Picture arri_slog3 = expected({"ARRI on S-Log3", "ARRI", "", "", false, 1.0, "slog3"});
  expect_close(frame_close_to(arri_slog3), arri_slog3);
  obs_data_release(settings);
}

TEST_F(ObsFilter, TheLutFileIsClearedFromThePanel) {
  const std::string cube = (s_dir / "clear-me.cube").string();
  ASSERT_EQ(lmb_test::run_command({OCIOBAKELUT, "--sat", "1.3", "--format", "resolve_cube", "--cubesize", "17", cube})
                .exit_code,
            0);
  const Case with_lut{"a LUT file", "ARRI", "", "", false, 1.0, "video", cube.c_str()};
  obs_data_t* settings = settings_of(with_lut);
  FilterOnChart filter(s_source, settings);
  obs_data_release(settings);
  ASSERT_NE(filter.get(), nullptr);
  const Picture through_lut = expected(with_lut);
  expect_close(frame_close_to(through_lut), through_lut);
  obs_properties_t* props = obs_source_properties(filter.get());
  obs_property_t* clear = obs_properties_get(props, "lut_clear");
  ASSERT_NE(clear, nullptr);
  EXPECT_EQ(std::string(obs_property_description(clear)).find("Lumaband."), std::string::npos);
  obs_property_button_clicked(clear, filter.get());
  obs_properties_destroy(props);
  obs_data_t* held = obs_source_get_settings(filter.get());
  EXPECT_STREQ(obs_data_get_string(held, "lut"), "");
  obs_data_release(held);
  const Picture as_video = expected({"without the LUT", "ARRI", "", "", false, 1.0});
  expect_close(frame_close_to(as_video), as_video);
}

// The effect is rebuilt for an input change only: OBS handing the same settings over again
// and the frames between leave it as it is.
TEST_F(ObsFilter, TheEffectIsBuiltOncePerInputChange) {
  auto builds = [] {
    std::lock_guard<std::mutex> lock(g_log_mutex);
    return std::count_if(g_log.begin(), g_log.end(),
                         [](const std::string& l) { return l.find("the effect is built for") != l.npos; });
  };
  const auto before = builds();
  const Case vlog{"V-Log", "ARRI", "", "", false, 1.0, "vlog"};
  obs_data_t* settings = settings_of(vlog);
  FilterOnChart filter(s_source, settings);
  ASSERT_NE(filter.get(), nullptr);
  next_frame();
  obs_source_update(filter.get(), settings);
  obs_data_set_string(settings, "range", "full");
  obs_source_update(filter.get(), settings);
  obs_data_release(settings);
  next_frame(12);
  EXPECT_EQ(builds() - before, 2);
}

TEST_F(ObsFilter, ThePanelOffersEachInputByNameWithLutFilesAndRange) {
  obs_properties_t* props = obs_get_source_properties("lumaband_filter");
  ASSERT_NE(props, nullptr);
  obs_property_t* input = obs_properties_get(props, "input");
  ASSERT_NE(input, nullptr);
  ASSERT_GT(obs_property_list_item_count(input), 1u);
  EXPECT_STREQ(obs_property_list_item_string(input, 0), "video");
  for (size_t i = 0; i < obs_property_list_item_count(input); ++i) {
    SCOPED_TRACE(obs_property_list_item_string(input, i));
    // A missing locale string shows its key.
    EXPECT_EQ(std::string(obs_property_list_item_name(input, i)).find("Lumaband."), std::string::npos);
  }
  obs_property_t* lut = obs_properties_get(props, "lut");
  ASSERT_NE(lut, nullptr);
  EXPECT_EQ(obs_property_path_type(lut), OBS_PATH_FILE);
  for (const char* extension : {"*.cube", "*.3dl", "*.spi1d", "*.spi3d", "*.csp", "*.clf"})
    EXPECT_NE(std::string(obs_property_path_filter(lut)).find(extension), std::string::npos) << extension;
  obs_property_t* range = obs_properties_get(props, "range");
  ASSERT_NE(range, nullptr);
  ASSERT_EQ(obs_property_list_item_count(range), 2u);
  EXPECT_STREQ(obs_property_list_item_string(range, 0), "legal");
  obs_properties_destroy(props);

  obs_data_t* defaults = obs_get_source_defaults("lumaband_filter");
  EXPECT_STREQ(obs_data_get_string(defaults, "input"), "video");
  EXPECT_STREQ(obs_data_get_string(defaults, "range"), "legal");
  obs_data_release(defaults);
}

// The values of the list property `key`, and whether each has a label of its own (a missing
// locale string shows its key).
std::vector<std::string> list_values(obs_properties_t* props, const char* key) {
  obs_property_t* list = obs_properties_get(props, key);
  std::vector<std::string> values;
  for (size_t i = 0; list && i < obs_property_list_item_count(list); ++i) {
    values.emplace_back(obs_property_list_item_string(list, i));
    EXPECT_EQ(std::string(obs_property_list_item_name(list, i)).find("Lumaband."), std::string::npos) << values.back();
  }
  return values;
}

TEST_F(ObsFilter, ThePanelListsTheShippedPresetsAfterTheOthersAndTheStopsMeasure) {
  // Stored by name, after the start state, the built-in presets and the library, as the
  // command lists them.
  const lmb_test::PresetListing listed = lmb_test::preset_listing(lmb_test::run_command({LUMABAND_EXE, "presets"}).out);
  ASSERT_EQ(listed.built_in.size(), 16u);
  ASSERT_FALSE(listed.shipped.empty());
  std::vector<std::string> presets{""};
  for (const auto* part : {&listed.built_in, &listed.library, &listed.shipped})
    presets.insert(presets.end(), part->begin(), part->end());
  obs_properties_t* props = obs_get_source_properties("lumaband_filter");
  ASSERT_NE(props, nullptr);
  EXPECT_EQ(list_values(props, "preset"), presets);
  EXPECT_EQ(list_values(props, "measure"),
            (std::vector<std::string>{"", "luminosity", "saturation-1", "saturation-2", "stops", "nits"}));
  obs_properties_destroy(props);
}

// The panel picks the stops measure on the video signal: the picture passes through as it is
// (after ARRI's colours by luminosity), the log says why once and the panel shows a warning.
// It then picks S-Log3, the measure staying: the stops are drawn and the warning goes.
TEST_F(ObsFilter, StopsWithoutSceneLightShowThePictureAsItIsAndSaySo) {
  auto said = [] {
    std::lock_guard<std::mutex> lock(g_log_mutex);
    return std::count_if(g_log.begin(), g_log.end(),
                         [](const std::string& l) { return l.find("shows the picture as it is") != l.npos; });
  };
  const auto before = said();
  const Case by_luminosity{"ARRI by luminosity", "ARRI", "", "", false, 1.0};
  obs_data_t* settings = settings_of(by_luminosity);
  FilterOnChart filter(s_source, settings);
  ASSERT_NE(filter.get(), nullptr);
  const Picture coloured = expected(by_luminosity);
  expect_close(frame_close_to(coloured), coloured);
  // The panel as OBS opens it for this filter, and a pick in it: OBS calls the list's
  // callback, then hands the settings over (and again later: no change).
  obs_properties_t* props = obs_source_properties(filter.get());
  ASSERT_NE(props, nullptr);
  obs_property_t* warning = obs_properties_get(props, "measure_problem");
  ASSERT_NE(warning, nullptr);
  EXPECT_FALSE(obs_property_visible(warning));
  auto pick = [&](const char* key, const char* value) {
    obs_data_set_string(settings, key, value);
    EXPECT_TRUE(obs_property_modified(obs_properties_get(props, key), settings)) << key;
    obs_source_update(filter.get(), settings);
    obs_source_update(filter.get(), settings);
  };
  pick("measure", "stops");
  EXPECT_TRUE(obs_property_visible(warning));
  EXPECT_EQ(std::string(obs_property_description(warning)).find("Lumaband."), std::string::npos);
  const Picture as_it_is = expected({"the chart as it is", "ARRI", "", "", false, 0.0});
  expect_close(frame_close_to(as_it_is), as_it_is);
  next_frame();
  EXPECT_EQ(said() - before, 1);

  pick("input", "slog3");
  EXPECT_FALSE(obs_property_visible(warning));
  obs_properties_destroy(props);
  obs_data_release(settings);
  const Picture stops = expected({"stops on S-Log3", "ARRI", "", "stops", false, 1.0, "slog3"});
  expect_close(frame_close_to(stops), stops);
  EXPECT_TRUE(logged("the stops measure is shown"));
  EXPECT_EQ(said() - before, 1);
}

}  // namespace
