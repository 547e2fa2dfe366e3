#include <array>
#include <string>

#include "model/plugin.h"

namespace lmb {

namespace {

constexpr int GLYPH_W = 9;
constexpr int GLYPH_H = 15;

// Bold sans digits, '#' is ink. The one sits in the left five columns of its cell.
constexpr const char* GLYPHS[10][GLYPH_H] = {
    {"..#####..", ".#######.", "###...###", "##.....##", "##.....##",
     "##....###", "##...####", "##..##.##", "##.##..##", "####...##",
     "###....##", "##.....##", "###...###", ".#######.", "..#####.."},
    {"..###....", ".####....", "#####....", "#.###....", "..###....",
     "..###....", "..###....", "..###....", "..###....", "..###....",
     "..###....", "..###....", "..###....", "#####....", "#####...."},
    {"..#####..", ".#######.", "###...###", "##.....##", ".......##",
     "......###", ".....###.", "....###..", "...###...", "..###....",
     ".###.....", "###......", "##.......", "#########", "#########"},
    {"..#####..", ".#######.", "###...###", ".......##", ".......##",
     "......###", "...#####.", "...#####.", "......###", ".......##",
     ".......##", "##.....##", "###...###", ".#######.", "..#####.."},
    {".....###.", "....####.", "...#####.", "..###.##.", "..##..##.",
     ".###..##.", ".##...##.", "###...##.", "##....##.", "#########",
     "#########", "......##.", "......##.", "......##.", "......##."},
    {".########", ".########", ".##......", ".##......", "##.......",
     "##.####..", "#########", "###...###", ".......##", ".......##",
     ".......##", "##.....##", "###...###", ".#######.", "..#####.."},
    {"...#####.", "..######.", ".###.....", "###......", "##.......",
     "##.####..", "#########", "###...###", "##.....##", "##.....##",
     "##.....##", "##.....##", "###...###", ".#######.", "..#####.."},
    {"#########", "#########", ".......##", "......###", "......##.",
     ".....###.", ".....##..", "....###..", "....##...", "...###...",
     "...##....", "...##....", "..###....", "..##.....", "..##....."},
    {"..#####..", ".#######.", "###...###", "##.....##", "##.....##",
     "###...###", ".#######.", ".#######.", "###...###", "##.....##",
     "##.....##", "##.....##", "###...###", ".#######.", "..#####.."},
    {"..#####..", ".#######.", "###...###", "##.....##", "##.....##",
     "##.....##", "##.....##", "###...###", "#########", "..####.##",
     ".......##", "......###", ".....###.", ".######..", ".#####..."},
};

constexpr int LABELS = 11;
constexpr int LABEL_PITCH = 90;
constexpr int LABEL_TOP = 80;
constexpr int LAST_DIGIT_COL = 48;  // the last digit fills columns 48..56
constexpr int DIGIT_ADVANCE = 12;
constexpr int TICK_TOP = 87;
constexpr int TICK_LEFT = 62;

using Bitmap = std::array<uint8_t, SCALE_DATA_WIDTH * SCALE_DATA_HEIGHT>;

void put(Bitmap& bmp, int row, int col) {
  bmp[static_cast<std::size_t>(row * SCALE_DATA_WIDTH + col)] = 1;
}

Bitmap make_bitmap() {
  Bitmap bmp{};
  for (int k = 0; k < LABELS; ++k) {
    const std::string text = std::to_string(100 - 10 * k);
    const int top = LABEL_TOP + LABEL_PITCH * k;
    const int n = static_cast<int>(text.size());
    for (int d = 0; d < n; ++d) {
      const int left = LAST_DIGIT_COL - DIGIT_ADVANCE * (n - 1 - d);
      const auto& glyph = GLYPHS[text[static_cast<std::size_t>(d)] - '0'];
      for (int r = 0; r < GLYPH_H; ++r)
        for (int c = 0; c < GLYPH_W; ++c)
          if (glyph[r][c] == '#') put(bmp, top + r, left + c);
    }
    const int tick = TICK_TOP + LABEL_PITCH * k;
    for (int r = 0; r < 3; ++r) {
      // The middle row reaches one column further left: a small arrow head.
      const int first = r == 1 ? TICK_LEFT - 1 : TICK_LEFT;
      for (int c = first; c < SCALE_DATA_WIDTH; ++c) put(bmp, tick + r, c);
    }
  }
  return bmp;
}

}  // namespace

const uint8_t* scale_data8() {
  static const Bitmap bitmap = make_bitmap();
  return bitmap.data();
}

}  // namespace lmb
