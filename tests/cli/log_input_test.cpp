// Log and scene-linear pictures measured as a camera's monitor shows them: the command against
// the colour library's own processor, the camera makers' published grey-card code values, a LUT
// baked by the library's own tool, and the refusals. Then their exposure in stops from the
// grey card, against the makers' published curves.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <tuple>

#include <OpenColorIO/OpenColorIO.h>
#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include "cli/options.h"
#include "cli/session.h"
#include "model/render.h"
#include "storage/shipped_presets.h"
#include "colour/viewed_colours.h"
#include "common/temp_home.h"
#include "run_command.h"

using lmb_test::CommandResult;
using lmb_test::run_command;
namespace OCIO = OCIO_NAMESPACE;
namespace fs = boost::filesystem;

namespace {

CommandResult lumaband(std::vector<std::string> args, const std::string& stdin_file = "/dev/null") {
  args.insert(args.begin(), LUMABAND_EXE);
  return run_command(args, stdin_file);
}

// The makers' published curves, scene reflectance to full-range code value (0..1), over the
// range the tests use (a grey card at a quarter to four times its light).
double logc3_ei800(double x) { return 0.247190 * std::log10(5.555556 * x + 0.052272) + 0.385537; }
double slog3(double x) { return (420.0 + std::log10((x + 0.01) / (0.18 + 0.01)) * 261.5) / 1023.0; }
double vlog(double x) { return 0.241514 * std::log10(x + 0.00873) + 0.598206; }
double log3g10(double x) { return 0.224282 * std::log10((x + 0.01) * 155.975327 + 1.0); }
double clog3(double x) { return 0.36726845 * std::log10(14.98325 * (x / 0.9) + 1.0) + 0.12240537; }

// Each camera encoding by the colour library's own name for its conversion to ACES.
struct Camera {
  const char* input;
  const char* style;
  int grey_card;  // the maker's published 10-bit code value of an 18 % grey card
  double (*curve)(double);  // the maker's published curve, or null
};
constexpr Camera CAMERAS[] = {
    {"logc3", "ARRI_ALEXA-LOGC-EI800-AWG_to_ACES2065-1", 400, logc3_ei800},
    {"slog3", "SONY_SLOG3-SGAMUT3_to_ACES2065-1", 420, slog3},
    {"slog3-cine", "SONY_SLOG3-SGAMUT3.CINE_to_ACES2065-1", 420, slog3},
    {"vlog", "PANASONIC_VLOG-VGAMUT_to_ACES2065-1", 433, vlog},
    {"log3g10", "RED_LOG3G10-RWG_to_ACES2065-1", 341, log3g10},
    {"clog2", "CANON_CLOG2-CGAMUT_to_ACES2065-1", -1, nullptr},  // no published grey-card value used here
    {"clog3", "CANON_CLOG3-CGAMUT_to_ACES2065-1", 351, clog3},
};

// The monitor's view of a camera encoding, or with `scene` its scene light as CIE XYZ, built
// here from the library's parts, with no optimisation: what the command must agree with.
OCIO::ConstCPUProcessorRcPtr reference(const char* style, bool scene = false) {
  auto group = OCIO::GroupTransform::Create();
  const std::vector<const char*> view{"ACES-OUTPUT - ACES2065-1_to_CIE-XYZ-D65 - SDR-VIDEO_1.0",
                                      "DISPLAY - CIE-XYZ-D65_to_REC.1886-REC.709"};
  const std::vector<const char*> xyz{"UTILITY - ACES-AP0_to_CIE-XYZ-D65_BFD"};
  std::vector<const char*> styles{style};
  styles.insert(styles.end(), (scene ? xyz : view).begin(), (scene ? xyz : view).end());
  for (const char* s : styles) {
    auto t = OCIO::BuiltinTransform::Create();
    t->setStyle(s);
    group->appendTransform(t);
  }
  return OCIO::Config::CreateRaw()->getProcessor(group)->getOptimizedCPUProcessor(
      OCIO::BIT_DEPTH_F32, OCIO::BIT_DEPTH_F32, OCIO::OPTIMIZATION_NONE);
}

// A channel of the viewed picture as the display shows it.
float clipped(float v) { return std::clamp(v, 0.0f, 1.0f); }

// The table entry of a viewed colour under `measure` (0 luminosity, 1 Saturation I, 2
// Saturation II), by the measures' documented formulas.
int table_entry(const float* rgb, int measure = 0) {
  const float r = rgb[0], g = rgb[1], b = rgb[2];
  float m = 0.7152f * g + 0.2126f * r + 0.0722f * b;
  if (measure == 1 || measure == 2) {
    const float mx = std::max({r, g, b}), mn = std::min({r, g, b}), d = mx - mn, l = 0.5f * (mx + mn);
    m = d == 0.0f      ? 0.0f
        : measure == 2 ? d / (1.0f - std::fabs(2.0f * l - 1.0f))
        : l > 0.5f     ? d / (mx + mn)
                       : d / (2.0f - mx - mn);
  }
  return std::clamp(int(std::floor(m * 1024.0f)), 0, 1023);
}

// 8-bit colours over the whole cube, greys and fully saturated ones among them.
std::vector<uint8_t> colour_frame(int& width, int& height) {
  std::vector<uint8_t> rgba;
  for (int r = 0; r <= 255; r += 15)
    for (int g = 0; g <= 255; g += 15)
      for (int b = 0; b <= 255; b += 15) rgba.insert(rgba.end(), {uint8_t(r), uint8_t(g), uint8_t(b), 255});
  width = 18 * 18;
  height = 18;
  return rgba;
}

class LogInput : public ::testing::Test {
 protected:
  lmb_test::TempHome home;

  std::string path(const std::string& name) const { return home.path() + "/" + name; }

  // A 16-bit picture of one code value everywhere (0..1023 of a 10-bit file).
  std::string card_file(const std::string& name, double value) {
    const std::string p = path(name);
    std::vector<uint16_t> pixels(16 * 16 * 3, uint16_t(std::lround(value * 65535.0)));
    auto out = OIIO::ImageOutput::create(p);
    EXPECT_TRUE(out && out->open(p, OIIO::ImageSpec(16, 16, 3, OIIO::TypeDesc::UINT16)) &&
                out->write_image(OIIO::TypeDesc::UINT16, pixels.data()) && out->close());
    return p;
  }

  std::vector<uint8_t> pixel_of(const std::string& file) {
    auto in = OIIO::ImageInput::create(file);
    OIIO::ImageSpec header;
    EXPECT_TRUE(in && in->open(file, header));
    if (!in) return {};
    std::vector<uint8_t> pixels(size_t(header.width) * size_t(header.height) * size_t(header.nchannels));
    EXPECT_TRUE(in->read_image(0, 0, 0, header.nchannels, OIIO::TypeDesc::UINT8, pixels.data()));
    return {pixels.begin(), pixels.begin() + 3};
  }
};

TEST_F(LogInput, EveryCameraInputMeasuresTheColourLibrarysOwnView) {
  int width = 0, height = 0;
  const std::vector<uint8_t> frame = colour_frame(width, height);
  const std::size_t count = frame.size() / 4;
  for (const auto& camera : CAMERAS) {
    const auto ocio = reference(camera.style);
    const auto scene = reference(camera.style, true);
    for (const auto range : {lmb::colour::Range::Legal, lmb::colour::Range::Full}) {
      SCOPED_TRACE(std::string(camera.input) + (range == lmb::colour::Range::Legal ? " legal" : " full"));
      std::vector<float> expected(count * 3);
      for (std::size_t i = 0; i < count; ++i)
        for (int c = 0; c < 3; ++c) {
          const float v = float(frame[4 * i + size_t(c)]) / 255.0f;
          expected[3 * i + size_t(c)] = range == lmb::colour::Range::Legal ? (64.0f + 876.0f * v) / 1023.0f : v;
        }
      std::vector<float> xyz = expected;
      OCIO::PackedImageDesc image(expected.data(), long(count), 1, 3);
      ocio->apply(image);
      OCIO::PackedImageDesc scene_image(xyz.data(), long(count), 1, 3);
      scene->apply(scene_image);

      // The measure: one table entry of the library's, and equal on nearly all colours.
      lmb::colour::InputSettings settings;
      settings.input = camera.input;
      auto transform = std::make_shared<lmb::colour::InputTransform>(settings, range);
      lmb::colour::ViewedColours viewed(transform);
      viewed.learn(frame.data(), count, 0, 2);
      std::size_t equal = 0;
      for (std::size_t i = 0; i < count; ++i) {
        const int ours = table_entry(viewed(frame[4 * i], frame[4 * i + 1], frame[4 * i + 2]));
        const float shown[3] = {clipped(expected[3 * i]), clipped(expected[3 * i + 1]), clipped(expected[3 * i + 2])};
        const int theirs = table_entry(shown);
        ASSERT_LE(std::abs(ours - theirs), 1) << "colour " << i;
        equal += ours == theirs;
      }
      EXPECT_GE(double(equal), 0.995 * double(count));
      // The stops: the library's scene luminance Y, as log2(Y / 0.18) over 16 stops from -8.
      std::size_t same_stops = 0;
      for (std::size_t i = 0; i < count; ++i) {
        const float y = xyz[3 * i + 1];
        const int theirs = y > 0.0f ? std::clamp(int(std::floor((std::log2(y / 0.18f) + 8.0f) / 16.0f * 1024.0f)), 0, 1023)
                                    : 0;
        const int ours = std::clamp(
            int(std::floor(lmb::stops_measure(viewed(frame[4 * i], frame[4 * i + 1], frame[4 * i + 2])[3]) * 1024.0f)),
            0, 1023);
        ASSERT_LE(std::abs(ours - theirs), 1) << "colour " << i;
        same_stops += ours == theirs;
      }
      EXPECT_GE(double(same_stops), 0.995 * double(count));

      // The picture laid under the colours is that view: at transparency 0 it shows alone.
      lmb::cli::EffectOptions options;
      options.input = camera.input;
      options.transparency = 0.0;
      options.scale = false;
      lmb::cli::Session session(options, range);
      std::vector<uint8_t> out(frame.size());
      session.render_rgba8(frame.data(), out.data(), width, height, 2);
      for (std::size_t i = 0; i < count; ++i)
        for (int c = 0; c < 3; ++c) {
          const float v = std::clamp(expected[3 * i + size_t(c)], 0.0f, 1.0f) * 255.0f;
          ASSERT_NEAR(out[4 * i + size_t(c)], std::floor(v), 1.0) << "colour " << i << " channel " << c;
        }
    }
  }
}

TEST_F(LogInput, TheMakersGreyCardLandsInTheGreenBandThroughEveryInput) {
  // The ARRI preset's band for 38-42 %, as a video picture at 40 % shows it.
  const std::vector<uint8_t> green =
      pixel_of((lumaband({"apply", card_file("video.png", 0.40), path("video-out.png"), "--preset", "ARRI", "--scale",
                          "off", "--transparency", "1"}),
                path("video-out.png")));
  ASSERT_EQ(green.size(), 3u);
  for (const auto& camera : CAMERAS) {
    if (camera.grey_card < 0) continue;
    for (const bool legal : {false, true}) {
      SCOPED_TRACE(std::string(camera.input) + (legal ? " legal" : " full"));
      // A legal-range file read by a video program arrives expanded to full range.
      const double value = legal ? (camera.grey_card - 64) / 876.0 : camera.grey_card / 1023.0;
      const std::string out = path(std::string(camera.input) + "-out.png");
      std::vector<std::string> args{"apply",   card_file("card.png", value), out, "--input", camera.input,
                                    "--preset", "ARRI", "--scale", "off", "--transparency", "1"};
      if (legal) args.insert(args.end(), {"--range", "legal"});
      const CommandResult r = lumaband(args);
      ASSERT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(pixel_of(out), green);
    }
  }
  // Raw streams come from video programs: legal range unless the user says otherwise.
  const uint8_t code = uint8_t(std::lround((420 - 64) / 876.0 * 255.0));
  const std::string raw = path("card.rgba");
  std::ofstream(raw, std::ios::binary) << std::string(16 * 16 * 4, char(code));
  auto first_pixel = [&](std::vector<std::string> extra) {
    std::vector<std::string> args{"apply", "--raw", "16x16", raw, path("card-out.rgba"), "--input", "slog3",
                                  "--preset", "ARRI", "--scale", "off"};
    args.insert(args.end(), extra.begin(), extra.end());
    EXPECT_EQ(lumaband(args).exit_code, 0);
    std::ifstream in(path("card-out.rgba"), std::ios::binary);
    std::vector<char> pixel(4);
    in.read(pixel.data(), 4);
    return std::vector<uint8_t>(pixel.begin(), pixel.begin() + 3);
  };
  EXPECT_EQ(first_pixel({"--transparency", "1"}), green);
  // Read as full range, the same bytes are another exposure.
  EXPECT_NE(first_pixel({"--transparency", "0"}), first_pixel({"--transparency", "0", "--range", "full"}));
  EXPECT_EQ(first_pixel({"--transparency", "0"}), first_pixel({"--transparency", "0", "--range", "legal"}));
}

TEST_F(LogInput, ScenelinearFloatPicturesKeepTheirHighlights) {
  // One row of a scene-linear plate: the grey card, and two highlights beyond 1 that a
  // clamp would make the same.
  const float plate[] = {0.18f, 0.18f, 0.18f, 4.0f, 4.0f, 4.0f, 16.0f, 16.0f, 16.0f};
  const std::string file = path("plate.exr");
  auto out = OIIO::ImageOutput::create(file);
  ASSERT_TRUE(out && out->open(file, OIIO::ImageSpec(3, 1, 3, OIIO::TypeDesc::FLOAT)) &&
              out->write_image(OIIO::TypeDesc::FLOAT, plate) && out->close());
  const CommandResult r = lumaband({"apply", file, path("plate-out.exr"), "--input", "linear", "--transparency", "0",
                                    "--scale", "off"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto in = OIIO::ImageInput::create(path("plate-out.exr"));
  OIIO::ImageSpec header;
  ASSERT_TRUE(in && in->open(path("plate-out.exr"), header));
  const int n = header.nchannels;
  std::vector<float> viewed(size_t(3 * n));
  ASSERT_TRUE(in->read_image(0, 0, 0, n, OIIO::TypeDesc::FLOAT, viewed.data()));
  EXPECT_NEAR(viewed[0], 0.3895, 0.002);  // the card as the monitor shows it (38.95 %)
  EXPECT_LT(viewed[size_t(n)], viewed[size_t(2 * n)]);
  EXPECT_LT(viewed[size_t(2 * n)], 1.0f);
}

// A studio's config whose colour space "slog3" views as the built-in S-Log3 input does.
constexpr const char* STUDIO_CONFIG = R"(ocio_profile_version: 2
roles:
  default: raw
  scene_linear: aces
displays:
  Rec709:
    - !<View> {name: Monitor, colorspace: video}
active_displays: []
active_views: []
colorspaces:
  - !<ColorSpace> {name: raw, isdata: true}
  - !<ColorSpace> {name: aces}
  - !<ColorSpace>
    name: slog3
    to_scene_reference: !<BuiltinTransform> {style: SONY_SLOG3-SGAMUT3_to_ACES2065-1}
  - !<ColorSpace>
    name: video
    from_scene_reference: !<GroupTransform>
      children:
        - !<BuiltinTransform> {style: "ACES-OUTPUT - ACES2065-1_to_CIE-XYZ-D65 - SDR-VIDEO_1.0"}
        - !<BuiltinTransform> {style: "DISPLAY - CIE-XYZ-D65_to_REC.1886-REC.709"}
)";

TEST_F(LogInput, ALutBakedByTheColourLibrarysToolOrItsConfigGivesTheSamePicture) {
  const std::string config = path("studio.ocio");
  std::ofstream(config) << STUDIO_CONFIG;
  const std::string cube = path("slog3.cube");
  ASSERT_EQ(run_command({"/usr/bin/ociobakelut", "--iconfig", config, "--inputspace", "slog3", "--outputspace", "video",
                         "--format", "resolve_cube", "--cubesize", "65", cube})
                .exit_code,
            0);
  // A near-grey ramp, where exposure is judged.
  std::vector<uint16_t> ramp(256 * 3);
  for (int x = 0; x < 256; ++x) ramp[size_t(3 * x)] = ramp[size_t(3 * x + 1)] = ramp[size_t(3 * x + 2)] = uint16_t(x * 257);
  const std::string picture = path("ramp.tif");
  auto out = OIIO::ImageOutput::create(picture);
  ASSERT_TRUE(out && out->open(picture, OIIO::ImageSpec(256, 1, 3, OIIO::TypeDesc::UINT16)) &&
              out->write_image(OIIO::TypeDesc::UINT16, ramp.data()) && out->close());
  auto render = [&](std::vector<std::string> how) {
    const std::string result = path("ramp-out.tif");
    std::vector<std::string> args{"apply", picture, result, "--transparency", "0", "--scale", "off"};
    args.insert(args.end(), how.begin(), how.end());
    const CommandResult r = lumaband(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    auto in = OIIO::ImageInput::open(result);
    std::vector<uint16_t> pixels(256 * 3);
    EXPECT_TRUE(in && in->read_image(0, 0, 0, 3, OIIO::TypeDesc::UINT16, pixels.data()));
    return pixels;
  };
  const auto builtin = render({"--input", "slog3"});
  EXPECT_EQ(render({"--ocio", config, "--colorspace", "slog3", "--view", "Rec709/Monitor"}), builtin);
  const auto baked = render({"--lut", cube});
  // A 65-point cube interpolates between its points: near black, where the view bends most,
  // it may stray by a little more than one 8-bit step.
  for (size_t i = 0; i < baked.size(); ++i) ASSERT_NEAR(baked[i], builtin[i], 2 * 65535 / 255) << "sample " << i;
}

// Fifteen ranges from black to white and back, blended: each table entry's colour lies about
// three 8-bit steps from its neighbours', so an output colour tells its entry within one.
void zigzag_table(lmb::Plugin& m) {
  for (int i = 0; i < 15; ++i) {
    m.param_on_off(i).value = 1.0f;
    m.param_pos(i).value = 1.0f - float(i) / 14.0f;
    const float c = float(i % 2);
    auto& rgb = m.param_rgb(i);
    rgb.r = c, rgb.g = 1.0f - c, rgb.b = c, rgb.a = 1.0f;
    m.param_extra(i).value = false;
    m.param_gs(i).value = false;
  }
  m.get_params().fetch<lmb::ParamInt>(lmb::Plugin::PARAM_SHARP).value = 2;  // gradient
  m.rebuild(15);
}

// Whether `got` (0..255 a channel) is the colour of a table entry within one of `entry`.
bool within_one_entry(const lmb::Plugin& m, int entry, const float* got) {
  for (int k = std::max(entry - 1, 0); k <= std::min(entry + 1, 1023); ++k) {
    const uint32_t e = m.table[k];
    const float want[3] = {float(e >> 24), float((e >> 16) & 255u), float((e >> 8) & 255u)};
    if (std::fabs(got[0] - want[0]) <= 1.0f && std::fabs(got[1] - want[1]) <= 1.0f &&
        std::fabs(got[2] - want[2]) <= 1.0f)
      return true;
  }
  return false;
}

TEST_F(LogInput, SaturatedColoursAreMeasuredAsTheDisplayShowsThemClipped) {
  // Random saturated code values: one channel high, one low, one anywhere. Through a camera's
  // view many have a channel beyond 1, which no monitor shows.
  std::mt19937 random(20261218);
  std::uniform_real_distribution<float> high(0.6f, 0.95f), low(0.05f, 0.35f), any(0.05f, 0.95f);
  constexpr int W = 64, H = 32;
  std::vector<uint8_t> bytes;  // RGBA, for the 8-bit path
  std::vector<float> floats;   // RGB code values, for a float file's path
  for (int i = 0; i < W * H; ++i) {
    std::array<float, 3> c{high(random), low(random), any(random)};
    std::shuffle(c.begin(), c.end(), random);
    for (int k = 0; k < 3; ++k) bytes.push_back(uint8_t(std::lround(c[size_t(k)] * 255.0f)));
    bytes.push_back(255);
    std::shuffle(c.begin(), c.end(), random);
    floats.insert(floats.end(), c.begin(), c.end());
  }
  const std::string config = path("studio.ocio"), lut = path("brighter.cube");
  std::ofstream(config) << STUDIO_CONFIG;
  std::ofstream(lut) << "LUT_1D_SIZE 2\n0 0 0\n1.5 1.5 1.5\n";  // 1.5 × the code value
  struct Source {
    std::string what;
    lmb::cli::EffectOptions options;
    std::function<void(std::vector<float>&)> view;  // code values to the viewed picture, unclipped
  };
  std::vector<Source> sources;
  for (const auto& camera : CAMERAS) {
    Source c{camera.input, {}, [style = camera.style](std::vector<float>& rgb) {
               OCIO::PackedImageDesc image(rgb.data(), long(rgb.size() / 3), 1, 3);
               reference(style)->apply(image);
             }};
    c.options.input = camera.input;
    sources.push_back(c);
  }
  Source studio{"a studio config's colour space", {}, sources[1].view};  // S-Log3's view
  studio.options.ocio = config;
  studio.options.colorspace = "slog3";
  studio.options.view = "Rec709/Monitor";
  sources.push_back(studio);
  Source file{"a LUT file", {}, [](std::vector<float>& rgb) {
                for (float& v : rgb) v *= 1.5f;
              }};
  file.options.lut = lut;
  sources.push_back(file);

  for (const Source& source : sources) {
    std::vector<float> from_bytes(size_t(W) * H * 3), from_floats = floats;
    for (size_t i = 0; i < from_bytes.size(); ++i) from_bytes[i] = float(bytes[i / 3 * 4 + i % 3]) / 255.0f;
    source.view(from_bytes);
    source.view(from_floats);
    for (const int measure : {0, 1, 2}) {
      SCOPED_TRACE(source.what + ", measure " + std::to_string(measure));
      lmb::cli::EffectOptions options = source.options;
      options.measure = measure;
      options.transparency = 1.0;
      options.scale = false;
      options.threads = 2;
      lmb::cli::Session session(options, lmb::colour::Range::Full);
      zigzag_table(session.model());
      // The 8-bit path, through the viewed colours learnt once each.
      std::vector<uint8_t> out(bytes.size());
      session.render_rgba8(bytes.data(), out.data(), W, H, 2);
      // A float file's path: its values as read, beyond 0..1 too, and a 16-bit frame of them.
      lmb::cli::HostImage image, mapped;
      image.format = lmb::cli::SampleFormat::Float;
      image.frame = lmb::host::Frame(W, H, true);
      image.scene = floats;
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
          for (int k = 0; k < 3; ++k)
            (&image.frame.pixel16(x, y)->red)[k] =
                uint16_t(std::lround(clipped(floats[3 * size_t(y * W + x) + size_t(k)]) * 32768.0f));
      session.render(image, mapped);
      long far8 = 0, far16 = 0;
      for (int i = 0; i < W * H; ++i) {
        float shown[3], got[3];
        for (int k = 0; k < 3; ++k) shown[k] = clipped(from_bytes[3 * size_t(i) + size_t(k)]);
        for (int k = 0; k < 3; ++k) got[k] = float(out[4 * size_t(i) + size_t(k)]);
        far8 += !within_one_entry(session.model(), table_entry(shown, measure), got);
        for (int k = 0; k < 3; ++k) shown[k] = clipped(from_floats[3 * size_t(i) + size_t(k)]);
        const PF_Pixel16& p = *mapped.frame.pixel16(i % W, i / W);
        got[0] = float(p.red) * 255.0f / 32768.0f, got[1] = float(p.green) * 255.0f / 32768.0f,
        got[2] = float(p.blue) * 255.0f / 32768.0f;
        far16 += !within_one_entry(session.model(), table_entry(shown, measure), got);
      }
      EXPECT_EQ(far8, 0) << "8-bit pixels more than one table entry from the clipped view's, of " << W * H;
      EXPECT_EQ(far16, 0) << "float pixels more than one table entry from the clipped view's, of " << W * H;
    }
  }
}

TEST_F(LogInput, AFloatHostFrameIsRenderedAsTheFloatFileOfIt) {
  // Saturated code values and a few beyond 1, as a float project hands them.
  constexpr int W = 48, H = 16;
  std::mt19937 random(1218);
  std::uniform_real_distribution<float> value(0.0f, 1.1f);
  std::vector<float> rgb(size_t(W) * H * 3);
  for (float& v : rgb) v = value(random);
  const std::string picture = path("frame.exr"), out = path("frame-out.exr");
  auto writer = OIIO::ImageOutput::create(picture);
  ASSERT_TRUE(writer && writer->open(picture, OIIO::ImageSpec(W, H, 3, OIIO::TypeDesc::FLOAT)) &&
              writer->write_image(OIIO::TypeDesc::FLOAT, rgb.data()) && writer->close());
  lmb::host::Frame frame = lmb::host::Frame::float_frame(W, H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const float* p = &rgb[3 * size_t(y * W + x)];
      const float argb[4] = {1.0f, p[0], p[1], p[2]};
      frame.set_pixel_float(x, y, argb);
    }
  const struct Case {
    const char* what;
    std::vector<std::string> options;
  } cases[] = {
      {"S-Log3", {"--input", "slog3", "--measure", "saturation-1"}},
      {"scene-linear light", {"--input", "linear"}},
      {"the video signal", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args{"apply", picture, out, "--preset", "ARRI", "--transparency", "0.6", "--scale", "off"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const CommandResult r = lumaband(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::vector<float> file(rgb.size());
    auto in = OIIO::ImageInput::open(out);
    ASSERT_TRUE(in && in->read_image(0, 0, 0, 3, OIIO::TypeDesc::FLOAT, file.data()));

    lmb::cli::EffectOptions options;
    ASSERT_TRUE(lmb::cli::take_effect_options(std::vector<std::string>(args.begin() + 3, args.end()), options).empty());
    lmb::cli::Session session(options, lmb::colour::Range::Full);  // as image files are read
    lmb::host::Frame mapped;
    session.render(frame, mapped);
    ASSERT_TRUE(mapped.is_float());
    ASSERT_EQ(mapped.width(), W);
    std::vector<float> host;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        float argb[4];
        std::memcpy(argb, mapped.row(y) + 16 * size_t(x), sizeof argb);
        EXPECT_EQ(argb[0], 1.0f);
        host.insert(host.end(), argb + 1, argb + 4);
      }
    EXPECT_EQ(host, file);
  }
}

TEST_F(LogInput, RefusalsNameTheProblemAndWriteNothing) {
  const std::string picture = card_file("card.png", 0.4);
  const std::string folder = path("folder.cube");
  fs::create_directories(folder);
  std::ofstream(path("broken.cube")) << "LUT_3D_SIZE 2\n0 0 0\n1 x 0\n";
  std::ofstream(path("broken.ocio")) << "ocio_profile_version: 2\ncolorspaces: [\n";
  const std::string config = path("small.ocio");
  std::ofstream(config) << "ocio_profile_version: 2\nroles: {default: raw}\ndisplays:\n  Screen:\n"
                           "    - !<View> {name: Plain, colorspace: raw}\nactive_displays: []\nactive_views: []\n"
                           "colorspaces:\n  - !<ColorSpace> {name: raw}\n  - !<ColorSpace> {name: film}\n";
  struct Case {
    std::vector<std::string> args;
    const char* ocio_env;  // $OCIO, or null to unset it
    std::string said;
  };
  const Case cases[] = {
      {{"--input", "slog2"}, nullptr, "--input: unknown value \"slog2\""},
      {{"--lut", path("missing.cube")}, nullptr, "missing.cube: LUT file not found"},
      {{"--lut", folder}, nullptr, "folder.cube: LUT file is a folder"},
      {{"--lut", path("broken.cube")}, nullptr, "broken.cube: not a LUT the colour library reads ("},
      {{"--input", "slog3", "--lut", path("broken.cube")}, nullptr, "give one of"},
      {{"--colorspace", "film"}, nullptr, "needs an OpenColorIO config"},
      {{"--colorspace", "film"}, "broken.ocio", "broken.ocio: not a usable OpenColorIO config ("},
      {{"--colorspace", "video"}, "small.ocio", "colour space \"video\" is not in the OpenColorIO config (it has raw, film)"},
      {{"--ocio", config, "--colorspace", "film", "--view", "Screen/Log"}, nullptr,
       "view \"Screen/Log\" is not in the OpenColorIO config (it has Screen/Plain)"},
      {{"--view", "Screen/Plain"}, nullptr, "take effect with a colour space only"},
      // Stops need scene light, which only the linear and camera inputs carry.
      {{"--measure", "stops"}, nullptr,
       "the stops measure reads the scene light of a log or linear picture, which input video does not carry "
       "(--input linear, logc3, slog3, slog3-cine, vlog, log3g10, clog2, clog3)"},
      {{"--preset", "Stops"}, nullptr, "which input video does not carry"},
      {{"--ocio", config, "--colorspace", "film", "--preset", "stops clipping and noise floor"}, nullptr,
       "which colour space \"film\" does not carry"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    if (c.ocio_env) setenv("OCIO", path(c.ocio_env).c_str(), 1);
    else unsetenv("OCIO");
    std::vector<std::string> args{"apply", picture, path("out.png")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CommandResult r = lumaband(args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err.rfind("lumaband: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_FALSE(fs::exists(path("out.png")));
  }
  unsetenv("OCIO");

  // An exported LUT cannot hold a log view exactly, nor stops: said, not quietly left out.
  for (const auto& [option, value, said] : {std::tuple{"--input", "slog3", "cannot be baked into it exactly"},
                                            std::tuple{"--measure", "stops", "which has no stops"}}) {
    const CommandResult r = lumaband({"lut", path("view.cube"), option, value});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(path("view.cube")));
  }
}

// Files that are no LUT, config or preset by their kind or size are refused from their status,
// before anything reads them: a device reads forever, a FIFO blocks on opening, a huge file takes
// seconds to turn out no LUT. Run under timeout(1) so that a hang fails the case, not the run.
TEST_F(LogInput, DevicesFifosAndHugeFilesAreRefusedUnread) {
  const std::string picture = card_file("card.png", 0.4);
  const std::string fifo = path("lut.fifo"), huge = path("huge.cube");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::ofstream(huge).close();
  fs::resize_file(huge, (std::uintmax_t(128) << 20) + 1);  // sparse: no disk taken
  struct Case {
    std::vector<std::string> args;
    std::string said;
  };
  const Case cases[] = {
      {{"--lut", "/dev/zero"}, "/dev/zero: LUT file is not a regular file"},
      {{"--lut", fifo}, "lut.fifo: LUT file is not a regular file"},
      {{"--lut", huge}, "huge.cube: LUT file is larger than 128 MiB, more than any LUT the colour library reads"},
      {{"--preset", "/dev/zero"}, "/dev/zero: not a preset file (not a regular file)"},
      {{"--ocio", "/dev/zero", "--colorspace", "film"}, "/dev/zero: OpenColorIO config is not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    std::vector<std::string> args{"/usr/bin/timeout", "20", LUMABAND_EXE, "apply", picture, path("out.png")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CommandResult r = run_command(args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err.rfind("lumaband: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_FALSE(fs::exists(path("out.png")));
  }
}

// The colour library's own messages go to the effect's log, never to standard error (inside a
// host that stream is the host's): a LUT it takes with a warning, an element it does not know,
// maps the picture, and the warning is in the log only.
TEST_F(LogInput, TheColourLibrarysWarningsGoToTheLogNotStandardError) {
  const std::string picture = card_file("card.png", 0.4), lut = path("odd.clf");
  std::ofstream(lut) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                        "<ProcessList id=\"odd\" compCLFversion=\"3\">\n  <Unknown/>\n"
                        "  <Matrix inBitDepth=\"32f\" outBitDepth=\"32f\"><Array dim=\"3 3\">1 0 0 0 1 0 0 0 1</Array>"
                        "</Matrix>\n</ProcessList>\n";
  const CommandResult r = lumaband({"apply", picture, path("out.png"), "--lut", lut});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(fs::exists(path("out.png")));
  const std::string log = lmb_test::read_text(home.product_dir(false) + "/rozev.log");
  EXPECT_NE(log.find("Unrecognized element 'Unknown'"), std::string::npos) << log;
}

// The colour of each band of the shipped "Stops" preset, as bytes, from its document: band k
// (k = -6..6, the outer two black and white) is the range whose upper edge is (k + ½ + 8) / 16.
std::map<int, std::vector<uint8_t>> stops_colours() {
  const std::string text(lmb::shipped_preset("Stops")->text);
  const auto open = text.find('[', text.find("\"sliders\""));
  std::istringstream list(text.substr(open + 1, text.find(']', open) - open - 1));
  std::vector<std::string> items;
  for (std::string item; std::getline(list, item, ',');) items.push_back(item);
  std::map<int, std::vector<uint8_t>> colours;
  for (size_t slot = 0; slot + 8 <= items.size(); slot += 8) {
    if (std::stod(items[slot + 7]) == 0.0) continue;  // off
    const double edge = std::stod(items[slot]);
    const int k = edge == 1.0 ? 6 : int(std::lround(edge * 16.0 - 8.0 - 0.5));
    for (int c = 1; c <= 3; ++c) colours[k].push_back(uint8_t(std::stod(items[slot + size_t(c)]) * 255.0));
  }
  return colours;
}

// The table entry the stops of code value `code` (0..1, full range, a grey) read in `input`,
// or of a colour.
int stops_entry(const char* input, std::array<float, 3> rgb) {
  lmb::colour::InputSettings settings;
  settings.input = input;
  const lmb::colour::InputTransform transform(settings, lmb::colour::Range::Full);
  float y = 0.0f;
  transform.luminance(rgb.data(), &y, 1);
  return std::clamp(int(std::floor(lmb::stops_measure(y) * 1024.0f)), 0, 1023);
}
int stops_entry(const char* input, double code) { return stops_entry(input, {float(code), float(code), float(code)}); }

// Legal range's ends are 64 and 940 of 1023: a host's 0 and 1 in legal range are those code
// values in full range, through the view and the scene luminance alike, and a LUT file's
// input too.
TEST(LegalRange, ZeroAndOneAreTheCodeValues64And940) {
  struct End {
    float legal, full;
  };
  const End ends[] = {{0.0f, 64.0f / 1023.0f}, {1.0f, 940.0f / 1023.0f}};
  std::vector<lmb::colour::InputSettings> inputs;
  for (const auto& camera : CAMERAS) {
    lmb::colour::InputSettings s;
    s.input = camera.input;
    inputs.push_back(s);
  }
  lmb_test::TempHome home;
  lmb::colour::InputSettings lut;
  lut.lut = home.path() + "/ramp.spi1d";
  std::ofstream(lut.lut) << "Version 1\nFrom 0.0 1.0\nLength 2\nComponents 1\n{\n0.0\n1.0\n}\n";
  inputs.push_back(lut);
  for (const auto& input : inputs) {
    SCOPED_TRACE(input.lut.empty() ? input.input : "a LUT file");
    const lmb::colour::InputTransform legal(input, lmb::colour::Range::Legal), full(input, lmb::colour::Range::Full);
    for (const End& end : ends) {
      SCOPED_TRACE(end.legal);
      std::array<float, 3> from_legal{end.legal, end.legal, end.legal}, from_full{end.full, end.full, end.full};
      legal.apply(from_legal.data(), 1);
      full.apply(from_full.data(), 1);
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(from_legal[size_t(c)], from_full[size_t(c)], 1e-5f) << "channel " << c;
      if (!legal.scene_light()) continue;
      const std::array<float, 3> legal_code{end.legal, end.legal, end.legal}, full_code{end.full, end.full, end.full};
      float legal_y = 0.0f, full_y = 0.0f;
      legal.luminance(legal_code.data(), &legal_y, 1);
      full.luminance(full_code.data(), &full_y, 1);
      EXPECT_NEAR(legal_y, full_y, 1e-5f * std::max(1.0f, std::fabs(full_y))) << "scene luminance";
    }
  }
}

TEST_F(LogInput, AGreyCardAndTwiceOrHalfItsLightReadZeroAndOneStop) {
  const auto colours = stops_colours();
  ASSERT_EQ(colours.size(), 13u);
  for (const auto& camera : CAMERAS) {
    if (!camera.curve) continue;
    // The maker's own grey-card code value reads 0 stops: the entry of m = ½, or within the
    // rounding of a 10-bit code value (a thousandth of a stop) of it.
    SCOPED_TRACE(camera.input);
    EXPECT_NEAR(stops_entry(camera.input, camera.grey_card / 1023.0), 512, 1);
    // Half, once and twice the card's light, by the maker's curve: -1, 0 and +1 stop, and
    // through the command, from a 16-bit file, in the shipped preset's colours of those stops.
    std::vector<uint16_t> cards;
    for (const double light : {0.5, 1.0, 2.0}) {
      const double code = camera.curve(0.18 * light);
      EXPECT_NEAR(stops_entry(camera.input, code), 512 + 64 * int(std::log2(light)), 1) << light;
      cards.insert(cards.end(), 3, uint16_t(std::lround(code * 65535.0)));
    }
    const std::string file = path("cards.png"), out = path("cards-out.png");
    auto writer = OIIO::ImageOutput::create(file);
    ASSERT_TRUE(writer && writer->open(file, OIIO::ImageSpec(3, 1, 3, OIIO::TypeDesc::UINT16)) &&
                writer->write_image(OIIO::TypeDesc::UINT16, cards.data()) && writer->close());
    const CommandResult r = lumaband({"apply", file, out, "--input", camera.input, "--preset", "Stops"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    auto in = OIIO::ImageInput::open(out);
    ASSERT_TRUE(in);
    std::vector<uint8_t> pixels(9);
    ASSERT_TRUE(in->read_image(0, 0, 0, 3, OIIO::TypeDesc::UINT8, pixels.data()));
    for (int stops = -1; stops <= 1; ++stops)
      EXPECT_EQ(std::vector<uint8_t>(&pixels[size_t(3 * (stops + 1))], &pixels[size_t(3 * (stops + 2))]),
                colours.at(stops))
          << stops << " stops";
  }
}

TEST_F(LogInput, ScenelinearColoursReadTheirRec709Luminance) {
  // A primary of the card's luminance, Y = 0.2126 r + 0.7152 g + 0.0722 b, reads 0 stops as
  // the card does; none at all, or less than none, reads the bottom of the scale.
  const std::array<float, 3> colours[] = {{0.18f, 0.18f, 0.18f},
                                          {0.18f / 0.2126f, 0.0f, 0.0f},
                                          {0.0f, 0.18f / 0.7152f, 0.0f},
                                          {0.0f, 0.0f, 0.18f / 0.0722f}};
  for (const auto& rgb : colours) EXPECT_NEAR(stops_entry("linear", rgb), 512, 1) << rgb[0] << " " << rgb[1] << " " << rgb[2];
  EXPECT_EQ(stops_entry("linear", {0.0f, 0.0f, 0.0f}), 0);
  EXPECT_EQ(stops_entry("linear", {-0.5f, -0.5f, -0.5f}), 0);
  EXPECT_EQ(stops_entry("linear", {1e6f, 1e6f, 1e6f}), 1023);
}

TEST_F(LogInput, AScenelinearRampReadsItsStopsWithTheScaleInStops) {
  // Thirteen patches of 0.18 × 2^k for k = -6..6, each 120 pixels wide: wide enough a frame
  // for the scale strip, which covers the first patch's left part only.
  constexpr int PATCH = 120, WIDTH = 13 * PATCH, HEIGHT = 64;
  std::vector<float> ramp;
  for (int y = 0; y < HEIGHT; ++y)
    for (int x = 0; x < WIDTH; ++x) ramp.insert(ramp.end(), 3, 0.18f * std::ldexp(1.0f, x / PATCH - 6));
  const std::string file = path("ramp.exr");
  auto out = OIIO::ImageOutput::create(file);
  ASSERT_TRUE(out && out->open(file, OIIO::ImageSpec(WIDTH, HEIGHT, 3, OIIO::TypeDesc::HALF)) &&
              out->write_image(OIIO::TypeDesc::FLOAT, ramp.data()) && out->close());
  const CommandResult r = lumaband({"apply", file, path("ramp-out.png"), "--input", "linear", "--preset", "Stops"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto in = OIIO::ImageInput::open(path("ramp-out.png"));
  ASSERT_TRUE(in);
  std::vector<uint8_t> pixels(size_t(WIDTH) * HEIGHT * 3);
  ASSERT_TRUE(in->read_image(0, 0, 0, 3, OIIO::TypeDesc::UINT8, pixels.data()));
  const auto colours = stops_colours();
  for (int k = -6; k <= 6; ++k) {
    SCOPED_TRACE(k);
    const uint8_t* p = &pixels[3 * size_t(HEIGHT / 2 * WIDTH + (k + 6) * PATCH + PATCH - 8)];
    EXPECT_EQ(std::vector<uint8_t>(p, p + 3), colours.at(k));
  }
}

}  // namespace
