// The nits measure: each input's light on its display, on the ST 2084 scale, against the
// published formulas (ST 2084, BT.2100 HLG, Rec. 1886) and the colour library's own parts; the
// shipped preset's bands through the command from 16-bit files; damaged float pictures.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <OpenColorIO/OpenColorIO.h>
#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include "cli/pixel_convert.h"
#include "cli/session.h"
#include "colour/hdr_codes.h"
#include "colour/input_transform.h"
#include "model/plugin.h"
#include "storage/shipped_presets.h"
#include "common/hdr_reference.h"
#include "common/temp_home.h"
#include "run_command.h"

namespace OCIO = OCIO_NAMESPACE;
using lmb_test::Band;
using lmb_test::bands_of;
using lmb_test::graphics_bytes;
using lmb_test::hlg_of;
using lmb_test::nits_of_pq;
using lmb_test::pq_of;
using lmb_test::video_of;

namespace {

// Takes its arguments by value because it puts the path of the built command in front of them;
// callers pass only the subcommand and its options.
lmb_test::CommandResult lumaband(std::vector<std::string> args) {
  args.insert(args.begin(), LUMABAND_EXE);
  return lmb_test::run_command(args, "/dev/null");
}


// Floor, not rounding, picks the entry, so entry k holds measures from k/1024 up to but not
// including (k+1)/1024: 0.508 × 1024 = 520.2 reads entry 520. The clamp matters at the ends, where
// 1.0 would give 1024 and a slightly negative measure −1. The conversion to int comes before the
// clamp, so m has to be finite.
int entry_of(double m) { return std::clamp(int(std::floor(m * 1024.0)), 0, 1023); }

// The table entry the command's colour work reads for one grey code value.
int nits_entry(const char* input, float code) {
  lmb::colour::InputSettings settings;
  settings.input = input;
  const lmb::colour::InputTransform transform(settings, lmb::colour::Range::Full);
  // Equal channels make a grey, so the result depends on the code value and not on how the
  // channels are weighted.
  const float rgb[3] = {code, code, code};
  float m = 0.0f;
  transform.nits(rgb, &m, 1);
  return entry_of(m);
}

// First pins the reference formulas themselves to known values, then uses them to judge the
// transform. An error in pq_of or hlg_of therefore shows up on its own before it can disturb the
// comparison below.
TEST(NitsMeasure, GreysReadTheirLuminanceOnTheST2084Scale) {
  // The places the measure is drawn for, by the published formula.
  struct Place {
    double nits, pq;
  };
  // Each level must encode to its PQ value within 0.0005, about half a table entry.
  for (const Place p : {Place{0.1, 0.062}, {100, 0.508}, {203, 0.581}, {1000, 0.752}, {10000, 1.0}})
    EXPECT_NEAR(pq_of(p.nits), p.pq, 0.0005) << p.nits;
  // BT.2408: HLG 75 % is reference white.
  EXPECT_NEAR(hlg_of(203.0), 0.75, 0.002);

  struct Case {
    const char* input;
    // Encodes a level in cd/m² as the input's code value. The test goes from light to code here,
    // and nits_entry has to find the way back.
    double (*code)(double);
    double brightest;  // the most the input's display shows
  };
  const Case cases[] = {{"pq", pq_of, 10000.0}, {"hlg", hlg_of, 1000.0}, {"video", video_of, 100.0}};
  for (const Case& c : cases)
    for (const double nits : {0.1, 1.0, 10.0, 48.0, 100.0, 203.0, 400.0, 1000.0, 4000.0}) {
      // A display can't show more than its peak, so no code value stands for such a level. HLG is
      // checked up to 1000 cd/m² and video up to 100.
      if (nits > c.brightest) continue;
      SCOPED_TRACE(std::string(c.input) + " " + std::to_string(nits) + " cd/m2");
      // One entry of slack is needed because the code value is narrowed to float on the way: a
      // level that sits almost on an entry's edge may floor to either side.
      EXPECT_NEAR(nits_entry(c.input, float(c.code(nits))), entry_of(pq_of(nits)), 1);
    }
}

// Unlike the greys above, these are compared without tolerance: each broken code value must give
// exactly one entry, so a NaN can never reach the table index.
TEST(NitsMeasure, DamagedLightHasADefinedMeasure) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* input;
    float code;
    int entry;  // HLG above 1 is its display's peak, 1000 cd/m²
  };
  // Out-of-range values go to the end they lie beyond, and NaN goes to the bottom. HLG stops at
  // its display's peak instead of the table's end: 1000 cd/m² is PQ 0.7518, and 0.7518 × 1024 =
  // 769.9 gives entry 769. Video has no such stop for infinity, which reads 1023 although its code
  // 1.0 is only 100 cd/m².
  const Case cases[] = {
      {"pq", nan, 0},   {"pq", -0.5f, 0},  {"pq", 1.5f, 1023},  {"pq", inf, 1023},    {"pq", -inf, 0},
      {"hlg", nan, 0},  {"hlg", 4.0f, 769},  {"video", nan, 0},  {"video", inf, 1023}, {"video", -1.0f, 0},
      {"linear", nan, 0}, {"linear", -1.0f, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " " + std::to_string(c.code));
    EXPECT_EQ(nits_entry(c.input, c.code), c.entry);
  }
}

// The light of `input` built here from the library's parts, as CIE XYZ (1.0 = 100 cd/m²).
OCIO::ConstCPUProcessorRcPtr display_light(const std::vector<std::pair<const char*, bool>>& styles) {
  // The styles are applied in the order of the list, each to the result of the one before, so a
  // chain must be listed from the code value to the light.
  auto group = OCIO::GroupTransform::Create();
  for (const auto& [style, inverse] : styles) {
    auto t = OCIO::BuiltinTransform::Create();
    t->setStyle(style);
    // The display styles run from XYZ to the signal. Inverted, they turn a signal back into the
    // light it shows, which is the direction the measure needs.
    if (inverse) t->setDirection(OCIO::TRANSFORM_DIR_INVERSE);
    group->appendTransform(t);
  }
  // Built-in transforms need no colour spaces, so a raw config is enough to make the processor.
  // With optimisation off, the library evaluates the steps as given and the result can serve as
  // the reference.
  return OCIO::Config::CreateRaw()->getProcessor(group)->getOptimizedCPUProcessor(
      OCIO::BIT_DEPTH_F32, OCIO::BIT_DEPTH_F32, OCIO::OPTIMIZATION_NONE);
}

// Greys can't show a wrong channel weight or matrix, so this test draws random colours and
// compares their entries with the library's luminance.
TEST(NitsMeasure, RandomColoursReadTheColourLibrarysDisplayLight) {
  struct Case {
    const char* input;
    std::vector<std::pair<const char*, bool>> styles;
    // Signals end at 1.0, but scene-linear light goes on above it, so the linear case scales its
    // draws up to 16.
    float top;  // the largest code value drawn
  };
  const Case cases[] = {
      {"pq", {{"DISPLAY - CIE-XYZ-D65_to_REC.2100-PQ", true}}, 1.0f},
      {"hlg", {{"DISPLAY - CIE-XYZ-D65_to_REC.2100-HLG-1000nit", true}}, 1.0f},
      {"video", {{"DISPLAY - CIE-XYZ-D65_to_REC.1886-REC.709", true}}, 1.0f},
      {"linear",
       {{"UTILITY - ACES-AP1_to_LINEAR-REC709_BFD", true},
        {"ACEScg_to_ACES2065-1", false},
        {"ACES-OUTPUT - ACES2065-1_to_CIE-XYZ-D65 - HDR-VIDEO-1000nit-15nit-REC2020lim_1.1", false}},
       16.0f},
  };
  // The fixed seed makes a failure repeat with the same colour index. The cases share one
  // generator, so adding or reordering cases changes the colours of those that follow.
  std::mt19937 random(37);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    // 16-bit code values, as the command reads them from a 16-bit file.
    constexpr std::size_t kCount = 20000;
    std::uniform_int_distribution<int> code(0, 65535);
    std::vector<float> rgb(kCount * 3);
    for (float& v : rgb) v = float(code(random)) / 65535.0f * c.top;
    // The library's processor works in place; the copy keeps the code values in rgb for the
    // transform under test and for the failure message.
    std::vector<float> xyz = rgb;
    OCIO::PackedImageDesc image(xyz.data(), long(kCount), 1, 3);
    display_light(c.styles)->apply(image);

    lmb::colour::InputSettings settings;
    settings.input = c.input;
    const lmb::colour::InputTransform transform(settings, lmb::colour::Range::Full);
    std::vector<float> m(kCount);
    transform.nits(rgb.data(), m.data(), kCount, 2);
    std::size_t equal = 0;
    for (std::size_t i = 0; i < kCount; ++i) {
      // Index 3i + 1 is Y, the luminance. It is in units of 100 cd/m², hence the factor: Y = 10 is
      // 1000 cd/m² and lands in entry 769.
      const int theirs = entry_of(pq_of(100.0 * double(xyz[3 * i + 1])));
      const int ours = entry_of(m[i]);
      // Stops at the first colour that is off by more than one entry, so that a systematic error
      // doesn't print thousands of failures.
      ASSERT_LE(std::abs(ours - theirs), 1) << "colour " << i << ": " << rgb[3 * i] << " " << rgb[3 * i + 1] << " "
                                            << rgb[3 * i + 2];
      equal += ours == theirs;
    }
    // A measure that was always one entry off would pass the check above. This one demands the
    // same entry for at least 19,900 of the 20,000 colours.
    EXPECT_GE(double(equal), 0.995 * double(kCount));
  }
}

// Checks the integer path, HdrCodes, in two stages: its light against the library's, then its step
// against both the transform's own curve and the published formula.
TEST(NitsMeasure, CodeTablesGiveTheColourLibrarysLightAndItsStep) {
  struct Case {
    const char* input;
    // The integer code that stands for signal 1.0. Both 32768 and 255 are tried because the tables
    // are asked for by this number.
    int full;
    bool tables;  // HLG's light is not the sum of its channels'
  };
  const Case cases[] = {{"pq", 32768, true}, {"pq", 255, true}, {"hlg", 32768, false}, {"video", 32768, false}};
  std::mt19937 random(2084);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " to " + std::to_string(c.full));
    lmb::colour::InputSettings settings;
    settings.input = c.input;
    const lmb::colour::InputTransform transform(settings, lmb::colour::Range::Full);
    const lmb::colour::HdrCodes* codes = transform.hdr_codes(c.full);
    // A null pointer is the expected answer for HLG and video, so the test fails both when tables
    // are missing and when they are offered for an input that can't use them.
    ASSERT_EQ(codes != nullptr, c.tables);
    if (!codes) continue;
    constexpr std::size_t kCount = 20000;
    // The distribution includes both its ends, so code `full` itself can be drawn.
    std::uniform_int_distribution<uint32_t> code(0, uint32_t(c.full));
    std::vector<uint32_t> in(3 * kCount);
    for (uint32_t& v : in) v = code(random);
    // Greys at both ends and the channels alone at the top.
    const uint32_t f = uint32_t(c.full);
    const uint32_t edges[][3] = {{0, 0, 0}, {f, f, f}, {f, 0, 0}, {0, f, 0}, {0, 0, f}, {1, 1, 1}};
    // The edge colours overwrite the first six random ones, so the ends are tested on every run
    // whatever the generator draws.
    for (std::size_t i = 0; i < std::size(edges); ++i) std::copy_n(edges[i], 3, &in[3 * i]);
    std::vector<float> rgb(in.size()), xyz(in.size()), light(in.size()), m(kCount);
    // The library takes floats, so each code is divided by `full`: 255 of 255 becomes 1.0, the
    // same signal as 32768 of 32768.
    for (std::size_t i = 0; i < in.size(); ++i) rgb[i] = float(in[i]) / float(c.full);
    xyz = rgb;
    OCIO::PackedImageDesc image(xyz.data(), long(kCount), 1, 3);
    display_light({{"DISPLAY - CIE-XYZ-D65_to_REC.2100-PQ", true}})->apply(image);
    for (std::size_t i = 0; i < kCount; ++i) codes->light(in[3 * i], in[3 * i + 1], in[3 * i + 2], &light[3 * i]);
    transform.nits_of_light(light.data(), m.data(), kCount);
    std::size_t equal = 0;
    for (std::size_t i = 0; i < kCount; ++i) {
      SCOPED_TRACE("codes " + std::to_string(in[3 * i]) + " " + std::to_string(in[3 * i + 1]) + " " +
                   std::to_string(in[3 * i + 2]));
      // The clamp holds the reference to PQ's range, 0 to 10,000 cd/m², which is 0 to 100 in these
      // units. The tolerance grows with the light: 0.00001 at black, about 0.001 at the peak.
      for (std::size_t k = 0; k < 3; ++k)
        ASSERT_NEAR(light[3 * i + k], std::clamp(xyz[3 * i + k], 0.0f, 100.0f), 1e-5f * (1.0f + xyz[3 * i + k]));
      // The step is the one the library's curve gives that light, exactly.
      const int step = codes->step(in[3 * i], in[3 * i + 1], in[3 * i + 2]);
      // No slack here: step() and nits_of_light() must agree for each colour, or a pixel could
      // change its band with the path that measured it. Only the comparison with the formula below
      // allows one entry.
      ASSERT_EQ(step, entry_of(m[i]));
      const int theirs = entry_of(pq_of(100.0 * double(xyz[3 * i + 1])));
      ASSERT_LE(std::abs(step - theirs), 1);
      equal += step == theirs;
    }
    EXPECT_GE(double(equal), 0.995 * double(kCount));
  }
}

TEST(NitsMeasure, AnHdrFrameRendersInPlaceAsIntoAnotherBuffer) {
  // Half transparency mixes every covered pixel from its own light, read before it is written.
  struct Case {
    const char* input;
    double transparency;
    bool scale;
  };
  // The cases cover mixing, the scale drawn on a fully coloured frame, and both at once for HLG.
  const Case cases[] = {{"pq", 0.5, false}, {"pq", 1.0, true}, {"hlg", 0.5, true}};
  constexpr int kWidth = 720, kHeight = 480;
  std::mt19937 random(7);
  std::vector<uint8_t> picture(std::size_t(kWidth) * kHeight * 4);
  // The cast keeps the low 8 bits of each draw. The fourth byte of every pixel is random too, so
  // alpha isn't just 255.
  for (uint8_t& v : picture) v = uint8_t(random());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " at " + std::to_string(c.transparency));
    lmb::cli::EffectOptions options;
    options.input = c.input;
    options.measure = lmb::kMeasureNits;
    options.preset = "Nits";
    options.transparency = c.transparency;
    options.scale = c.scale;
    lmb::cli::Session session(options);
    // `picture` stays untouched as the common source; in_place starts as a copy of it and is then
    // both input and output.
    std::vector<uint8_t> apart(picture.size()), in_place = picture;
    session.render_rgba8(picture.data(), apart.data(), kWidth, kHeight, 2);
    session.render_rgba8(in_place.data(), in_place.data(), kWidth, kHeight, 2);
    // Without this check, a renderer that left the frame as it was would pass the comparison
    // below.
    EXPECT_NE(apart, picture);
    EXPECT_EQ(in_place, apart);
  }
}

TEST(NitsMeasure, TheScaleLabelsSitWhereTheStripShowsTheirLuminance) {
  // At 1080 rows the strip shows value p on row 1080 − (90 + 900 p); each label's tick is
  // inked there, in the tick columns, and nowhere between two labels.
  const uint8_t* ink = lmb::scale_nits_data8();
  // One column in the tick area stands for the whole tick; any value other than 0 counts as ink.
  auto tick_at = [&](int row) { return ink[row * lmb::SCALE_DATA_WIDTH + 70] != 0; };
  for (const double nits : {0.1, 1.0, 10.0, 100.0, 203.0, 1000.0, 4000.0}) {
    SCOPED_TRACE(nits);
    // With 1080 rows, 100 cd/m² is PQ 0.508, so 900 × 0.508 rounds to 457 and its tick is on row
    // 1080 − 90 − 457 = 533.
    const int row = lmb::SCALE_DATA_HEIGHT - 90 - int(std::lround(900.0 * pq_of(nits)));
    EXPECT_TRUE(tick_at(row));
    // The closest pair, 100 and 203 cd/m², is about 65 rows apart, so 8 rows up or down is clear
    // of the neighbouring ticks and shows that the ink is a tick and not a filled column.
    EXPECT_FALSE(tick_at(row + 8));
    EXPECT_FALSE(tick_at(row - 8));
  }
  // The nits measure must come with labels of its own rather than those of measure 0.
  EXPECT_NE(lmb::scale_labels8(lmb::kMeasureNits), lmb::scale_labels8(0));
}




// Runs whole pictures through the command: patch_values writes a file, calls `apply` and reads the
// result back, and patches rounds that to bytes. GoogleTest builds a new fixture for each test, so
// files never carry over from one to the next.
class NitsCommand : public ::testing::Test {
 protected:
  lmb_test::TempHome home;
  std::string path(const std::string& name) const { return home.path() + "/" + name; }

  // One row of `codes` (greys) as a 16-bit or float file, each a patch of 8 pixels, through
  // the command; the middle pixel of each patch back as 8 bits.
  std::vector<std::vector<uint8_t>> patches(const std::vector<float>& codes, const std::vector<std::string>& options,
                                            OIIO::TypeDesc type = OIIO::TypeDesc::UINT16) {
    std::vector<std::vector<uint8_t>> colours;
    for (const std::vector<float>& p : patch_values(codes, options, type)) {
      colours.emplace_back();
      // Rounds to the nearest byte, so the values must lie in 0..1: 0.58 × 255 = 147.9 becomes
      // 148.
      for (float v : p) colours.back().push_back(uint8_t(std::lround(v * 255.0f)));
    }
    return colours;
  }

  // The same, the middle pixels given as floats (0..1).
  std::vector<std::vector<float>> patch_values(const std::vector<float>& codes, const std::vector<std::string>& options,
                                               OIIO::TypeDesc type = OIIO::TypeDesc::UINT16) {
    constexpr int kPatch = 8;
    const int width = int(codes.size()) * kPatch;
    std::vector<float> pixels;
    // Each code fills 3 × 8 = 24 floats, three equal channels for eight pixels.
    for (float code : codes) pixels.insert(pixels.end(), 3 * kPatch, code);
    // The float case needs EXR, since PNG stores integers and could not carry NaN, infinity or
    // values outside 0..1 to the command.
    const std::string in = path(type == OIIO::TypeDesc::FLOAT ? "in.exr" : "in.png"), out = path("out.png");
    auto writer = OIIO::ImageOutput::create(in);
    // The pixels are handed over as floats whatever the file's type; OpenImageIO converts them to
    // the type in the spec.
    EXPECT_TRUE(writer && writer->open(in, OIIO::ImageSpec(width, 1, 3, type)) &&
                writer->write_image(OIIO::TypeDesc::FLOAT, pixels.data()) && writer->close());
    std::vector<std::string> args{"apply", in, out};
    args.insert(args.end(), options.begin(), options.end());
    const lmb_test::CommandResult r = lumaband(args);
    // EXPECT rather than ASSERT, here and above, because GoogleTest's fatal assertions can only be
    // used in functions that return void.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::vector<float>> colours;
    auto reader = OIIO::ImageInput::open(out);
    // An unreadable output gives an empty list. Callers must check the size before they index the
    // result.
    if (!reader) return colours;
    std::vector<float> values(std::size_t(width) * 3);
    EXPECT_TRUE(reader->read_image(0, 0, 0, 3, OIIO::TypeDesc::FLOAT, values.data()));
    for (std::size_t k = 0; k < codes.size(); ++k) {
      // Takes pixel 4 of the patch, away from the neighbouring codes: for k = 2 that is pixel 20,
      // float 60.
      const float* p = &values[3 * (k * kPatch + kPatch / 2)];
      colours.emplace_back(p, p + 3);
    }
    return colours;
  }
};

TEST_F(NitsCommand, GreysAtBandMiddlesLandInTheirBandOfTheNitsPreset) {
  const std::vector<Band> bands = bands_of("Nits");
  // Fixes the number of bands first, so a changed preset is reported as that and not as a list of
  // wrong colours.
  ASSERT_EQ(bands.size(), 12u);
  struct Case {
    const char* input;
    double (*code)(double);
    double brightest;
  };
  const Case cases[] = {{"pq", pq_of, 10000.0}, {"hlg", hlg_of, 1000.0}, {"video", video_of, 100.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    std::vector<float> codes;
    std::vector<const Band*> expected;
    for (const Band& b : bands) {
      // The middle is taken on the PQ scale, where the bands are laid out, and only then turned
      // into cd/m². The mean of the two edges in cd/m² would sit much nearer the upper one.
      const double middle = nits_of_pq(0.5 * (b.low + b.high));
      if (middle > c.brightest) continue;
      codes.push_back(float(c.code(middle)));
      // Kept in step with `codes`, so index k means the same band in both after skipped bands. The
      // pointers refer into `bands`, which must not be resized while they are in use.
      expected.push_back(&b);
    }
    const auto values = patch_values(codes, {"--input", c.input, "--preset", "Nits", "--scale", "off"});
    ASSERT_EQ(values.size(), codes.size());
    for (std::size_t k = 0; k < codes.size(); ++k) {
      SCOPED_TRACE(std::to_string(nits_of_pq(0.5 * (expected[k]->low + expected[k]->high))) + " cd/m2");
      // Video shows the band's colour; an HDR signal that colour as graphics in its own signal.
      std::vector<float> colour;
      for (const uint8_t v : expected[k]->colour) colour.push_back(float(v) / 255.0f);
      // Converts the single pixel in place to the signal of the input, since the command's output
      // for PQ and HLG isn't the preset's plain RGB.
      if (std::string(c.input) != "video") lmb_test::as_graphics(colour.data(), 1, c.input);
      for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(values[k][size_t(ch)], colour[size_t(ch)], 1.0 / 255.0) << ch;
    }
  }
}

TEST_F(NitsCommand, OnlyWhatPassesAThousandNitsIsColouredByTheOverThousandPreset) {
  const std::vector<Band> bands = bands_of("Nits over 1000");
  ASSERT_EQ(bands.size(), 3u);
  const auto colours =
      patches({float(pq_of(500.0)), float(pq_of(2000.0)), float(pq_of(6000.0))},
              {"--input", "pq", "--preset", "Nits over 1000", "--scale", "off"});
  ASSERT_EQ(colours.size(), 3u);
  for (const uint8_t c : colours[0]) EXPECT_NEAR(c, pq_of(500.0) * 255.0, 1.0);  // the picture itself
  // Bands are listed from the brightest down: 2000 cd/m² falls in the second and 6000 in the
  // first.
  EXPECT_EQ(colours[1], graphics_bytes(bands[1].colour));
  EXPECT_EQ(colours[2], graphics_bytes(bands[0].colour));
}

TEST_F(NitsCommand, DamagedFloatPicturesReadTheBottomOrTheTop) {
  const std::vector<Band> bands = bands_of("Nits");
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  // The float type sends this through EXR, so the command itself meets the NaN, the infinity and
  // the values outside 0..1.
  const auto colours = patches({nan, -1.0f, 1.5f, inf}, {"--input", "pq", "--preset", "Nits", "--scale", "off"},
                               OIIO::TypeDesc::FLOAT);
  ASSERT_EQ(colours.size(), 4u);
  EXPECT_EQ(colours[0], graphics_bytes(bands.back().colour));
  EXPECT_EQ(colours[1], graphics_bytes(bands.back().colour));
  EXPECT_EQ(colours[2], graphics_bytes(bands.front().colour));
  EXPECT_EQ(colours[3], graphics_bytes(bands.front().colour));
}

TEST_F(NitsCommand, ColoursOverAnHdrPictureAreGraphicsAtReferenceWhiteInItsSignal) {
  // White over PQ and HLG pictures is 203 cd/m², PQ 58 % and HLG 75 %, and at half
  // transparency the light of the two is mixed, not their signals.
  const std::string white = path("white.lmb");
  lmb_test::write_text(white, "{\"saturation\": 4, \"sliders\": [1, 1, 1, 1, 1, false, false, 1]}");
  struct Case {
    const char* input;
    double (*code)(double);
    // Works as opacity: 1 shows the colour alone and 0 the picture alone.
    double transparency;
    double nits;  // the light of the pixel under the colour
    double shown;  // the light the output shows
  };
  // At one half, 6000 and 203 cd/m² give 3101.5, PQ 0.875. Averaging the two signals would give
  // about 0.763, only some 1100 cd/m², far outside the tolerance. The cases at transparency 0
  // check that bright and dark pixels come through unchanged.
  const Case cases[] = {
      {"pq", pq_of, 1.0, 6000.0, 203.0},   {"hlg", hlg_of, 1.0, 1000.0, 203.0},
      {"pq", pq_of, 0.5, 6000.0, 0.5 * (6000.0 + 203.0)}, {"hlg", hlg_of, 0.5, 1000.0, 0.5 * (1000.0 + 203.0)},
      {"pq", pq_of, 0.0, 6000.0, 6000.0},  {"pq", pq_of, 0.0, 0.3, 0.3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " at " + std::to_string(c.transparency));
    const auto values = patch_values({float(c.code(c.nits))}, {"--input", c.input, "--preset", white, "--scale", "off",
                                                                "--transparency", std::to_string(c.transparency)});
    ASSERT_EQ(values.size(), 1u);
    for (const float v : values[0]) EXPECT_NEAR(v, c.code(c.shown), 2.0 / 1024.0);
  }
}

TEST_F(NitsCommand, PixelsNoColourCoversKeepTheirCodesInARawStream) {
  // Every 16-bit code in each channel, uncovered with transparency 0 and covered with the
  // lowest band's colour; the picture comes back as the host's 16 bits hold it.
  constexpr int kSide = 256;
  std::string bytes;
  std::vector<uint16_t> codes;
  for (uint32_t i = 0; i < kSide * kSide; ++i)
    for (const uint32_t v : {i, 65535u - i, (i * 7919u) & 65535u, 65535u}) {
      codes.push_back(uint16_t(v));
      // The low byte goes first; the reading loop below puts the pairs together in the same order.
      bytes += char(v & 255), bytes += char(v >> 8);
    }
  lmb_test::write_text(path("in.raw"), bytes);
  const std::string size = std::to_string(kSide) + "x" + std::to_string(kSide) + ":16";
  for (const char* transparency : {"0", "1"}) {
    SCOPED_TRACE(std::string("transparency ") + transparency);
    const lmb_test::CommandResult r =
        lumaband({"apply", "--raw", size, path("in.raw"), path("out.raw"), "--input", "pq", "--preset", "Nits",
                  "--scale", "off", "--transparency", transparency, "--threads", "2"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string out = lmb_test::read_text(path("out.raw"));
    ASSERT_EQ(out.size(), bytes.size());
    std::size_t kept = 0;
    for (std::size_t i = 0; i < codes.size(); ++i) {
      // The casts to uint8_t are needed where char is signed: a byte of 0x80 or more would
      // otherwise extend its sign over the high byte.
      const uint16_t got = uint16_t(uint8_t(out[2 * i]) | uint8_t(out[2 * i + 1]) << 8);
      // The reference makes the same trip to the host's 16 bits and back, because codes that share
      // a host value can't be told apart afterwards.
      kept += got == lmb::cli::host_to_u16(lmb::cli::u16_to_host(codes[i]));
    }
    // Covered pixels may still keep their alpha, a quarter of all codes, and a few colours may
    // match by chance. Fewer than half kept is enough to show that the colours were written.
    if (std::string(transparency) == "0") EXPECT_EQ(kept, codes.size());
    else EXPECT_LT(kept, codes.size() / 2);
  }
}

TEST_F(NitsCommand, AnExportedLutRefusesNits) {
  const lmb_test::CommandResult r = lumaband({"lut", path("nits.cube"), "--measure", "nits"});
  // The message is checked as well as the exit code, since other errors also end with 2 and the
  // user has to be pointed to the command that does work.
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("measure nits with apply"), std::string::npos) << r.err;
}

}  // namespace
