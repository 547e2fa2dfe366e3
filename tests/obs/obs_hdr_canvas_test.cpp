// The Lumaband filter on OBS's Rec. 2100 PQ canvas, headless: a source of known light (float
// patches in OBS's extended Rec. 709 or scRGB) and an SDR picture go through the filter under the
// nits measure. Each patch shows its band's colour as OBS itself draws that colour from an 8-bit
// picture (at the SDR white level), within two 10-bit codes; with no colour laid over it, each
// keeps its light, read back from OBS's P010 frames by the published BT.2020 and ST 2084 formulas.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <obs.h>

#include "common/hdr_reference.h"
#include "obs_headless.h"

namespace fs = boost::filesystem;

namespace {

constexpr int kWidth = 768, kHeight = 432;

// One P010 frame as OBS hands it: 10-bit codes in the top bits of 16, chroma interleaved at half size.
struct Frame {
  std::vector<uint16_t> y, uv;
  bool empty() const { return y.empty(); }
};

struct FrameTap {
  std::mutex mutex;
  std::condition_variable arrived;
  uint64_t count = 0;
  Frame last;
} g_tap;

void take_frame(void*, video_data* frame) {
  std::lock_guard<std::mutex> lock(g_tap.mutex);
  g_tap.last.y.resize(size_t(kWidth) * kHeight);
  g_tap.last.uv.resize(size_t(kWidth) * kHeight / 2);
  for (int row = 0; row < kHeight; ++row) {
    const auto* y = reinterpret_cast<const uint16_t*>(frame->data[0] + size_t(row) * frame->linesize[0]);
    std::copy_n(y, kWidth, &g_tap.last.y[size_t(row) * kWidth]);
    if (row % 2 == 0) {
      const auto* uv = reinterpret_cast<const uint16_t*>(frame->data[1] + size_t(row / 2) * frame->linesize[1]);
      std::copy_n(uv, kWidth, &g_tap.last.uv[size_t(row / 2) * kWidth]);
    }
  }
  ++g_tap.count;
  g_tap.arrived.notify_all();
}

Frame next_frame() {
  std::unique_lock<std::mutex> lock(g_tap.mutex);
  const uint64_t wanted = g_tap.count + 1;
  if (!g_tap.arrived.wait_for(lock, std::chrono::seconds(20), [&] { return g_tap.count >= wanted; })) return {};
  return g_tap.last;
}

// The first frame `wanted` holds true of, or the last of 150 (5 s); then the one after it, for
// the picture must stay. A new effect stalls OBS's graphics thread, which then hands over frames
// it had queued before the change.
template <class Wanted>
Frame frame_where(Wanted wanted) {
  Frame now = next_frame();
  for (int tries = 0; tries < 150 && !now.empty() && !wanted(now); ++tries) now = next_frame();
  return next_frame();
}

// The light of one pixel in cd/m², Rec. 709 primaries: BT.2020's legal-range Y'CbCr to R'G'B',
// ST 2084 to light, and BT.2087's matrix from BT.2020 to Rec. 709 primaries.
struct Light {
  double r, g, b;
  double luminance() const { return 0.2126 * r + 0.7152 * g + 0.0722 * b; }
};
Light light_at(const Frame& f, int x, int y) {
  const double luma = (double(f.y[size_t(y) * kWidth + x] >> 6) - 64.0) / 876.0;
  const size_t chroma = size_t(y / 2) * kWidth + size_t(x / 2) * 2;
  const double cb = (double(f.uv[chroma] >> 6) - 512.0) / 896.0, cr = (double(f.uv[chroma + 1] >> 6) - 512.0) / 896.0;
  const double kr = 0.2627, kb = 0.0593;
  const double r = luma + 2.0 * (1.0 - kr) * cr, b = luma + 2.0 * (1.0 - kb) * cb;
  const double g = (luma - kr * r - kb * b) / (1.0 - kr - kb);
  const double R = lmb_test::nits_of_pq(std::clamp(r, 0.0, 1.0)), G = lmb_test::nits_of_pq(std::clamp(g, 0.0, 1.0)),
               B = lmb_test::nits_of_pq(std::clamp(b, 0.0, 1.0));
  return {1.6605 * R - 0.5876 * G - 0.0728 * B, -0.1246 * R + 1.1329 * G - 0.0083 * B,
          -0.0182 * R - 0.1006 * G + 1.1187 * B};
}

// The Nits preset's colour for light of `nits`.
std::vector<uint8_t> band_colour(double nits) {
  const double m = lmb_test::pq_of(nits);
  for (const lmb_test::Band& b : lmb_test::bands_of("Nits"))
    if (m >= b.low && m < b.high) return b.colour;
  return {};
}

// The PQ middle of the Nits band holding `nits`: away from the edges, where a half float's step
// could not move it to the next band.
double band_middle(double nits) {
  const double m = lmb_test::pq_of(nits);
  for (const lmb_test::Band& b : lmb_test::bands_of("Nits"))
    if (m >= b.low && m < b.high) return lmb_test::nits_of_pq(0.5 * (b.low + std::min(b.high, 1.0)));
  return nits;
}

// The 10-bit Y', Cb and Cr codes at a pixel.
std::vector<int> codes_at(const Frame& f, int x, int y) {
  const size_t chroma = size_t(y / 2) * kWidth + size_t(x / 2) * 2;
  return {f.y[size_t(y) * kWidth + x] >> 6, f.uv[chroma] >> 6, f.uv[chroma + 1] >> 6};
}

bool near_codes(const std::vector<int>& got, const std::vector<int>& want) {
  for (size_t c = 0; c < 3; ++c)
    if (std::abs(got[c] - want[c]) > 2) return false;
  return true;
}

std::string text_of(const std::vector<int>& codes) { return fmt::format("{}", fmt::join(codes, " ")); }

// A 24-bit BMP of vertical stripes, one colour each, as wide as the canvas (no row padding).
void write_stripes(const std::string& path, const std::vector<std::vector<uint8_t>>& colours) {
  const uint32_t row = kWidth * 3, size = 54 + row * kHeight;
  std::vector<uint8_t> file(size);
  auto put = [&](size_t at, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) file[at + size_t(i)] = uint8_t(v >> (8 * i));
  };
  file[0] = 'B', file[1] = 'M';
  put(2, size, 4), put(10, 54, 4), put(14, 40, 4), put(18, kWidth, 4), put(22, kHeight, 4);
  put(26, 1, 2), put(28, 24, 2), put(34, row * kHeight, 4);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const std::vector<uint8_t>& colour = colours[size_t(x) * colours.size() / kWidth];
      for (size_t c = 0; c < 3; ++c) file[54 + size_t(y) * row + size_t(x) * 3 + c] = colour[2 - c];  // blue first
    }
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(size));
}

// A test source of known light: vertical patches of grey light, in OBS's extended Rec. 709 (1.0
// at the SDR white level) or in scRGB (1.0 at 80 cd/m²), as an HDR video source hands them.
struct LightSource {
  bool scrgb = false;
  std::vector<double> nits;
  gs_texture_t* texture = nullptr;
  float white = 0.0f;  // the SDR white level the texture was made for
};

constexpr const char* kLightSource = "lmb_test_light";

void* light_create(obs_data_t* settings, obs_source_t*) {
  auto* s = new LightSource;
  s->scrgb = obs_data_get_bool(settings, "scrgb");
  obs_data_array_t* patches = obs_data_get_array(settings, "nits");
  for (size_t i = 0; i < obs_data_array_count(patches); ++i) {
    obs_data_t* item = obs_data_array_item(patches, i);
    s->nits.push_back(obs_data_get_double(item, "nits"));
    obs_data_release(item);
  }
  obs_data_array_release(patches);
  return s;
}

void light_destroy(void* data) {
  auto* s = static_cast<LightSource*>(data);
  obs_enter_graphics();
  gs_texture_destroy(s->texture);
  obs_leave_graphics();
  delete s;
}

void light_render(void* data, gs_effect_t* effect) {
  auto* s = static_cast<LightSource*>(data);
  const float white = obs_get_video_sdr_white_level();
  if (!s->texture || white != s->white) {
    std::vector<float> rgba(size_t(kWidth) * kHeight * 4, 1.0f);
    for (int x = 0; x < kWidth; ++x) {
      const double nits = s->nits[size_t(x) * s->nits.size() / kWidth];
      const float value = float(nits / (s->scrgb ? 80.0 : double(white)));
      for (int y = 0; y < kHeight; ++y) std::fill_n(&rgba[(size_t(y) * kWidth + x) * 4], 3, value);
    }
    gs_texture_destroy(s->texture);
    const auto* bytes = reinterpret_cast<const uint8_t*>(rgba.data());
    s->texture = gs_texture_create(kWidth, kHeight, GS_RGBA32F, 1, &bytes, 0);
    s->white = white;
  }
  gs_effect_set_texture(gs_effect_get_param_by_name(effect, "image"), s->texture);
  gs_draw_sprite(s->texture, 0, kWidth, kHeight);
}

gs_color_space light_space(void* data, size_t, const gs_color_space*) {
  return static_cast<LightSource*>(data)->scrgb ? GS_CS_709_SCRGB : GS_CS_709_EXTENDED;
}

void register_light_source() {
  static obs_source_info info = [] {
    obs_source_info i{};
    i.id = kLightSource;
    i.type = OBS_SOURCE_TYPE_INPUT;
    i.output_flags = OBS_SOURCE_VIDEO;
    i.get_name = [](void*) { return "light"; };
    i.create = light_create;
    i.destroy = light_destroy;
    i.get_width = [](void*) { return uint32_t(kWidth); };
    i.get_height = [](void*) { return uint32_t(kHeight); };
    i.video_render = light_render;
    i.video_get_color_space = light_space;
    return i;
  }();
  obs_register_source(&info);
}

// A source in the scene, alone, with the filter on it, for the time the object lives.
class FilteredInScene {
 public:
  FilteredInScene(obs_scene_t* scene, obs_source_t* source, obs_data_t* filter_settings) : m_source(source) {
    m_item = obs_scene_add(scene, source);
    m_filter = obs_source_create("lumaband_filter", "Lumaband", filter_settings, nullptr);
    if (m_filter) obs_source_filter_add(source, m_filter);
  }
  ~FilteredInScene() {
    if (m_filter) {
      obs_source_filter_remove(m_source, m_filter);
      obs_source_release(m_filter);
    }
    obs_sceneitem_remove(m_item);
    obs_source_release(m_source);
  }
  obs_source_t* filter() const { return m_filter; }

 private:
  obs_source_t* m_source;
  obs_sceneitem_t* m_item;
  obs_source_t* m_filter = nullptr;
};

obs_data_t* nits_filter(double transparency) {
  obs_data_t* s = obs_data_create();
  obs_data_set_string(s, "preset", "Nits");
  obs_data_set_bool(s, "scale", false);
  obs_data_set_double(s, "transparency", transparency);
  return s;
}

obs_source_t* light_source(const std::vector<double>& nits, bool scrgb) {
  obs_data_t* settings = obs_data_create();
  obs_data_set_bool(settings, "scrgb", scrgb);
  obs_data_array_t* patches = obs_data_array_create();
  for (double n : nits) {
    obs_data_t* item = obs_data_create();
    obs_data_set_double(item, "nits", n);
    obs_data_array_push_back(patches, item);
    obs_data_release(item);
  }
  obs_data_set_array(settings, "nits", patches);
  obs_data_array_release(patches);
  obs_source_t* source = obs_source_create(kLightSource, "light", settings, nullptr);
  obs_data_release(settings);
  return source;
}

int centre_of(size_t patch, size_t patches) { return int((2 * patch + 1) * kWidth / (2 * patches)); }

class ObsHdrCanvas : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { s_set_up_failure = set_up_obs(); }
  void SetUp() override { ASSERT_EQ(s_set_up_failure, "") << "OBS set-up failed"; }

  static std::string set_up_obs() {
    std::string why;
    if (!lmb_test::start_obs(kWidth, kHeight, why, lmb_test::Canvas::Pq)) return why;
    const std::pair<std::string, std::string> modules[] = {
        {OBS_PLUGIN_DIR "/image-source.so", OBS_PLUGIN_DATA_DIR "/image-source"},
        {LUMABAND_OBS_MODULE, LUMABAND_OBS_DATA},
    };
    for (const auto& [file, data] : modules)
      if (!lmb_test::load_obs_module(file, data, why)) return why;
    register_light_source();
    s_dir = fs::temp_directory_path() / fs::unique_path("lumaband-obs-hdr-%%%%-%%%%");
    fs::create_directories(s_dir);
    s_scene = obs_scene_create("scene");
    obs_set_output_source(0, obs_scene_get_source(s_scene));
    obs_add_raw_video_callback(nullptr, take_frame, nullptr);
    return "";
  }

  static void TearDownTestSuite() {
    obs_remove_raw_video_callback(take_frame, nullptr);
    obs_set_output_source(0, nullptr);
    if (s_scene) obs_scene_release(s_scene);
    lmb_test::stop_obs();
    boost::system::error_code ec;
    fs::remove_all(s_dir, ec);
  }

  // The codes OBS gives an 8-bit picture of `colours` (stripes) at the centre of each stripe.
  static std::vector<std::vector<int>> drawn_by_obs(const std::vector<std::vector<uint8_t>>& colours) {
    const std::string path = (s_dir / "colours.bmp").string();
    write_stripes(path, colours);
    obs_data_t* image = obs_data_create();
    obs_data_set_string(image, "file", path.c_str());
    obs_source_t* picture = obs_source_create("image_source", "colours", image, nullptr);
    obs_data_release(image);
    obs_sceneitem_t* item = obs_scene_add(s_scene, picture);
    // Two frames alike after the picture shows: no black from before it.
    std::vector<std::vector<int>> codes, last;
    for (int tries = 0; tries < 150 && (codes.empty() || codes != last || codes[0][0] <= 64); ++tries) {
      last = codes;
      codes.clear();
      const Frame f = next_frame();
      for (size_t i = 0; i < colours.size() && !f.empty(); ++i)
        codes.push_back(codes_at(f, centre_of(i, colours.size()), kHeight / 2));
    }
    obs_sceneitem_remove(item);
    obs_source_release(picture);
    // The empty canvas next, so that no frame of these colours can pass for the filter's.
    frame_where([](const Frame& f) { return codes_at(f, kWidth / 2, kHeight / 2)[0] == 64; });
    return codes;
  }

  static inline std::string s_set_up_failure;
  static inline fs::path s_dir;
  static inline obs_scene_t* s_scene = nullptr;
};

// Patches from a face's light to a highlight past the usual mastering peak, each in the middle of
// its band, as an HDR source hands them in either of OBS's float spaces. At full opacity each shows
// its band's colour as OBS draws it from an SDR picture; with no colour laid over it, each keeps
// its light, where a picture tone-mapped to SDR on the way would stop near the SDR white.
TEST_F(ObsHdrCanvas, PatchesOfKnownLightLandInTheirBandsAndKeepTheirLight) {
  std::vector<double> nits;
  std::vector<std::vector<uint8_t>> colours;
  for (double n : {20.0, 150.0, 300.0, 1500.0, 3000.0}) {
    nits.push_back(band_middle(n));
    colours.push_back(band_colour(nits.back()));
  }
  const std::vector<std::vector<int>> want = drawn_by_obs(colours);
  ASSERT_EQ(want.size(), nits.size()) << "no frame from OBS";
  for (const bool scrgb : {false, true}) {
    SCOPED_TRACE(scrgb ? "scRGB" : "extended Rec. 709");
    obs_data_t* settings = nits_filter(1.0);
    FilteredInScene scene(s_scene, light_source(nits, scrgb), settings);
    ASSERT_NE(scene.filter(), nullptr);
    auto coloured = [&](const Frame& f) {
      for (size_t i = 0; i < nits.size(); ++i)
        if (!near_codes(codes_at(f, centre_of(i, nits.size()), kHeight / 2), want[i])) return false;
      return true;
    };
    Frame got = frame_where(coloured);
    ASSERT_FALSE(got.empty()) << "no frame from OBS";
    for (size_t i = 0; i < nits.size(); ++i) {
      SCOPED_TRACE(fmt::format("{:.0f} cd/m2", nits[i]));
      const std::vector<int> codes = codes_at(got, centre_of(i, nits.size()), kHeight / 2);
      EXPECT_TRUE(near_codes(codes, want[i])) << text_of(codes) << " where OBS draws the band's colour as "
                                              << text_of(want[i]);
    }

    obs_data_set_double(settings, "transparency", 0.0);
    obs_source_update(scene.filter(), settings);
    obs_data_release(settings);
    auto kept = [&](const Frame& f) {
      for (size_t i = 0; i < nits.size(); ++i)
        if (std::abs(light_at(f, centre_of(i, nits.size()), kHeight / 2).luminance() / nits[i] - 1.0) > 0.01)
          return false;
      return true;
    };
    got = frame_where(kept);
    ASSERT_FALSE(got.empty()) << "no frame from OBS";
    for (size_t i = 0; i < nits.size(); ++i)
      EXPECT_NEAR(light_at(got, centre_of(i, nits.size()), kHeight / 2).luminance(), nits[i], 0.01 * nits[i]);
  }
}

// An 8-bit picture's white is drawn at the SDR white level on this canvas: it reads that level's
// band, whichever level the user sets.
TEST_F(ObsHdrCanvas, AnSdrPictureReadsTheBandOfTheSdrWhiteLevel) {
  const float peak = obs_get_video_hdr_nominal_peak_level();
  for (const float white : {300.0f, 150.0f}) {
    SCOPED_TRACE(fmt::format("SDR white at {} cd/m2", white));
    obs_set_video_levels(white, peak);
    const std::vector<std::vector<int>> want = drawn_by_obs({band_colour(white)});
    ASSERT_EQ(want.size(), 1u) << "no frame from OBS";
    const std::string path = (s_dir / "white.bmp").string();
    write_stripes(path, {{255, 255, 255}});
    obs_data_t* image = obs_data_create();
    obs_data_set_string(image, "file", path.c_str());
    obs_source_t* picture = obs_source_create("image_source", "white", image, nullptr);
    obs_data_release(image);
    obs_data_t* settings = nits_filter(1.0);
    FilteredInScene scene(s_scene, picture, settings);
    obs_data_release(settings);
    ASSERT_NE(scene.filter(), nullptr);
    auto in_band = [&](const Frame& f) { return near_codes(codes_at(f, kWidth / 2, kHeight / 2), want[0]); };
    const Frame got = frame_where(in_band);
    ASSERT_FALSE(got.empty()) << "no frame from OBS";
    EXPECT_TRUE(in_band(got)) << text_of(codes_at(got, kWidth / 2, kHeight / 2))
                              << " where OBS draws the band's colour as " << text_of(want[0]);
  }
  obs_set_video_levels(300.0f, peak);
}

}  // namespace
