// End-to-end tests of the lumaband command: the built program on real files and streams.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include "adapter/lumaband.h"
#include "cli/session.h"
#include "common/temp_home.h"
#include "host/effect_host.h"
#include "model/plugin.h"
#include "run_command.h"

using lmb_test::CommandResult;
using lmb_test::read_text;
using lmb_test::run_command;
using namespace OIIO;
namespace fs = boost::filesystem;

namespace {

// Standard input defaults to /dev/null, so a command that reads it unexpectedly meets the end of
// the input at once instead of waiting for a terminal.
CommandResult lumaband(std::vector<std::string> args, const std::string& stdin_file = "/dev/null") {
  args.insert(args.begin(), LUMABAND_EXE);
  return run_command(args, stdin_file);
}

// Deterministic pixel values that reach both ends of the range.
uint32_t sample(int x, int y, int c, uint32_t max) {
  // The products wrap around in unsigned arithmetic, which is well defined, so the same
  // coordinates give the same value on every run.
  uint32_t h = static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u ^ static_cast<uint32_t>(c) * 83492791u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  // The test for zero comes first and wins where both apply: x = y = c = 0 gives 0, not max. Fixed
  // columns and rows thus hold the two extremes, and the hash fills the rest with 0 to max
  // inclusive.
  if ((x + c) % 7 == 0) return 0;
  if ((y + c) % 11 == 0) return max;
  return h % (max + 1);
}

// The assertions return from this helper only, not from the test that called it. After a failed
// write the test goes on and usually fails again at its next step. The data must be in the same
// sample type as the file, since `type` describes both.
void write_file(const std::string& path, int w, int h, int n, TypeDesc type, const void* data) {
  auto out = ImageOutput::create(path);
  ASSERT_TRUE(out);
  ImageSpec header(w, h, n, type);
  header.attribute("oiio:UnassociatedAlpha", 1);  // store the values as given
  ASSERT_TRUE(out->open(path, header));
  ASSERT_TRUE(out->write_image(type, data));
  ASSERT_TRUE(out->close());
}

struct ReadBack {
  ImageSpec header;
  std::vector<float> floats;
  std::vector<uint16_t> u16;
  std::vector<uint8_t> u8;
};

ReadBack read_file(const std::string& path) {
  ReadBack r;
  ImageSpec config;
  // Without this hint the library multiplies colour by alpha on reading, and the values would no
  // longer match what the command wrote.
  config.attribute("oiio:UnassociatedAlpha", 1);
  auto in = ImageInput::open(path, &config);
  EXPECT_TRUE(in) << path;
  // A function that returns a value cannot use ASSERT, so a file that does not open is recorded as
  // a failure and an empty result goes back.
  if (!in) return r;
  r.header = in->spec_dimensions(0);
  const size_t n = r.header.image_pixels() * static_cast<size_t>(r.header.nchannels);
  if (r.header.format == TypeDesc::UINT8) {
    r.u8.resize(n);
    in->read_image(0, 0, 0, r.header.nchannels, TypeDesc::UINT8, r.u8.data());
  } else if (r.header.format == TypeDesc::UINT16) {
    r.u16.resize(n);
    in->read_image(0, 0, 0, r.header.nchannels, TypeDesc::UINT16, r.u16.data());
  } else {
    r.floats.resize(n);
    in->read_image(0, 0, 0, r.header.nchannels, TypeDesc::FLOAT, r.floats.data());
  }
  return r;
}

// Files use 65535 as full scale and the host 32768, and both conversions round to the nearest
// step. The largest product, 65535 * 32768 + 32767 = 2147483647, still fits in 32 bits. The way
// there and back loses detail: 1 becomes (32768 + 32767) / 65535 = 1 in the host and (65535 +
// 16384) / 32768 = 2 in the file. Expected output must therefore pass through both functions.
uint16_t to_host(uint32_t v) { return static_cast<uint16_t>((v * 32768u + 32767u) / 65535u); }
uint16_t from_host(uint32_t x) { return static_cast<uint16_t>((x * 65535u + 16384u) / 32768u); }

// The effect in a host of our own, with the same user changes the command makes.
struct DirectHost {
  lmb::host::EffectHost host{&EntryPointFunc, 1};
  // The popup counts from 1 and the command's preset numbers from 0, so ARRI is 6 here and 5 on
  // the command line. Without a transparency the slider is left as it stands after the preset
  // change.
  explicit DirectHost(int preset_popup, std::optional<double> transparency = std::nullopt) {
    lmb::cli::open_command_log();
    EXPECT_EQ(host.apply(), PF_Err_NONE);
    EXPECT_EQ(host.change_param(LMB_PRESET, preset_popup), PF_Err_NONE);
    if (transparency) {
      // The slider takes 16.16 fixed point: 0.6 * 65536 = 39321.6, rounded to 39322.
      EXPECT_EQ(host.change_param(LMB_TRANSPARENCY, static_cast<A_long>(std::lround(*transparency * 65536))), PF_Err_NONE);
    }
  }
  lmb::host::Frame render(lmb::host::Frame& in) {
    lmb::host::Frame out;
    EXPECT_EQ(host.render(in, out), PF_Err_NONE);
    return out;
  }
};

// Largest difference of one colour channel between two printed tables.
int max_channel_difference(const std::string& a, const std::string& b) {
  // Both texts hold one hexadecimal 32-bit colour on each line. The lines are read in pairs and
  // each is split into four bytes; the result is the worst difference over all of them.
  std::istringstream ia(a), ib(b);
  std::string la, lb;
  int worst = 0, lines = 0;
  while (std::getline(ia, la) && std::getline(ib, lb)) {
    const uint32_t x = std::stoul(la, nullptr, 16), y = std::stoul(lb, nullptr, 16);
    for (int shift = 0; shift < 32; shift += 8)
      worst = std::max(worst, std::abs(int((x >> shift) & 255) - int((y >> shift) & 255)));
    ++lines;
  }
  // A real difference is at most 255, so 256 marks a comparison that did not cover exactly
  // TABLE_SIZE lines. Two empty outputs would otherwise pass as equal.
  return lines == lmb::Plugin::TABLE_SIZE ? worst : 256;
}

// `document` with the value of member `key` replaced by `value`, written as it stands.
std::string with_member(std::string document, const std::string& key, const std::string& value) {
  // The search text has to match the way the documents are written, with a space on both sides of
  // the colon.
  const std::string name = "\"" + key + "\" : ";
  const size_t at = document.find(name);
  EXPECT_NE(at, std::string::npos) << key;
  if (at == std::string::npos) return document;
  const size_t from = at + name.size();
  size_t end = from;
  // The value ends at the first comma or line feed outside square brackets, so an array such as
  // sliders is replaced as a whole. The separator itself stays in the document. Braces and quotes
  // are not tracked, which suits values that are numbers, flags or arrays of them.
  for (int depth = 0; end < document.size(); ++end) {
    const char c = document[end];
    if (c == '[') ++depth;
    if (c == ']') --depth;
    if (depth == 0 && (c == ',' || c == '\n')) break;
  }
  return document.replace(from, end - from, value);
}

// GoogleTest constructs the fixture anew for each test, so presets, settings and output files are
// kept apart by a home folder object of their own.
class Command : public ::testing::Test {
 protected:
  lmb_test::TempHome home;
  std::string file(const std::string& name) const { return home.path() + "/" + name; }
};

}  // namespace

// A host module keeps one session and, when its panel goes back to "as the preset" or to
// another preset, chooses the preset again: the effect must then show what a new session with
// that preset shows, whatever measure or style was picked before.
TEST_F(Command, APresetChosenAgainInARunningSessionBringsItsOwnMeasureAndStyle) {
  // An empty optional means that the user picked nothing, so the preset's own measure or style
  // should apply. That differs from passing a value that happens to equal it.
  auto options = [](const std::string& preset, std::optional<int> measure = {}, std::optional<int> style = {}) {
    lmb::cli::EffectOptions o;
    o.preset = preset;
    o.measure = measure;
    o.transitions = style;
    return o;
  };
  const std::string file_preset = file("gradient-saturation.lmb");
  // The file carries a measure and a style of its own, so the last case can tell whether they are
  // taken from the file or left over from the session before.
  ASSERT_EQ(lumaband({"preset", "export", file_preset, "--preset", "Flanders", "--measure", "saturation-2",
                      "--transitions", "gradient"})
                .exit_code,
            0);
  // A session is started with `before` and is then given `preset` alone. The first case names the
  // same preset twice, so choosing it again must not be skipped as no change.
  struct Case {
    const char* what;
    lmb::cli::EffectOptions before;
    std::string preset;
  };
  const Case cases[] = {
      {"ARRI after Saturation II", options("ARRI", 2), "ARRI"},
      {"ARRI after the Stops preset", options("Stops"), "ARRI"},
      {"R3D after gradient transitions", options("R3D", {}, 2), "R3D"},
      {"a preset file after a built-in preset by saturation I", options("ARRI", 1, 1), file_preset},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The running session is compared with a fresh one rather than with fixed numbers, so the
    // cases hold even if the presets' values are changed.
    lmb::cli::Session running(c.before, lmb::colour::Range::Legal);
    running.apply_options(options(c.preset));
    lmb::cli::Session fresh(options(c.preset), lmb::colour::Range::Legal);
    lmb::Plugin &got = running.model(), &want = fresh.model();
    EXPECT_EQ(got.saturation, want.saturation);
    EXPECT_EQ(got.get_params().fetch<lmb::ParamInt>(lmb::Plugin::PARAM_SHARP).value,
              want.get_params().fetch<lmb::ParamInt>(lmb::Plugin::PARAM_SHARP).value);
    // Comparing to a single bool keeps a failure from printing the whole table.
    EXPECT_TRUE(std::equal(got.table, got.table + lmb::Plugin::TABLE_SIZE, want.table));
  }
}

TEST_F(Command, AppliesToImageFilesAsTheEffectDoesInAHost) {
  const int w = 40, h = 30;
  // One host serves all three blocks, so it also switches between 8-bit and 16-bit frames. The
  // command gets the same settings by name, in lower case, to show that names match in any case.
  DirectHost direct(6, 0.6);  // ARRI
  const std::vector<std::string> options{"--preset", "arri", "--transparency", "0.6"};

  {  // 8-bit RGBA PNG: the 8-bit path, alpha written as the effect returns it.
    std::vector<uint8_t> px(static_cast<size_t>(w * h * 4));
    lmb::host::Frame in(w, h, false);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // Files hold red, green, blue, alpha, but the host's pixel starts with alpha, hence p[3]
        // first when the pixel is filled.
        uint8_t* p = &px[static_cast<size_t>((y * w + x) * 4)];
        for (int c = 0; c < 4; ++c) p[c] = static_cast<uint8_t>(sample(x, y, c, 255));
        *in.pixel8(x, y) = PF_Pixel{p[3], p[0], p[1], p[2]};
      }
    write_file(file("in8.png"), w, h, 4, TypeDesc::UINT8, px.data());
    auto args = std::vector<std::string>{"apply", file("in8.png"), file("out8.png")};
    args.insert(args.end(), options.begin(), options.end());
    const CommandResult r = lumaband(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const ReadBack out = read_file(file("out8.png"));
    ASSERT_EQ(out.header.format, TypeDesc::UINT8);
    ASSERT_EQ(out.header.nchannels, 4);
    const lmb::host::Frame expected = direct.render(in);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const PF_Pixel& e = *expected.pixel8(x, y);
        const uint8_t* o = &out.u8[static_cast<size_t>((y * w + x) * 4)];
        // Comparing whole arrays prints all channels of a bad pixel at once. The extra parentheses
        // are needed because the macro would otherwise split its arguments at the commas inside
        // the template brackets.
        ASSERT_EQ((std::array<int, 4>{o[0], o[1], o[2], o[3]}), (std::array<int, 4>{e.red, e.green, e.blue, e.alpha}))
            << x << "," << y;
      }
  }
  {  // 16-bit RGB PNG: the 16-bit path with the host's 32768 full scale.
    std::vector<uint16_t> px(static_cast<size_t>(w * h * 3));
    lmb::host::Frame in(w, h, true);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // The file has no alpha, so the host's frame gets full alpha, 32768, and the output has to
        // come back with three channels as well.
        uint16_t* p = &px[static_cast<size_t>((y * w + x) * 3)];
        for (int c = 0; c < 3; ++c) p[c] = static_cast<uint16_t>(sample(x, y, c, 65535));
        *in.pixel16(x, y) = PF_Pixel16{32768, to_host(p[0]), to_host(p[1]), to_host(p[2])};
      }
    write_file(file("in16.png"), w, h, 3, TypeDesc::UINT16, px.data());
    // Reading PNG and writing TIFF shows that sample type and channel count survive a change of
    // format.
    auto args = std::vector<std::string>{"apply", file("in16.png"), file("out16.tif")};
    args.insert(args.end(), options.begin(), options.end());
    const CommandResult r = lumaband(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const ReadBack out = read_file(file("out16.tif"));
    ASSERT_EQ(out.header.format, TypeDesc::UINT16);
    ASSERT_EQ(out.header.nchannels, 3);
    const lmb::host::Frame expected = direct.render(in);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const PF_Pixel16& e = *expected.pixel16(x, y);
        const uint16_t* o = &out.u16[static_cast<size_t>((y * w + x) * 3)];
        ASSERT_EQ((std::array<int, 3>{o[0], o[1], o[2]}),
                  (std::array<int, 3>{from_host(e.red), from_host(e.green), from_host(e.blue)}))
            << x << "," << y;
      }
  }
  {  // Float EXR: clamped to 0..1 and carried through 16 bits.
    std::vector<float> px(static_cast<size_t>(w * h * 4));
    lmb::host::Frame in(w, h, true);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        float* p = &px[static_cast<size_t>((y * w + x) * 4)];
        // Samples of 0 to 1000 become -0.1 to 1.15, so values beyond both ends reach the clamp.
        for (int c = 0; c < 4; ++c) p[c] = static_cast<float>(sample(x, y, c, 1000)) / 800.0f - 0.1f;
        // The steps follow the command's route: clamp, scale to 65535, then to the host's range.
        // For example 0.5 becomes 32767.5, rounded to 32768, and then 16384 in the host.
        auto host = [](float f) {
          const float clamped = std::min(1.0f, std::max(0.0f, f));
          return to_host(static_cast<uint32_t>(std::lround(clamped * 65535.0f)));
        };
        *in.pixel16(x, y) = PF_Pixel16{host(p[3]), host(p[0]), host(p[1]), host(p[2])};
      }
    write_file(file("in.exr"), w, h, 4, TypeDesc::FLOAT, px.data());
    auto args = std::vector<std::string>{"apply", file("in.exr"), file("out.exr")};
    args.insert(args.end(), options.begin(), options.end());
    const CommandResult r = lumaband(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const ReadBack out = read_file(file("out.exr"));
    ASSERT_EQ(out.header.format, TypeDesc::FLOAT);
    ASSERT_EQ(out.header.nchannels, 4);
    const lmb::host::Frame expected = direct.render(in);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const PF_Pixel16& e = *expected.pixel16(x, y);
        const float* o = &out.floats[static_cast<size_t>((y * w + x) * 4)];
        for (int c = 0; c < 4; ++c) {
          // Alpha takes the same route as the colours. Exact equality of floats is right here,
          // because the file value has to come from the same 16-bit number divided by 65535: a
          // host value of 16384 gives 32768 / 65535, not quite 0.5.
          const uint16_t host_value = c == 0 ? e.red : c == 1 ? e.green : c == 2 ? e.blue : e.alpha;
          ASSERT_EQ(o[c], static_cast<float>(from_host(host_value)) / 65535.0f) << x << "," << y << " c" << c;
        }
      }
  }
}

TEST_F(Command, RawStreamsMatchFileRendersAndThreadCountsAgree) {
  // Frames smaller than the first read, and frames larger than the slices the stream is
  // converted in, with a width that leaves a partial slice.
  const int frames = 3;
  struct Case {
    int w, h;
    bool deep;
  };
  // The small 8-bit frame takes 36 * 20 * 4 = 2880 bytes, and the large 16-bit one 301 * 240 * 8 =
  // 577920.
  for (const auto& [w, h, deep] : {Case{36, 20, false}, Case{36, 20, true}, Case{301, 240, false}, Case{301, 240, true}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + (deep ? " 16-bit" : " 8-bit"));
    const size_t bpp = deep ? 8 : 4;
    std::string bytes(static_cast<size_t>(w * h) * bpp * frames, '\0');
    // The stream is filled byte by byte for both depths. The 977-byte period does not line up with
    // the rows, so a frame or row written out of place would show up as a difference.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(sample(static_cast<int>(i % 977), static_cast<int>(i / 977), 0, 255));
    lmb_test::write_text(file("in.raw"), bytes);

    const std::string size = std::to_string(w) + "x" + std::to_string(h) + (deep ? ":16" : "");
    // The two dashes stand for standard input and output. The error stream has to stay empty on
    // success, and the pixel output must hold nothing but whole frames.
    const CommandResult piped = lumaband({"apply", "--raw", size, "-", "-", "--preset", "Flanders", "--threads", "1"}, file("in.raw"));
    ASSERT_EQ(piped.exit_code, 0) << piped.err;
    ASSERT_EQ(piped.out.size(), bytes.size());
    EXPECT_TRUE(piped.err.empty()) << piped.err;

    const CommandResult to_file =
        lumaband({"apply", "--raw", size, file("in.raw"), file("out.raw"), "--preset", "Flanders", "--threads", "2"});
    ASSERT_EQ(to_file.exit_code, 0) << to_file.err;
    // Raw bytes are compared inside EXPECT_TRUE, since EXPECT_EQ would print the whole streams on
    // a failure.
    EXPECT_TRUE(read_text(file("out.raw")) == piped.out);

    // Frame 2 through the host directly.
    DirectHost direct(3);  // Flanders
    lmb::host::Frame in(w, h, deep);
    // Skipping one frame checks the second one, which would go wrong if bytes or state were
    // carried over badly from the first.
    const unsigned char* src = reinterpret_cast<const unsigned char*>(bytes.data()) + static_cast<size_t>(w * h) * bpp;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const unsigned char* p = src + static_cast<size_t>(y * w + x) * bpp;
        if (deep) {
          // Samples are stored low byte first: the bytes 0x34 0x12 make 0x1234. Combining them by
          // hand keeps the test independent of the machine's byte order and of alignment.
          auto v = [&](int c) { return to_host(static_cast<uint32_t>(p[2 * c] | (p[2 * c + 1] << 8))); };
          *in.pixel16(x, y) = PF_Pixel16{v(3), v(0), v(1), v(2)};
        } else {
          *in.pixel8(x, y) = PF_Pixel{p[3], p[0], p[1], p[2]};
        }
      }
    const lmb::host::Frame expected = direct.render(in);
    const unsigned char* got = reinterpret_cast<const unsigned char*>(piped.out.data()) + static_cast<size_t>(w * h) * bpp;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const unsigned char* p = got + static_cast<size_t>(y * w + x) * bpp;
        if (deep) {
          const PF_Pixel16& e = *expected.pixel16(x, y);
          auto v = [&](int c) { return static_cast<int>(p[2 * c] | (p[2 * c + 1] << 8)); };
          ASSERT_EQ((std::array<int, 4>{v(0), v(1), v(2), v(3)}),
                    (std::array<int, 4>{from_host(e.red), from_host(e.green), from_host(e.blue), from_host(e.alpha)}));
        } else {
          const PF_Pixel& e = *expected.pixel8(x, y);
          const unsigned char* q = src + static_cast<size_t>(y * w + x) * bpp;
          ASSERT_EQ((std::array<int, 4>{p[0], p[1], p[2], p[3]}), (std::array<int, 4>{e.red, e.green, e.blue, e.alpha}))
              << x << "," << y << " from " << int(q[0]) << "," << int(q[1]) << "," << int(q[2]) << "," << int(q[3]);
        }
      }
  }
}

// 80 % is one value however it is set: the start state, a typed 0.8 and a preset document that
// stores 0.8 (as the hosts' panels store it) render the same bytes, on the 8- and the 16-bit path.
TEST_F(Command, EightyPercentRendersTheSameBytesHoweverItIsSet) {
  // The slider cannot hold 0.8 exactly: 0.8 * 65536 = 52428.8 is rounded to 52429, which reads
  // back as about 0.800003. A path that blended with this number while another used 0.8 could
  // differ in some pixels.
  const CommandResult shown = lumaband({"preset", "show"});
  ASSERT_EQ(shown.exit_code, 0) << shown.err;
  lmb_test::write_text(file("stored.lmb"), with_member(shown.out, "transparency", "0.8"));

  // The empty list is the start state. It has to stay first, because its output becomes the
  // reference for the other two.
  const std::vector<std::vector<std::string>> settings{
      {}, {"--transparency", "0.8"}, {"--preset", file("stored.lmb")}};
  for (const bool deep : {false, true}) {
    const int w = 64, h = 64;
    std::string bytes(static_cast<size_t>(w * h) * (deep ? 8 : 4), '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
      bytes[i] = static_cast<char>(sample(static_cast<int>(i % 509), static_cast<int>(i / 509), 1, 255));
    lmb_test::write_text(file("in.raw"), bytes);
    const std::string size = "64x64" + std::string(deep ? ":16" : "");
    // Cleared for each depth, so 8-bit and 16-bit outputs are not compared with each other.
    std::string start;
    for (const auto& options : settings) {
      std::string what = deep ? "16-bit" : "8-bit";
      for (const auto& o : options) what += " " + o;
      SCOPED_TRACE(what);
      std::vector<std::string> args{"apply", "--raw", size, "-", "-"};
      args.insert(args.end(), options.begin(), options.end());
      const CommandResult r = lumaband(args, file("in.raw"));
      ASSERT_EQ(r.exit_code, 0) << r.err;
      ASSERT_EQ(r.out.size(), bytes.size());
      if (start.empty()) start = r.out;
      EXPECT_TRUE(r.out == start);
    }
  }
}

// A preset passing through the effect unedited keeps every value bit for bit: imported and
// exported again and again, and as a library preset picked from the Preset menu. The host
// parameters hold 8-bit colours and 16.16 positions; what they round is theirs, not the preset's.
TEST_F(Command, PresetsPassingThroughTheEffectUneditedKeepEveryValue) {
  // Colours off the 8-bit steps, positions off the 16.16 steps (0.039993 lies a hair below
  // its step), a transparency off its step; one slot off at the end.
  std::string sliders = "[1.000000, 0.750000, 0.333333, 0.123457, 0.900000, false, false, 1.000000, "
                        "0.700001, 0.100000, 0.200000, 0.300000, 1.000000, true, false, 1.000000, "
                        "0.039993, 0.666667, 0.999999, 0.000001, 0.500000, false, true, 1.000000";
  // The three slots above are followed by twelve that are off, to make the 15 slots of eight
  // values each that a document holds.
  for (int i = 3; i < 15; ++i)
    sliders += ", 0.000000, 0.000000, 0.000000, 0.000000, 0.000000, false, false, 0.000000";
  sliders += "]";
  const CommandResult start = lumaband({"preset", "show"});
  ASSERT_EQ(start.exit_code, 0) << start.err;
  // Starting from a document that the command printed keeps the other members valid. Only the
  // sliders and the transparency are replaced.
  std::string document = with_member(with_member(start.out, "sliders", sliders), "transparency", "0.550001");
  document.pop_back();  // the command's line feed: the file ends with the brace
  lmb_test::write_text(file("made.lmb"), document);

  // A shipped preset as shipped, and the made one: through the Import button, three times.
  const CommandResult shipped = lumaband({"preset", "show", "--preset", "Stops"});
  ASSERT_EQ(shipped.exit_code, 0) << shipped.err;
  // As a colour, 0.75 is no 8-bit step: 0.75 * 255 = 191.25, and 191 / 255 would print as
  // 0.749020. Finding it whole shows that the shipped preset was not rounded on its way out.
  EXPECT_NE(shipped.out.find(", 0.750000, "), std::string::npos) << shipped.out;
  struct Case {
    const char* what;
    std::string document;
  };
  for (const Case& c : {Case{"Stops", shipped.out.substr(0, shipped.out.size() - 1)}, Case{"made", document}}) {
    SCOPED_TRACE(c.what);
    std::string held = c.document;
    // Each round imports what the last one printed, but the result is compared with the first
    // document. A small loss in each round could not hide by being close to the round before.
    for (int cycle = 0; cycle < 3; ++cycle) {
      lmb_test::write_text(file("cycle.lmb"), held);
      const CommandResult r = lumaband({"preset", "show", "--preset", file("cycle.lmb")});
      ASSERT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(r.out, c.document + "\n") << "cycle " << cycle;
      held = r.out.substr(0, r.out.size() - 1);
    }
  }

  // The made one as a library preset, picked from the menu by name and by number: the same
  // values, under the menu's number.
  fs::copy_file(file("made.lmb"), home.presets_dir() + "/Mine.lmb");
  // The built-in presets take the numbers 0 to 15, so the first library preset is 16. Both ways of
  // picking it have to record that number as the document's mode and leave the other members
  // alone.
  for (const char* pick : {"Mine", "16"}) {
    SCOPED_TRACE(pick);
    EXPECT_EQ(lumaband({"preset", "show", "--preset", pick}).out, with_member(document, "mode", "16") + "\n");
  }
}

TEST_F(Command, ATruncatedStreamStillGivesEveryWholeFrameFirst) {
  const int w = 300, h = 240;
  for (const bool deep : {false, true}) {
    const size_t frame = static_cast<size_t>(w * h) * (deep ? 8 : 4);
    // Two whole frames and 1000 bytes of a third. An 8-bit frame takes 300 * 240 * 4 = 288000
    // bytes, so the message must say that 287000 bytes are missing.
    std::string bytes(frame * 2 + 1000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(sample(static_cast<int>(i % 911), 0, 0, 255));
    lmb_test::write_text(file("cut.raw"), bytes);
    const std::string size = std::to_string(w) + "x" + std::to_string(h) + (deep ? ":16" : "");
    std::string first;
    for (const char* threads : {"1", "2"}) {
      SCOPED_TRACE(std::string(deep ? "16-bit" : "8-bit") + ", threads " + threads);
      const CommandResult r = lumaband({"apply", "--raw", size, "-", "-", "--threads", threads}, file("cut.raw"));
      // The command fails, yet both whole frames must already be on standard output, the same with
      // one thread as with two. Threads still at work when the stream ends must not cost a
      // finished frame.
      EXPECT_EQ(r.exit_code, 2);
      EXPECT_EQ(r.err, "lumaband: standard input: truncated frame 3: " + std::to_string(frame - 1000) +
                           " bytes missing of " + std::to_string(frame) + "\n");
      ASSERT_EQ(r.out.size(), frame * 2);
      if (first.empty()) first = r.out;
      EXPECT_TRUE(r.out == first);
    }
  }
}

// Bands of a picture rendered by different threads must join without a trace. The files are
// compared byte for byte, so the encoded output has to be repeatable too.
TEST_F(Command, ImageThreadsGiveIdenticalBytes) {
  ASSERT_EQ(lumaband({"chart", file("chart.png"), "700x400"}).exit_code, 0);
  for (const char* preset : {"0", "9", "15"}) {
    const CommandResult one = lumaband({"apply", file("chart.png"), file("one.png"), "--preset", preset, "--threads", "1"});
    const CommandResult two = lumaband({"apply", file("chart.png"), file("two.png"), "--preset", preset, "--threads", "2"});
    ASSERT_EQ(one.exit_code, 0) << one.err;
    ASSERT_EQ(two.exit_code, 0) << two.err;
    EXPECT_TRUE(read_text(file("one.png")) == read_text(file("two.png"))) << preset;
  }
}

TEST_F(Command, ErrorsNameTheProblemAndLeaveNoOutput) {
  ASSERT_EQ(lumaband({"chart", file("in.png"), "64x32"}).exit_code, 0);
  // This one breaks off in the middle of the JSON, while array.lmb below is valid JSON that is not
  // an object. Both have to be refused with the same message.
  lmb_test::write_text(file("broken.lmb"), "{\"mode\": 3, \"sliders\": [");
  lmb_test::write_text(file("array.lmb"), "[1, 2]");
  // One whole frame of 64 * 32 * 4 = 8192 bytes and 100 bytes of a second, which leaves 8092
  // missing. With a named output even the whole frame must not remain, unlike on standard output.
  lmb_test::write_text(file("short.raw"), std::string(64 * 32 * 4 + 100, '\x10'));
  lmb_test::write_text(file("notimage.png"), "not a picture");
  struct Case {
    std::vector<std::string> args;
    std::string message;
    std::string output;
  };
  const Case cases[] = {
      {{"apply", file("in.png"), file("o1.png"), "--preset", "Nonesuch"}, "--preset \"Nonesuch\": unknown preset", "o1.png"},
      {{"apply", file("in.png"), file("o2.png"), "--preset", "16"}, "no such preset", "o2.png"},
      {{"apply", file("in.png"), file("o3.png"), "--preset", file("missing.lmb")}, "missing.lmb: preset file not found", "o3.png"},
      {{"apply", file("in.png"), file("o4.png"), "--preset", file("broken.lmb")}, "broken.lmb: not a valid preset document", "o4.png"},
      {{"apply", file("in.png"), file("o5.png"), "--preset", file("array.lmb")}, "array.lmb: not a valid preset document", "o5.png"},
      {{"apply", file("nothere.png"), file("o6.png")}, "nothere.png: cannot read image", "o6.png"},
      {{"apply", file("notimage.png"), file("o7.png")}, "notimage.png: cannot read image", "o7.png"},
      {{"apply", file("in.png"), file("nodir/o8.png")}, "nodir/o8.png", "nodir/o8.png"},
      {{"apply", "--raw", "64x32", file("short.raw"), file("o9.raw")}, "truncated frame 2: 8092 bytes missing of 8192", "o9.raw"},
      {{"apply", "--raw", "64by32", "-", file("o10.raw")}, "--raw: \"64by32\" is not a size like 1920x1080", "o10.raw"},
      {{"apply", "--raw", "64x32:12", "-", file("o11.raw")}, "--raw: bad depth", "o11.raw"},
      {{"apply", file("in.png"), file("o12.png"), "--measure", "hue"}, "--measure: unknown value \"hue\"", "o12.png"},
      {{"apply", file("in.png"), file("o13.png"), "--transparency", "1.5"}, "--transparency: \"1.5\" is not a number from 0 to 1", "o13.png"},
      {{"apply", file("in.png"), file("o14.png"), "--threads", "0"}, "--threads: \"0\" is not a whole number", "o14.png"},
      {{"apply", file("in.png"), file("o15.png"), "--sparkle"}, "unknown option --sparkle", "o15.png"},
      {{"lut", file("o16.cube"), "--size", "1"}, "--size: \"1\" is not a whole number from 2 to 256", "o16.cube"},
      {{"lut", file("o17.png")}, "must end in .cube or .vlt", "o17.png"},
      {{"lut", file("nodir/o18.cube")}, "nodir/o18.cube: cannot write into folder", "nodir/o18.cube"},
      {{"preset", "export", file("nodir/o19.lmb")}, "nodir/o19.lmb: cannot write into folder", "nodir/o19.lmb"},
      {{"gallery", file("nothere.png"), file("o20.png")}, "nothere.png: cannot read image", "o20.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const CommandResult r = lumaband(c.args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // Exactly one line feed: one line for the user, with no second message from a library or a
    // lower layer.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_FALSE(fs::exists(file(c.output)));
  }
  // Nothing half-written was left next to the outputs either.
  for (const auto& name : lmb_test::list_dir(home.path())) EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
  // An unknown command ends with the same exit code as the bad arguments above.
  EXPECT_EQ(lumaband({"bogus"}).exit_code, 2);
}

TEST_F(Command, ManyFilesIntoAFolder) {
  fs::create_directories(file("frames"));
  fs::create_directories(file("mapped"));
  for (const char* n : {"f001.png", "f002.png"}) ASSERT_EQ(lumaband({"chart", file("frames/") + n, "48x27"}).exit_code, 0);
  // With --out-dir all the paths are inputs, and each output keeps the name of its input. The
  // closing count goes to the error stream even on success.
  CommandResult r = lumaband({"apply", file("frames/f001.png"), file("frames/f002.png"), "--out-dir", file("mapped"), "--preset", "2"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(lmb_test::list_dir(file("mapped")), (std::vector<std::string>{"f001.png", "f002.png"}));
  EXPECT_NE(r.err.find("2 of 2 files written"), std::string::npos) << r.err;

  // A missing output folder is an error and is not created, so a mistyped name cannot start a new
  // folder.
  r = lumaband({"apply", file("frames/f001.png"), file("frames/gone.png"), "--out-dir", file("mapped2")});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("mapped2: folder does not exist"), std::string::npos) << r.err;
  fs::create_directories(file("mapped2"));
  // An unreadable input does not stop the others: f001.png is still written. The exit code is 2
  // all the same, so a script notices the gap.
  r = lumaband({"apply", file("frames/f001.png"), file("frames/gone.png"), "--out-dir", file("mapped2")});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("gone.png: cannot read image"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("1 of 2 files written"), std::string::npos) << r.err;
}

TEST_F(Command, TablePresetDocumentsAndAbout) {
  // The table of the instance's model, as a host holding the same instance has it.
  DirectHost direct(6);
  // A handle points to a pointer to the record, hence the dereference before the cast. The host in
  // this test must stay alive while `state` is in use.
  const auto* state = static_cast<const InstanceState*>(*direct.host.sequence_handle());
  CommandResult r = lumaband({"table", "--preset", "5"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::string expected;
  // Eight hexadecimal digits, a line feed and the closing zero take 10 of the 16 bytes.
  char line[16];
  for (int k = 0; k < lmb::Plugin::TABLE_SIZE; ++k) {
    std::snprintf(line, sizeof line, "%08x\n", state->model->table[k]);
    expected += line;
  }
  EXPECT_TRUE(r.out == expected);

  // An exported document re-imported gives the same colouring.
  r = lumaband({"preset", "export", file("mine.lmb"), "--preset", "ARRI", "--transitions", "gradient"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const CommandResult shown = lumaband({"preset", "show", "--preset", "ARRI", "--transitions", "gradient"});
  // The file has no line feed at its end, while the printed form adds one.
  EXPECT_EQ(shown.out, read_text(file("mine.lmb")) + "\n");
  EXPECT_NE(shown.out.find("\"sharp\" : 2"), std::string::npos) << shown.out;
  // The document's six decimals hold the preset's values, which the parameters' 8-bit colours
  // do not round: the same table as the preset picked, and the same file through the import
  // button and through the library gives it too.
  const CommandResult a = lumaband({"table", "--preset", file("mine.lmb")});
  const CommandResult b = lumaband({"table", "--preset", "arri", "--transitions", "gradient"});
  // Zero also proves that both tables are complete, as the helper returns 256 for a wrong number
  // of lines.
  EXPECT_EQ(max_channel_difference(a.out, b.out), 0);

  fs::create_directories(home.presets_dir());
  fs::copy_file(file("mine.lmb"), home.presets_dir() + "/Mine.lmb");
  r = lumaband({"presets"});
  // Numbers are right-aligned to two places, so 5 is listed with a space before it. The first
  // library preset follows the built-in ones as 16.
  EXPECT_NE(r.out.find("16  Mine"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" 5  ARRI"), std::string::npos) << r.out;
  EXPECT_TRUE(lumaband({"table", "--preset", "Mine"}).out == a.out);
  EXPECT_TRUE(lumaband({"table", "--preset", "16"}).out == a.out);

  r = lumaband({"about"});
  ASSERT_EQ(r.exit_code, 0);
  // A search with rfind from position 0 can match only at the very start, so this tests for a
  // prefix.
  EXPECT_EQ(r.out.rfind("Lumaband", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("3.76"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('\r'), std::string::npos);
  EXPECT_GE(std::count(r.out.begin(), r.out.end(), '\n'), 2);
}

TEST_F(Command, APresetsFolderThatCannotBeListedLeavesTheBuiltInPresetsAndSaysWhyOnce) {
  // The reference table is made while the folder is still in order, so it shows what the built-in
  // preset gives without the warning.
  const CommandResult expected = lumaband({"table", "--preset", "ARRI"});
  const std::string dir = home.presets_dir();
  fs::remove_all(dir);
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the command starts.
  std::ofstream(dir) << "not a folder";
  const CommandResult r = lumaband({"table", "--preset", "ARRI"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(r.out == expected.out);
  // Comparing the whole error stream, not just searching it, proves that the warning appears once
  // and alone.
  EXPECT_EQ(r.err, "lumaband: warning: " + dir +
                       ": cannot list the presets folder (not a folder); only the built-in presets are available\n");
}

// `lumaband presets` says why the library is missing, as the other commands do: one line naming
// the folder and the cause. Both cases fail for root as well.
TEST_F(Command, PresetsSaysWhyTheLibraryCannotBeRead) {
  const std::string dir = home.presets_dir(false), product = home.product_dir(false);
  struct Case {
    const char* what;
    std::string file;  // made a regular file where a folder belongs
    std::string cause;
  };
  const Case cases[] = {
      {"the presets folder is a file", dir, "cannot list the presets folder (not a folder)"},
      {"the product folder is a file", product, "cannot create the presets folder (Not a directory)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from nothing, and only the parent of the blocked path is made. In the first
    // case the product folder therefore exists and holds a file in place of the presets folder; in
    // the second the product folder itself is the file.
    fs::remove_all(product);
    fs::create_directories(fs::path(c.file).parent_path());
    lmb_test::write_text(c.file, "not a folder");
    // The line names the presets folder in both cases, even where the obstacle is the folder above
    // it. Only the cause differs.
    const std::string line =
        "lumaband: warning: " + dir + ": " + c.cause + "; only the built-in presets are available\n";
    const CommandResult listed = lumaband({"presets"});
    EXPECT_EQ(listed.exit_code, 0);
    EXPECT_EQ(listed.err, line);
    EXPECT_NE(listed.out.find(" 5  ARRI"), std::string::npos) << listed.out;
    // An unreadable library must not be reported as an empty one.
    EXPECT_EQ(listed.out.find("(empty)"), std::string::npos) << listed.out;
    const CommandResult names = lumaband({"presets", "--names"});
    EXPECT_EQ(names.exit_code, 0);
    EXPECT_EQ(names.err, line);
    EXPECT_EQ(names.out.rfind("Default\nR3D\n", 0), 0u) << names.out;
  }
  fs::remove_all(product);
}

// "Default" is what the filters mean by it, the state a new effect starts in: the preset "Save as
// default" stored, with every other setting as a new effect has it. The command takes it, in any
// case, and lists it.
TEST_F(Command, PresetDefaultIsTheStartStateAsInTheFilters) {
  // The stored number counts from 0 like the command's own, so 5 is ARRI here, which is choice 6
  // in the popup.
  lmb_test::write_text(home.product_dir() + "/config.ini", "default_preset=5\n");  // ARRI
  const CommandResult start = lumaband({"table"});
  ASSERT_EQ(start.exit_code, 0) << start.err;
  // This shows that the setting was read at all. Without it the checks below could pass on the
  // built-in start preset.
  EXPECT_TRUE(start.out == lumaband({"table", "--preset", "ARRI"}).out);
  for (const char* name : {"Default", "default"}) {
    SCOPED_TRACE(name);
    const CommandResult r = lumaband({"table", "--preset", name});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(r.out == start.out);
  }
  // A setting given with it still applies; the preset document is the start state's.
  EXPECT_TRUE(lumaband({"table", "--preset", "Default", "--transitions", "gradient"}).out ==
              lumaband({"table", "--transitions", "gradient"}).out);
  EXPECT_EQ(lumaband({"preset", "show", "--preset", "Default"}).out, lumaband({"preset", "show"}).out);
  EXPECT_EQ(lumaband({"presets", "--names"}).out.rfind("Default\n", 0), 0u);
  // Default is indented past the number column because it has no number of its own; --names puts
  // it first.
  EXPECT_NE(lumaband({"presets"}).out.find("\n      Default\n"), std::string::npos);
}

// The image library and its few hundred dependencies are loaded only by commands that read or
// write an image file; the others start without them.
TEST_F(Command, ImageModuleLoadedOnlyForImageFiles) {
  ASSERT_EQ(lumaband({"chart", file("in.png"), "8x4"}).exit_code, 0);
  // One 8-bit frame of 8 by 4 pixels, 128 bytes. The raw case needs no image file, so it has to
  // run without the image library.
  lmb_test::write_text(file("in.raw"), std::string(8 * 4 * 4, '\x40'));
  const struct {
    std::vector<std::string> args;
    bool images;
  } cases[] = {
      {{"about"}, false},
      {{"table"}, false},
      {{"presets"}, false},
      {{"preset", "show"}, false},
      {{"lut", file("out.cube")}, false},
      {{"apply", "--raw", "8x4", file("in.raw"), file("out.raw")}, false},
      {{"apply", file("in.png"), file("out.png")}, true},
      {{"chart", file("chart.exr"), "8x4"}, true},
  };
  for (const auto& c : cases) {
    // LD_DEBUG=files makes the dynamic loader report the files it loads on the error stream.
    // Setting it through env keeps it out of the test's own process.
    std::vector<std::string> args{"/usr/bin/env", "LD_DEBUG=files", LUMABAND_EXE};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The first three arguments are env, the variable and the program, so args[3] is the command's
    // name.
    SCOPED_TRACE(args[3]);
    const CommandResult r = run_command(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Comparing with c.images checks both directions: image commands have to load the module, and
    // the others must not.
    EXPECT_EQ(r.err.find("lumaband-images.so") != std::string::npos, c.images);
    EXPECT_EQ(r.err.find("libOpenImageIO") != std::string::npos, c.images);
  }

  // The module is found beside the command's own file, whatever the current folder or the
  // environment: a copy of the command without it still runs every other command, and an image
  // command says what is missing.
  fs::create_directories(file("bin"));
  boost::system::error_code ec;
  // A hard link gives the program a second real path in a folder without the module. A symbolic
  // link could be resolved back to the original folder, where the module is found. Links cannot
  // cross file systems, so a copy is made if linking fails.
  fs::create_hard_link(LUMABAND_EXE, file("bin/lumaband"), ec);
  if (ec) fs::copy_file(LUMABAND_EXE, file("bin/lumaband"));
  EXPECT_EQ(run_command({file("bin/lumaband"), "table"}).exit_code, 0);
  const CommandResult r = run_command({file("bin/lumaband"), "apply", file("in.png"), file("out2.png")});
  EXPECT_EQ(r.exit_code, 2);
  // The command reports its resolved location, so the expected path is made canonical too. A
  // temporary folder reached through a symbolic link would not match otherwise.
  const std::string expected = "lumaband: cannot load the image module " + fs::canonical(home.path()).string() + "/";
  EXPECT_EQ(r.err.rfind(expected, 0), 0u) << r.err;
  EXPECT_NE(r.err.find("/lumaband-images.so ("), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_FALSE(fs::exists(file("out2.png")));
}

TEST_F(Command, GalleryAndHelp) {
  ASSERT_EQ(lumaband({"chart", file("chart.png"), "320x180"}).exit_code, 0);
  const CommandResult r = lumaband({"gallery", file("chart.png"), file("gallery.png")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const ReadBack g = read_file(file("gallery.png"));
  // Four columns of 480 pixels, each followed by a gap of 8, and one more gap at the left make
  // 1960. Four rows of 270 + 34 + 8 make 1256 in height, and the 16 cells match the presets
  // numbered 0 to 15.
  EXPECT_EQ(g.header.width, 8 + 4 * (480 + 8));
  EXPECT_EQ(g.header.height, 8 + 4 * (270 + 34 + 8));

  // Help that was asked for is a success: it goes to standard output with exit code 0 and names
  // the command in its usage line. A new command belongs in this list as well.
  for (const char* command : {"apply", "lut", "table", "preset", "presets", "gallery", "chart", "about"}) {
    const CommandResult help = lumaband({command, "--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.out.find(std::string("usage: lumaband ") + command), std::string::npos) << command;
  }
  EXPECT_EQ(lumaband({"--help"}).exit_code, 0);
}
