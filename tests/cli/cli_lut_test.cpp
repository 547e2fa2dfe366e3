// Our .cube files in the tools people load them into: ffmpeg's lut3d filter and
// OpenColorIO, compared with the effect's own mapping on every grid colour.
#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include "adapter/lumaband.h"
#include "common/temp_home.h"
#include "model/plugin.h"
#include "model/render.h"
#include "run_command.h"

using lmb_test::CommandResult;
using lmb_test::run_command;
using namespace OIIO;

namespace {

// With 52 points the spacing is 255 / 51 = 5, a whole number. Each grid point is then an exact
// 8-bit colour, and a lookup there needs no interpolation between table entries.
constexpr int kPoints = 52;  // 51 steps: grid point k is the 8-bit value 5k
// The cube is laid out flat as 2704 x 52 pixels: blue picks the row, and the column is green * 52
// + red.
constexpr int kWidth = kPoints * kPoints, kHeight = kPoints;

// Reads channels 0 to 2 only, so an alpha channel is dropped. A file that cannot be opened gives
// an empty vector, and the buffer size comes from the constants, not from the file's header.
std::vector<uint8_t> read_rgb(const std::string& path) {
  auto in = ImageInput::open(path);
  EXPECT_TRUE(in) << path;
  std::vector<uint8_t> px;
  if (!in) return px;
  const ImageSpec header = in->spec_dimensions(0);
  EXPECT_EQ(header.width, kWidth);
  EXPECT_EQ(header.height, kHeight);
  px.resize(static_cast<size_t>(kWidth * kHeight * 3));
  in->read_image(0, 0, 0, 3, TypeDesc::UINT8, px.data());
  return px;
}

enum class Entry { Opaque, Transparent, Partial };

// Which kind of table entry each grid colour lands on, found by the model's own pixel
// callback over a table whose colours encode the entries' alpha.
std::vector<Entry> entry_kinds(int preset, const std::vector<uint8_t>& rgb) {
  lmb::Plugin model(LMB_RANGE_SLOTS);
  model.switch_preset(static_cast<unsigned char>(preset));
  for (int k = 0; k < lmb::Plugin::TABLE_SIZE; ++k) {
    // The low byte of a table entry is its alpha.
    const uint32_t a = model.table[k] & 255u;
    // The replacements are all opaque, so the kind shows in the output colour: white for full
    // alpha, black for none, mid grey for anything between.
    model.table[k] = a == 255 ? 0xFFFFFFFFu : a == 0 ? 0x000000FFu : 0x808080FFu;
  }
  model.transparency = 1.0f;
  // The scale strip would cover some pixels and hide which entry they use, so it is switched off.
  model.scale = 0;
  model.update_overlay();
  RenderContext ctx{kWidth, kHeight, &model};
  std::vector<Entry> kinds;
  for (size_t i = 0; i < rgb.size(); i += 3) {
    PF_Pixel in{255, rgb[i], rgb[i + 1], rgb[i + 2]}, out{};
    // i counts bytes, three to a pixel. For i = 8115 the pixel is 2705, which is x = 1, y = 1.
    Render8(&ctx, static_cast<A_long>(i / 3 % kWidth), static_cast<A_long>(i / 3 / kWidth), &in, &out);
    kinds.push_back(out.red > 250 ? Entry::Opaque : out.red < 5 ? Entry::Transparent : Entry::Partial);
  }
  return kinds;
}

}  // namespace

TEST(CubeInOtherTools, MatchesTheEffectOnEveryGridColour) {
  lmb_test::TempHome home;
  const std::string dir = home.path() + "/";
  std::vector<uint8_t> grid(static_cast<size_t>(kWidth * kHeight * 3));
  for (int b = 0; b < kPoints; ++b)
    for (int g = 0; g < kPoints; ++g)
      for (int r = 0; r < kPoints; ++r) {
        uint8_t* p = &grid[static_cast<size_t>(((b * kPoints + g) * kPoints + r) * 3)];
        p[0] = static_cast<uint8_t>(5 * r), p[1] = static_cast<uint8_t>(5 * g), p[2] = static_cast<uint8_t>(5 * b);
      }
  {
    auto out = ImageOutput::create(dir + "grid.png");
    ASSERT_TRUE(out->open(dir + "grid.png", ImageSpec(kWidth, kHeight, 3, TypeDesc::UINT8)));
    ASSERT_TRUE(out->write_image(TypeDesc::UINT8, grid.data()));
    ASSERT_TRUE(out->close());
  }

  // R3D, ARRI, and two presets with transparent ranges.
  for (const int preset : {0, 5, 12, 13}) {
    SCOPED_TRACE("preset " + std::to_string(preset));
    const std::string p = std::to_string(preset);
    // The cube size must equal kPoints, or the image's colours would fall between the cube's own
    // points.
    CommandResult r = run_command({LUMABAND_EXE, "lut", dir + "grid.cube", "--size", "52", "--preset", p});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Full overlay strength and no scale leave only the colour mapping, which is all that a .cube
    // file can hold.
    r = run_command({LUMABAND_EXE, "apply", dir + "grid.png", dir + "effect.png", "--preset", p, "--transparency", "1",
                     "--scale", "off"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    r = run_command({"/usr/bin/ffmpeg", "-v", "error", "-y", "-i", dir + "grid.png", "-vf",
                     "lut3d=file=" + dir + "grid.cube:interp=nearest", "-pix_fmt", "rgb24", dir + "ffmpeg.png"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    r = run_command({"/usr/bin/ocioconvert", "--lut", dir + "grid.cube", dir + "grid.png", dir + "ocio.png"});
    ASSERT_EQ(r.exit_code, 0) << r.err;

    const auto effect = read_rgb(dir + "effect.png");
    const auto ffmpeg = read_rgb(dir + "ffmpeg.png");
    const auto ocio = read_rgb(dir + "ocio.png");
    const auto kinds = entry_kinds(preset, grid);
    ASSERT_EQ(effect.size(), grid.size());
    int compared = 0, transparent = 0, ocio_mismatch = 0, ffmpeg_mismatch = 0;
    for (size_t i = 0; i < grid.size(); ++i) {
      const Entry kind = kinds[i / 3];
      if (kind == Entry::Partial) continue;  // a .cube holds the full colour there
      ++compared;
      if (kind == Entry::Transparent) ++transparent;
      // OpenColorIO has to match exactly. The counter rises only on a mismatch, and just the first
      // five are reported, each of which already fails the test.
      if (ocio[i] != effect[i] && ocio_mismatch++ < 5)
        ADD_FAILURE() << "OpenColorIO differs at pixel " << i / 3 << " channel " << i % 3 << ": " << int(ocio[i])
                      << " vs " << int(effect[i]);
      // ffmpeg may be one 8-bit step off, so 100 against 101 passes and 100 against 102 does not.
      if (std::abs(int(ffmpeg[i]) - int(effect[i])) > 1 && ffmpeg_mismatch++ < 5)
        ADD_FAILURE() << "ffmpeg differs at pixel " << i / 3 << " channel " << i % 3 << ": " << int(ffmpeg[i])
                      << " vs " << int(effect[i]);
    }
    // Partial entries are skipped, so this guards against a run that compares next to nothing and
    // passes for that reason.
    EXPECT_GT(compared, static_cast<int>(grid.size()) / 2);
    if (preset >= 12) {
      EXPECT_GT(transparent, 0);
    }
  }
}
