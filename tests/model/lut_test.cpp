/*
 * Exports a model's colour table as .cube text with decimal levels and as .vlt text with integer
 * levels, then checks chosen lines of the result. A test builds a 15-slot model, loads a preset or
 * writes the table directly, saves into a temporary folder, and reads the file back through
 * read_text and lines_of. A sample is found at the header length plus r + g*n + b*n*n, because red
 * runs fastest. The table, the sample grid and the saturation key together decide what a line
 * holds.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "common/temp_home.h"
#include "model/plugin.h"

using lmb::Plugin;
using lmb_test::read_text;

namespace {

// A newline ends a line and does not open another, so "a\n\nb\n" gives "a", "" and "b". That keeps
// the line counts below equal to header plus samples.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    // Text that lacks a final newline still yields its last piece.
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

struct LutFiles : ::testing::Test {
  lmb_test::TempHome home;
  std::string path(const std::string& name) const { return home.path() + "/" + name; }
};

// Counts the empty, title, empty, size and empty lines, so this index is the sample (0, 0, 0).
constexpr int CUBE_HEADER = 5;
constexpr int VLT_HEADER = 4;

}  // namespace

TEST_F(LutFiles, CubeOfPresetZero) {
  Plugin m(15);
  m.switch_preset(0);
  ASSERT_TRUE(m.save_lut(path("r3d.cube"), 64));
  const std::string text = read_text(path("r3d.cube"));
  // lines_of returns the same lines with or without the last newline, so it has to be checked on
  // the raw text.
  ASSERT_EQ(text.back(), '\n');
  const auto lines = lines_of(text);
  ASSERT_EQ(lines.size(), std::size_t(CUBE_HEADER + 64 * 64 * 64));
  EXPECT_EQ(lines[0], "");
  // Searching backwards from position 0 can match only there, which makes this a starts-with test.
  EXPECT_EQ(lines[1].rfind("TITLE \"Lumaband Generated LUT (", 0), 0u) << lines[1];
  EXPECT_EQ(lines[1].substr(lines[1].size() - 2), ")\"");
  // Being longer than the title with empty parentheses shows that something stands between them;
  // what it is stays open.
  EXPECT_GT(lines[1].size(), std::string("TITLE \"Lumaband Generated LUT ()\"").size());
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[3], "LUT_3D_SIZE 64");
  EXPECT_EQ(lines[4], "");
  EXPECT_EQ(lines[CUBE_HEADER], "0.2863 0.0588 0.2863");
  // White reads the top entry: 0.99, 0.06 and 0.05 become bytes 252, 15 and 12, and 252/255 =
  // 0.9882.
  EXPECT_EQ(lines.back(), "0.9882 0.0588 0.0471");
  // Red runs fastest: the second line is the sample (1/63, 0, 0), still entry 0.
  EXPECT_EQ(lines[CUBE_HEADER + 1], "0.2863 0.0588 0.2863");
}

TEST_F(LutFiles, VltOfPresetZero) {
  Plugin m(15);
  m.switch_preset(0);
  ASSERT_TRUE(m.save_lut_vlt(path("r3d.vlt"), 17));
  const auto lines = lines_of(read_text(path("r3d.vlt")));
  ASSERT_EQ(lines.size(), std::size_t(VLT_HEADER + 4913));
  EXPECT_EQ(lines[0], "# panasonic vlt file version 1.0");
  EXPECT_EQ(lines[1], "# source vlt file \"\"");
  EXPECT_EQ(lines[2], "LUT_3D_SIZE 17");
  EXPECT_EQ(lines[3], "");
  // Byte 73 gives 73 / 15 = 4 in whole numbers, then 4 * 256 - 1 = 1023; byte 15 gives 1 and so
  // 255.
  EXPECT_EQ(lines[VLT_HEADER], "1023 255 1023");
  EXPECT_EQ(lines.back(), "4095 4095 255");
}

TEST_F(LutFiles, TransparentEntriesExportTheSampleItself) {
  Plugin m(15);
  m.switch_preset(10);  // the middle ranges have alpha 0
  ASSERT_TRUE(m.save_lut(path("pix.cube"), 64));
  ASSERT_TRUE(m.save_lut_vlt(path("pix.vlt"), 17));
  const auto cube = lines_of(read_text(path("pix.cube")));
  const auto vlt = lines_of(read_text(path("pix.vlt")));
  // The middle sample has red, green and blue at 32/63 = 0.5079.
  EXPECT_EQ(cube[CUBE_HEADER + 32 * 64 * 64 + 32 * 64 + 32], "0.5079 0.5079 0.5079");
  // Grid step 8 on each axis gives 8 * 256 - 1 = 2047.
  EXPECT_EQ(vlt[VLT_HEADER + 8 * 17 * 17 + 8 * 17 + 8], "2047 2047 2047");
}

TEST_F(LutFiles, AlphaThresholdsAndLevelClamping) {
  // Every entry gets the same colour; only its bytes and alpha vary per case.
  const struct {
    // Packed as red, green, blue, alpha from the top byte down: 0xC8 is 200, and 200/255 = 0.7843.
    uint32_t entry;
    const char* cube_first;  // sample (0, 0, 0)
    const char* vlt_first;
  } cases[] = {
      {0xC864320Au, "0.7843 0.3922 0.1961", "0 0 0"},          // alpha 10: transparent only in vlt
      {0xC864320Fu, "0.7843 0.3922 0.1961", "3327 1535 767"},  // alpha 15: opaque in both
      {0xC8643200u, "0.0000 0.0000 0.0000", "0 0 0"},          // alpha 0: the sample
      {0xFFF0EFFFu, "1.0000 0.9412 0.9373", "4095 4095 3839"},  // 255 and 240 give the top level
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    Plugin m(15);
    // With all entries alike, the expected line does not depend on which entry the black sample
    // selects.
    for (int k = 0; k < 1024; ++k) m.table[k] = c.entry;
    ASSERT_TRUE(m.save_lut(path("a.cube"), 2));
    ASSERT_TRUE(m.save_lut_vlt(path("a.vlt"), 17));
    EXPECT_EQ(lines_of(read_text(path("a.cube")))[CUBE_HEADER], c.cube_first);
    EXPECT_EQ(lines_of(read_text(path("a.vlt")))[VLT_HEADER], c.vlt_first);
  }
}

TEST_F(LutFiles, MeasuresFollowTheSaturationKey) {
  Plugin m(15);
  m.switch_preset(0);
  ASSERT_TRUE(m.save_lut(path("lum.cube"), 9));
  // No rebuild follows, so the export has to take the measure from the store when it runs.
  m.get_params().fetch<lmb::ParamInt>("saturation").value = 3;  // unknown: luminosity
  ASSERT_TRUE(m.save_lut(path("three.cube"), 9));
  EXPECT_EQ(read_text(path("three.cube")), read_text(path("lum.cube")));

  // Under both saturation measures every grey sample, black and white included, uses entry 0.
  for (int k = 0; k < 1024; ++k) m.table[k] = k == 0 ? 0x336699FFu : 0xFFFFFFFFu;
  for (int sat : {1, 2}) {
    m.get_params().fetch<lmb::ParamInt>("saturation").value = sat;
    ASSERT_TRUE(m.save_lut(path("sat.cube"), 5));
    ASSERT_TRUE(m.save_lut_vlt(path("sat.vlt"), 17));
    const auto cube = lines_of(read_text(path("sat.cube")));
    const auto vlt = lines_of(read_text(path("sat.vlt")));
    // Greys lie on the grid's diagonal, 25 + 5 + 1 = 31 lines apart at size 5.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(cube[CUBE_HEADER + i * 25 + i * 5 + i], "0.2000 0.4000 0.6000") << sat << " " << i;
    for (int i = 0; i < 17; ++i) EXPECT_EQ(vlt[VLT_HEADER + i * 289 + i * 17 + i], "767 1535 2559") << sat << " " << i;
    // A saturated sample (1, 0, 0) uses the top entry.
    EXPECT_EQ(cube[CUBE_HEADER + 4], "1.0000 1.0000 1.0000");
  }
}

TEST_F(LutFiles, VltHeaderStatesTheCallersSize) {
  Plugin m(15);
  ASSERT_TRUE(m.save_lut_vlt(path("x.vlt"), 33));
  const auto lines = lines_of(read_text(path("x.vlt")));
  EXPECT_EQ(lines[2], "LUT_3D_SIZE 33");
  // The size passed in reaches the header alone; the grid stays 17 * 17 * 17 = 4913 samples.
  EXPECT_EQ(lines.size(), std::size_t(VLT_HEADER + 4913));
}

TEST_F(LutFiles, FailuresAreReportedAndKeepExistingFiles) {
  lmb_test::LogCapture log;
  Plugin m(15);
  const std::string missing = path("no/such/folder/x.cube");
  EXPECT_FALSE(m.save_lut(missing, 8));
  EXPECT_FALSE(m.save_lut_vlt(path("no/such/folder/x.vlt"), 17));
  EXPECT_EQ(log.count(spdlog::level::err, missing), 1);
  EXPECT_EQ(log.count(spdlog::level::err, "x.vlt"), 1);

  // A size that gives no grid is refused before anything is written.
  lmb_test::write_text(path("keep.cube"), "old");
  EXPECT_FALSE(m.save_lut(path("keep.cube"), 1));
  EXPECT_EQ(read_text(path("keep.cube")), "old");
  // A good export replaces the old content whole.
  EXPECT_TRUE(m.save_lut(path("keep.cube"), 2));
  EXPECT_EQ(lines_of(read_text(path("keep.cube"))).size(), std::size_t(CUBE_HEADER + 8));
  // A single name in the folder also shows that the failed exports created no folders and left no
  // temporary file.
  EXPECT_EQ(lmb_test::list_dir(home.path()), (std::vector<std::string>{"keep.cube"}));
}
