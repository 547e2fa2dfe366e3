// `lumaband ocio`: the written views, as oiiotool and the colour library show them, against
// `lumaband apply` of the same picture; the config checked by ociocheck; bad input refused whole.
#include <OpenColorIO/OpenColorIO.h>
#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <random>

#include <boost/filesystem.hpp>

#include "common/temp_home.h"
#include "run_command.h"

namespace fs = boost::filesystem;
namespace OCIO = OCIO_NAMESPACE;
using lmb_test::CommandResult;
using lmb_test::run_command;

namespace {

// Belongs to an installed package rather than to the tests, so the case that uses it is skipped
// where the file is absent.
constexpr const char* kBlenderConfig = "/usr/share/blender/datafiles/colormanagement/config.ocio";

CommandResult lumaband(std::vector<std::string> args) {
  // The command's path has to be the first argument, as run_command gets the program and its
  // arguments in one list.
  args.insert(args.begin(), LUMABAND_EXE);
  return run_command(args);
}

void write_exr(const std::string& path, const std::vector<float>& rgb, int width) {
  // The height follows from the data, so rgb must hold whole rows: 9216 colours at width 96 make
  // 96 rows, and 289 at width 289 make one. An incomplete last row would be dropped by the
  // division.
  const int height = int(rgb.size() / 3) / width;
  auto out = OIIO::ImageOutput::create(path);
  // A failed ASSERT leaves only this helper, and the calling test goes on. The missing picture
  // then makes the command that reads it fail.
  ASSERT_TRUE(out);
  ASSERT_TRUE(out->open(path, OIIO::ImageSpec(width, height, 3, OIIO::TypeDesc::FLOAT)));
  ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, rgb.data()));
  out->close();
}

std::vector<float> read_rgb(const std::string& path) {
  auto in = OIIO::ImageInput::create(path);
  OIIO::ImageSpec header;
  EXPECT_TRUE(in && in->open(path, header)) << path;
  // EXPECT doesn't end the function, so a null reader has to be caught here before it is used.
  if (!in) return {};
  // Room for three channels only, whatever the file has; read_image below is told to stop before
  // channel 3, so an alpha channel is left out.
  std::vector<float> rgb(std::size_t(header.width) * std::size_t(header.height) * 3);
  EXPECT_TRUE(in->read_image(0, 0, 0, 3, OIIO::TypeDesc::FLOAT, rgb.data()));
  return rgb;
}

// Scene-linear colours a render holds: greys, colours up to 4 and saturated primaries up to 8.
std::vector<float> scene_colours(int count) {
  // Seeded on each call, so the same count always gives the same colours and a failing pixel can
  // be found again.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::vector<float> rgb;
  for (int i = 0; i < count; ++i) {
    // All three numbers are drawn for each colour, even for greys that use one, and in separate
    // declarators, which fixes their order. In an argument list the order of the draws would be up
    // to the compiler.
    const float r = unit(random), g = unit(random), b = unit(random);
    switch (i % 4) {
      case 0: rgb.insert(rgb.end(), {r, g, b}); break;
      case 1: rgb.insert(rgb.end(), {4 * r, 4 * g, 4 * b}); break;
      case 2: rgb.insert(rgb.end(), {r, r, r}); break;
      default: {
        float c[3] = {0.02f * g, 0.02f * b, 0.02f * r};
        // i / 4 counts the rounds of four, so the strong channel takes turns: i = 3 is red, 7
        // green, 11 blue and 15 red again. The other two stay at or below 0.02, which keeps the
        // colour close to the edge of the gamut.
        c[i / 4 % 3] = 8 * r;
        rgb.insert(rgb.end(), c, c + 3);
      }
    }
  }
  return rgb;
}

// Grey 0.18 × 2^k for k from −9 to 9 in sixteenths of a stop: the stops measure's table edges.
std::vector<float> stop_ramp() {
  std::vector<float> rgb;
  // Gives 2 × 144 + 1 = 289 greys. The stops measure spans 8 stops to each side of 0.18, so a
  // sixteenth of a stop is four table entries, and the ninth stop at either end tests what lies
  // beyond the table.
  for (int k = -9 * 16; k <= 9 * 16; ++k) {
    const float y = 0.18f * std::exp2(float(k) / 16.0f);
    rgb.insert(rgb.end(), {y, y, y});
  }
  return rgb;
}

// Asks the command for its table instead of working it out here, so the colours compared are those
// it really uses for these options.
std::vector<uint32_t> table_of(const std::vector<std::string>& options) {
  std::vector<std::string> args{"table"};
  args.insert(args.end(), options.begin(), options.end());
  const CommandResult r = lumaband(args);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::vector<uint32_t> table;
  std::istringstream lines(r.out);
  // Each line is one entry in hexadecimal, hence base 16.
  for (std::string line; std::getline(lines, line);) table.push_back(uint32_t(std::stoul(line, nullptr, 16)));
  EXPECT_EQ(table.size(), 1024u);
  return table;
}

// Red is the top byte, then green, then blue; the lowest byte isn't a colour channel. For
// 0xFF8000FF, channel 1 shifts by 16 and gives 128 / 255 = 0.502.
float channel(uint32_t entry, int c) { return float((entry >> (24 - 8 * c)) & 255u) / 255.0f; }

// How closely the view's colours follow the command's: the share of pixels with the same colour,
// and with a colour among the table entries beside the one the command's colour is.
struct Agreement {
  // Both are pixel counts while agreement() runs, and become shares of 0..1 at its end.
  double exact = 0, within_step = 0;
};

// Compares pixel by pixel, so both pictures need the same size, which the caller checks. Empty
// pictures would give 0 / 0, a NaN that fails the caller's lower limits.
Agreement agreement(const std::vector<float>& view, const std::vector<float>& command,
                    const std::vector<uint32_t>& table) {
  constexpr float kTolerance = 0.6f / 255.0f;  // the command's 16-bit float output of a byte
  Agreement a;
  const std::size_t pixels = command.size() / 3;
  for (std::size_t p = 0; p < pixels; ++p) {
    const float* v = &view[3 * p];
    const float* c = &command[3 * p];
    bool same = true, near = false;
    for (int ch = 0; ch < 3; ++ch) same = same && std::fabs(v[ch] - c[ch]) <= kTolerance;
    // A flat band gives many entries the same colour, and the command's output doesn't tell which
    // one it came from. Each match is tried until one has neighbours that explain the view's
    // colour.
    for (int k = 0; k < int(table.size()) && !near; ++k) {
      bool is_k = true;
      for (int ch = 0; ch < 3; ++ch) is_k = is_k && std::fabs(channel(table[k], ch) - c[ch]) <= kTolerance;
      if (!is_k) continue;
      near = true;
      for (int ch = 0; ch < 3; ++ch) {
        float lo = 1, hi = 0;
        // Takes the range over the entry and its neighbours, cut off at the ends of the table. If
        // a channel is 100, 100 and 110 in the three entries, a view showing 105 passes, as a
        // blend between two steps would.
        for (int j = std::max(k - 1, 0); j <= std::min(k + 1, int(table.size()) - 1); ++j)
          lo = std::min(lo, channel(table[j], ch)), hi = std::max(hi, channel(table[j], ch));
        near = near && v[ch] >= lo - kTolerance && v[ch] <= hi + kTolerance;
      }
    }
    a.exact += same;
    // An exact match counts even if no table entry was found for it, so within_step can't be
    // smaller than exact.
    a.within_step += same || near;
  }
  a.exact /= double(pixels);
  a.within_step /= double(pixels);
  return a;
}

// Each test chooses its config: the user's $OCIO is put aside while it runs.
class OcioViews : public ::testing::Test {
 protected:
  void SetUp() override {
    // The value is copied before the variable is removed, because the pointer from getenv need not
    // stay valid after that.
    if (const char* ocio = std::getenv("OCIO")) m_ocio = ocio;
    // Programs started by the test inherit its environment, so this also keeps the user's config
    // away from the command and oiiotool.
    unsetenv("OCIO");
  }
  void TearDown() override {
    // The optional tells a variable that was unset from one that was set but empty; only the
    // latter is put back.
    if (m_ocio) setenv("OCIO", m_ocio->c_str(), 1);
  }
  lmb_test::TempHome home;
  std::string dir(const std::string& name) const { return (fs::path(home.path()) / name).string(); }

 private:
  std::optional<std::string> m_ocio;
};

}  // namespace

TEST_F(OcioViews, OiiotoolShowsWhatApplyMapsWithinOneTableStep) {
  struct Case {
    const char* what;
    std::string base;        // empty: the command's own config
    std::string view;        // the base view of the luminosity views
    std::string colorspace;  // the picture's
    std::vector<std::string> effect;  // preset and settings, for ocio, apply and table alike
    bool stops;
  };
  // The cases cover each kind of transition, the stops measure and a foreign base config, so both
  // the sharp edges and the long ramps of a table are compared.
  const Case cases[] = {
      {"ARRI as drawn (sharp)", "", "", "Linear Rec.709", {"--preset", "ARRI"}, false},
      {"R3D smooth", "", "", "Linear Rec.709", {"--preset", "R3D", "--transitions", "smooth"}, false},
      {"Flanders gradient", "", "", "Linear Rec.709", {"--preset", "Flanders", "--transitions", "gradient"}, false},
      {"ARRI in stops", "", "", "Linear Rec.709", {"--preset", "ARRI", "--measure", "stops"}, true},
      {"ARRI through Blender's Filmic", kBlenderConfig, "Filmic", "Linear", {"--preset", "ARRI"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Only this case is passed over where the config isn't installed; the others still run.
    if (!c.base.empty() && !fs::exists(c.base)) {
      std::cout << "[  SKIPPED ] " << c.what << ": no " << c.base << " (Debian's blender-data)\n";
      continue;
    }
    const std::string out = dir("views");
    // The cases share one folder, and the command refuses to write over an earlier config without
    // --force.
    fs::remove_all(out);
    std::vector<std::string> args{"ocio", out};
    if (!c.base.empty()) args.insert(args.end(), {"--config", c.base});
    if (!c.view.empty()) args.insert(args.end(), {"--view", c.view});
    args.insert(args.end(), c.effect.begin(), c.effect.end());
    const CommandResult made = lumaband(args);
    ASSERT_EQ(made.exit_code, 0) << made.err;
    const std::string config = out + "/config.ocio";
    // An independent program judges the config. Its exit code and its verdict in the text are both
    // checked.
    const CommandResult check = run_command({"/usr/bin/ociocheck", "--iconfig", config});
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
    EXPECT_NE(check.out.find("passed"), std::string::npos) << check.out;

    const std::string picture = dir("picture.exr");
    // The ramp has 289 greys, so its width must be 289 to make one row; the colours make a square
    // of 96 × 96.
    write_exr(picture, c.stops ? stop_ramp() : scene_colours(96 * 96), c.stops ? 289 : 96);
    // Relies on each effect list starting with "--preset" and the name, as the view is named after
    // the preset.
    const std::string preset = c.effect[1];
    // Here --iscolorspace only declares what the pixels are; the conversion comes from the display
    // and view. The float output avoids a second rounding to bytes.
    const CommandResult shown =
        run_command({"/usr/bin/oiiotool", "--colorconfig", config, picture, "--iscolorspace", c.colorspace,
                     "--ociodisplay", "sRGB", "Lumaband " + preset, "-d", "float", "-o", dir("view.exr")});
    ASSERT_EQ(shown.exit_code, 0) << shown.err;

    // Without the scale and with the colour covering fully, the output holds nothing but the
    // effect's colours, as the view does.
    std::vector<std::string> apply{"apply", picture, dir("apply.exr"), "--scale", "off", "--transparency", "1"};
    // The stops measure reads scene light directly. The other measures read the picture as
    // displayed, so `apply` has to go through the same base view that the written view is built
    // on.
    if (c.stops) apply.insert(apply.end(), {"--input", "linear"});
    else
      apply.insert(apply.end(), {"--ocio", c.base.empty() ? config : c.base, "--colorspace", c.colorspace, "--view",
                                 "sRGB/" + (c.view.empty() ? std::string("Standard") : c.view)});
    apply.insert(apply.end(), c.effect.begin(), c.effect.end());
    const CommandResult mapped = lumaband(apply);
    ASSERT_EQ(mapped.exit_code, 0) << mapped.err;

    const std::vector<float> view = read_rgb(dir("view.exr")), command = read_rgb(dir("apply.exr"));
    // Must stay fatal: agreement() indexes `view` by the size of `command`.
    ASSERT_EQ(view.size(), command.size());
    const Agreement a = agreement(view, command, table_of(c.effect));
    std::cout << "  " << c.what << ": " << 100 * a.exact << " % exact, " << 100 * a.within_step
              << " % within one table step\n";
    // Of 9216 pixels at most 46 may lie outside the neighbouring steps, and of the ramp's 289 only
    // one.
    EXPECT_GE(a.within_step, 0.995);
    // A looser limit than the one above, because a LUT that interpolates can blend two steps where
    // the command picks one.
    EXPECT_GE(a.exact, 0.9);
  }
}

// The library's own processor of the written file, as an application builds it.
TEST_F(OcioViews, TheLibrarysProcessorGivesOiiotoolsColours) {
  const std::string out = dir("views");
  // A comma in a name is a view's name like another where the config lists no active views.
  const CommandResult made = lumaband({"ocio", out, "--preset", "Atomos", "--preset", "SmallHD (50x, 70x)"});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  std::vector<float> rgb = scene_colours(64 * 64);
  const std::string picture = dir("picture.exr");
  // Has to be written before the processor runs, since that overwrites rgb with the displayed
  // colours.
  write_exr(picture, rgb, 64);
  const CommandResult shown = run_command({"/usr/bin/oiiotool", "--colorconfig", out + "/config.ocio", picture,
                                           "--iscolorspace", "Linear Rec.709", "--ociodisplay", "Rec.1886 Rec.709",
                                           "Lumaband Atomos", "-d", "float", "-o", dir("view.exr")});
  ASSERT_EQ(shown.exit_code, 0) << shown.err;
  auto config = OCIO::Config::CreateFromFile((out + "/config.ocio").c_str());
  auto cpu = config->getProcessor("Linear Rec.709", "Rec.1886 Rec.709", "Lumaband Atomos", OCIO::TRANSFORM_DIR_FORWARD)
                 ->getDefaultCPUProcessor();
  OCIO::PackedImageDesc image(rgb.data(), 64 * 64, 1, 3);
  cpu->apply(image);
  const std::vector<float> file = read_rgb(dir("view.exr"));
  ASSERT_EQ(file.size(), rgb.size());
  // Both sides run the same library on the same file, so only float rounding may separate them.
  for (std::size_t i = 0; i < rgb.size(); ++i) ASSERT_NEAR(rgb[i], file[i], 1e-6) << "value " << i;
  // Building the processor is the whole test for this view: it proves that the name with the comma
  // is found.
  EXPECT_NO_THROW(config->getProcessor("Linear Rec.709", "sRGB", "Lumaband SmallHD (50x, 70x)",
                                       OCIO::TRANSFORM_DIR_FORWARD));
}

// Across every band edge of a sharp preset the view's colour is the band's below the edge and
// the band's above it; only measures within one half float below the edge may blend the two.
// A LUT of the 1024 table steps blends a whole step, one that rounds to the nearest entry
// moves the edge by half a step.
TEST_F(OcioViews, BandEdgesBlendOnlyWithinOneHalfFloatBelowTheEdge) {
  const std::string out = dir("views");
  const CommandResult made = lumaband({"ocio", out, "--preset", "ARRI", "--measure", "stops"});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  // Uses the same options as the config, so its entries are the colours the view should show on
  // each side of an edge.
  const std::vector<uint32_t> table = table_of({"--preset", "ARRI", "--measure", "stops"});
  auto config = OCIO::Config::CreateFromFile((out + "/config.ocio").c_str());
  auto cpu = config->getProcessor("Linear Rec.709", "sRGB", "Lumaband ARRI", OCIO::TRANSFORM_DIR_FORWARD)
                 ->getDefaultCPUProcessor();
  constexpr int kSamples = 512;  // per table step
  int edges = 0;
  // The index is clamped so that k − 2 and k + 1 stay inside the table near its ends. Shifting out
  // the low byte leaves only red, green and blue to compare.
  const auto rgb_of = [&](int k) { return table[std::size_t(std::clamp(k, 0, 1023))] >> 8; };
  // Entry k is an edge when k − 2 and k − 1 agree, k and k + 1 agree, and the two pairs differ.
  for (int k = 1; k < 1024; ++k) {
    // An edge between two flat bands; a grey ramp changes at every entry.
    if (rgb_of(k) == rgb_of(k - 1) || rgb_of(k - 2) != rgb_of(k - 1) || rgb_of(k + 1) != rgb_of(k)) continue;
    SCOPED_TRACE("edge at entry " + std::to_string(k));
    ++edges;
    const double edge = k / 1024.0;
    // Half floats have 10 fraction bits, so values from 2^e up to 2^(e+1) are 2^(e−10) apart. For
    // an edge at 0.6, e is −1 and the spacing 2^−11, half a table step.
    double spacing = std::exp2(std::floor(std::log2(edge)) - 10);  // of half floats just below the edge
    // Just below a power of two the finer spacing of the lower range applies: at 0.5 it is 2^−12
    // and not 2^−11.
    if (edge == std::exp2(std::floor(std::log2(edge)))) spacing /= 2;
    const double blend_steps = spacing * 1024;
    std::vector<float> rgb;
    std::vector<double> offsets;  // in table steps from the edge
    for (int i = -kSamples; i < kSamples; ++i) {
      // The half offset puts samples on both sides of the edge but never on it, where rounding
      // alone would decide the band.
      const double t = (i + 0.5) / kSamples;
      // Inverts the stops measure, which is (log2(y / 0.18) + 8) / 16. A measure of 0.5 gives back
      // 0.18.
      const float y = float(0.18 * std::exp2(16 * (edge + t / 1024) - 8));
      rgb.insert(rgb.end(), {y, y, y});
      offsets.push_back(t);
    }
    OCIO::PackedImageDesc image(rgb.data(), long(offsets.size()), 1, 3);
    cpu->apply(image);
    int blended = 0;
    for (std::size_t i = 0; i < offsets.size(); ++i) {
      const uint32_t want = table[offsets[i] < 0 ? k - 1 : k];
      bool exact = true;
      for (int c = 0; c < 3; ++c) exact = exact && std::fabs(rgb[3 * i + c] - channel(want, c)) < 1e-6f;
      if (exact) continue;
      ++blended;
      // The measure's own rounding moves it by far less than a table step's hundredth.
      EXPECT_TRUE(offsets[i] > -blend_steps - 0.01 && offsets[i] < 0.01)
          << "offset " << offsets[i] << " steps: " << rgb[3 * i] << " " << rgb[3 * i + 1] << " " << rgb[3 * i + 2];
    }
    // The window above allows 0.01 step of rounding on each side, about 5 samples each, and 12
    // leaves room for both. With a blend of half a step the limit is 256 + 12 = 268 of the 1024
    // samples.
    EXPECT_LE(blended, int(blend_steps * kSamples) + 12);
  }
  // Keeps the test from passing because the loop found no edges to check.
  EXPECT_GE(edges, 8);
}

TEST_F(OcioViews, BadInputIsOneLineAndWritesNothing) {
  const std::string not_config = dir("not-a-config.ocio");
  lmb_test::write_text(not_config, "this is no config\n");
  const std::string no_displays = dir("no-displays.ocio");
  lmb_test::write_text(no_displays, "ocio_profile_version: 2\nroles: {default: raw}\ncolorspaces:\n"
                                    "  - !<ColorSpace> {name: raw, isdata: true}\n");
  // The config itself is well formed, but its only view needs a LUT file that doesn't exist, so
  // the error must come up before anything is written.
  const std::string missing_lut = dir("missing-lut.ocio");
  lmb_test::write_text(missing_lut, "ocio_profile_version: 2\nsearch_path: luts\nroles: {default: lin}\n"
                                    "displays:\n  sRGB:\n    - !<View> {name: Film, colorspace: film}\n"
                                    "colorspaces:\n  - !<ColorSpace> {name: lin}\n"
                                    "  - !<ColorSpace> {name: film, from_scene_reference: !<FileTransform> "
                                    "{src: film.spi1d}}\n");
  // This config names its active views in a list. That is what makes the comma matter, as the same
  // kind of name is accepted where no such list exists.
  const std::string listed = dir("listed.ocio");
  lmb_test::write_text(listed, "ocio_profile_version: 2\nroles: {default: lin}\n"
                               "displays:\n  sRGB:\n    - !<View> {name: Raw, colorspace: lin}\n"
                               "active_views: [Raw]\ncolorspaces:\n  - !<ColorSpace> {name: lin}\n");
  // The preset gets its name from the file, so awkward file names are the way to awkward view
  // names.
  const std::string comma = dir("a,b.lmb"), line_break = dir("a\nb.lmb");
  for (const std::string& preset : {comma, line_break})
    ASSERT_EQ(lumaband({"preset", "export", preset, "--preset", "ARRI"}).exit_code, 0);
  // A folder with someone's own file in it, which must survive with and without --force.
  const std::string busy = dir("busy");
  fs::create_directories(busy);
  lmb_test::write_text(busy + "/notes.txt", "mine\n");

  struct Case {
    const char* what;
    std::vector<std::string> args;  // after "ocio OUTDIR"
    std::string outdir;
    // A piece of the message that names the cause, so that a case can't pass by failing for
    // another reason.
    const char* says;
  };
  const std::string out = dir("out");
  // The last case differs only in capitals, which still counts as the same preset given twice.
  const Case cases[] = {
      {"not a config", {"--config", not_config}, out, "not an OpenColorIO config"},
      {"no config file", {"--config", dir("absent.ocio")}, out, "not found"},
      {"no displays", {"--config", no_displays}, out, "has no displays"},
      {"a LUT file missing", {"--config", missing_lut}, out, "film.spi1d"},
      {"a base view it lacks", {"--view", "Filmic"}, out, "no display has a view Filmic"},
      {"other files in OUTDIR", {}, busy, "holds other files"},
      {"--force on a folder that is no config", {"--force"}, busy, "not replaced even with --force"},
      {"a line break in the name", {"--preset", line_break}, out, "a control character"},
      {"a comma in a listed view's name", {"--config", listed, "--preset", comma}, out, "at its comma"},
      {"a saturation measure", {"--measure", "saturation-1"}, out, "saturation measures"},
      {"transparency below 1", {"--transparency", "0.5"}, out, "transparency below 1"},
      {"uncoloured ranges", {"--preset", "VideoDevices PIX-E4"}, out, "uncoloured"},
      {"a preset given twice", {"--preset", "ARRI", "--preset", "arri"}, out, "given twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both listings are taken before the run. The one of the parent folder reveals temporary
    // folders left next to the target, the other one changes inside it.
    const std::vector<std::string> before = lmb_test::list_dir(home.path());
    const std::vector<std::string> inside = lmb_test::list_dir(c.outdir);
    std::vector<std::string> args{"ocio", c.outdir};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CommandResult r = lumaband(args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(r.out.empty()) << r.out;
    // Searching backwards from position 0 can only match at the start, so this tests the prefix.
    EXPECT_EQ(r.err.rfind("lumaband: ", 0), 0u) << r.err;
    // Exactly one line, even for the preset whose name contains a line break.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(lmb_test::list_dir(home.path()), before) << "a folder was left beside OUTDIR";
    // Also keeps the cases independent: most of them name this same folder, and one left behind
    // would change what the next case meets.
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(lmb_test::list_dir(c.outdir), inside);
  }
}

// Without --config the base is the config of $OCIO, as every OpenColorIO application reads it.
// Without a config the command writes one of its own; its Standard views are the displays'
// published encodings (IEC 61966-2-1's sRGB curve, BT.1886's 2.4 power with black at 0) of
// Rec. 709 light, written out here, greys and primaries alike.
TEST_F(OcioViews, ItsOwnConfigShowsTheDisplaysPublishedEncodings) {
  const std::string out = dir("views");
  const CommandResult made = lumaband({"ocio", out, "--preset", "ARRI"});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  auto config = OCIO::Config::CreateFromFile((out + "/config.ocio").c_str());
  // The curve has two parts: 0.002 is below the limit and gives 12.92 × 0.002 = 0.0258, while 0.18
  // takes the power and gives about 0.461.
  const auto srgb = [](double v) { return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055; };
  const auto bt1886 = [](double v) { return std::pow(v, 1.0 / 2.4); };
  const struct Display {
    const char* name;
    // A plain function pointer. The unary plus in the initialisers turns each lambda without
    // captures into one.
    double (*encode)(double);
  } displays[] = {{"sRGB", +srgb}, {"Rec.1886 Rec.709", +bt1886}};
  // A grey, a colour with one channel on the straight part of the sRGB curve, and two pure
  // primaries, where a wrong matrix would leak into the channels that must stay 0.
  const float light[][3] = {{0.18f, 0.18f, 0.18f}, {0.002f, 0.5f, 1.0f}, {1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.7f}};
  for (const Display& d : displays) {
    SCOPED_TRACE(d.name);
    auto cpu = config->getProcessor("Linear Rec.709", d.name, "Standard", OCIO::TRANSFORM_DIR_FORWARD)
                   ->getDefaultCPUProcessor();
    for (const auto& l : light) {
      // applyRGB overwrites its argument, so each display gets a fresh copy of the light.
      float rgb[3] = {l[0], l[1], l[2]};
      cpu->applyRGB(rgb);
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(rgb[c], d.encode(l[c]), 2e-5) << l[0] << " " << l[1] << " " << l[2];
    }
  }
}

TEST_F(OcioViews, TheConfigOfOcioIsTheBase) {
  // Its only display is one the command's own config doesn't have, so the result shows which base
  // was used.
  const std::string base = dir("studio.ocio");
  lmb_test::write_text(base, "ocio_profile_version: 2\nroles: {default: lin, scene_linear: lin}\n"
                             "displays:\n  Projector:\n    - !<View> {name: Film, colorspace: lin}\n"
                             "colorspaces:\n  - !<ColorSpace> {name: lin}\n");
  // Set after SetUp has cleared the variable; the command inherits it from the test's environment.
  setenv("OCIO", base.c_str(), 1);
  const CommandResult made = lumaband({"ocio", dir("views"), "--preset", "ARRI"});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  auto config = OCIO::Config::CreateFromFile(dir("views/config.ocio").c_str());
  EXPECT_EQ(config->getNumDisplays(), 1);
  EXPECT_NO_THROW(config->getProcessor("lin", "Projector", "Lumaband ARRI", OCIO::TRANSFORM_DIR_FORWARD));
}

TEST_F(OcioViews, ForceReplacesAnEarlierConfigWhole) {
  const std::string out = dir("views");
  ASSERT_EQ(lumaband({"ocio", out, "--preset", "ARRI"}).exit_code, 0);
  // Without --force the second run must fail and leave the first config as it was, which the
  // listing below confirms.
  const CommandResult again = lumaband({"ocio", out, "--preset", "Zacuto"});
  EXPECT_EQ(again.exit_code, 2);
  EXPECT_EQ(lmb_test::list_dir(out + "/lumaband"), std::vector<std::string>{"arri.clf"});
  const CommandResult forced = lumaband({"ocio", out, "--preset", "Zacuto", "--force"});
  ASSERT_EQ(forced.exit_code, 0) << forced.err;
  // The first preset's file has to be gone: the folder is replaced, not merged with what it held.
  EXPECT_EQ(lmb_test::list_dir(out + "/lumaband"), std::vector<std::string>{"zacuto.clf"});
  // The replacement must not leave its working folder behind in the parent directory.
  for (const std::string& name : lmb_test::list_dir(home.path()))
    EXPECT_EQ(name.find(".lumaband-"), std::string::npos) << name << " left beside OUTDIR";
  // The config's own folder is its input, never its output.
  const CommandResult onto_input = lumaband({"ocio", out, "--config", out + "/config.ocio", "--force"});
  EXPECT_EQ(onto_input.exit_code, 2);
  EXPECT_NE(onto_input.err.find("an input is never an output"), std::string::npos) << onto_input.err;
}
