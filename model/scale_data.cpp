#include <array>
#include <cmath>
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

// Signs for the stops scale, in the digits' cells.
constexpr const char* MINUS[GLYPH_H] = {".........", ".........", ".........", ".........", ".........",
                                        ".........", ".#######.", ".#######.", ".#######.", ".........",
                                        ".........", ".........", ".........", ".........", "........."};
constexpr const char* PLUS[GLYPH_H] = {".........", ".........", "...###...", "...###...", "...###...",
                                       "...###...", "#########", "#########", "#########", "...###...",
                                       "...###...", "...###...", "...###...", ".........", "........."};

constexpr const char* POINT[GLYPH_H] = {".........", ".........", ".........", ".........", ".........",
                                        ".........", ".........", ".........", ".........", ".........",
                                        ".........", "...###...", "...###...", "...###...", "........."};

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

// `text` right-aligned on the last digit's cell, its glyphs from row `top`, and a tick of
// `thickness` rows beside it whose middle row reaches one column further left (an arrow head).
void put_label(Bitmap& bmp, const std::string& text, int top, int tick, int thickness) {
  const int n = static_cast<int>(text.size());
  for (int d = 0; d < n; ++d) {
    const int left = LAST_DIGIT_COL - DIGIT_ADVANCE * (n - 1 - d);
    const char ch = text[static_cast<std::size_t>(d)];
    const auto& glyph = ch == '-' ? MINUS : ch == '+' ? PLUS : ch == '.' ? POINT : GLYPHS[ch - '0'];
    for (int r = 0; r < GLYPH_H; ++r)
      for (int c = 0; c < GLYPH_W; ++c)
        if (glyph[r][c] == '#') put(bmp, top + r, left + c);
  }
  for (int r = 0; r < thickness; ++r) {
    const int first = r == thickness / 2 ? TICK_LEFT - 1 : TICK_LEFT;
    for (int c = first; c < SCALE_DATA_WIDTH; ++c) put(bmp, tick + r, c);
  }
}

Bitmap make_bitmap() {
  Bitmap bmp{};
  for (int k = 0; k < LABELS; ++k)
    put_label(bmp, std::to_string(100 - 10 * k), LABEL_TOP + LABEL_PITCH * k, TICK_TOP + LABEL_PITCH * k, 3);
  return bmp;
}

// Stops −6 to +6 where the strip shows them: at 1080 rows the strip shows value p on row
// 1080 − (90 + 900 p) from the top, and stop s is p = (s + 8) / 16; each tick's middle row lies
// there. The card (0) gets a frame around its digit and a tick of five rows.
Bitmap make_stops_bitmap() {
  Bitmap bmp{};
  constexpr int SPAN = LABEL_PITCH * (LABELS - 1);
  for (int s = -6; s <= 6; ++s) {
    const int middle = SCALE_DATA_HEIGHT - 90 - static_cast<int>(std::lround(SPAN * (s + 8.0) / 16.0));
    const int tick = middle - 1;
    const int top = tick - (TICK_TOP - LABEL_TOP);
    put_label(bmp, s < 0 ? "-" + std::to_string(-s) : s > 0 ? "+" + std::to_string(s) : "0", top,
              s == 0 ? tick - 1 : tick, s == 0 ? 5 : 3);
    if (s != 0) continue;
    for (int c = LAST_DIGIT_COL - 4; c <= LAST_DIGIT_COL + GLYPH_W + 3; ++c)
      for (int r : {top - 4, top - 3, top + GLYPH_H + 2, top + GLYPH_H + 3}) put(bmp, r, c);
    for (int r = top - 4; r <= top + GLYPH_H + 3; ++r)
      for (int c : {LAST_DIGIT_COL - 4, LAST_DIGIT_COL - 3, LAST_DIGIT_COL + GLYPH_W + 2, LAST_DIGIT_COL + GLYPH_W + 3})
        put(bmp, r, c);
  }
  return bmp;
}

// A frame two rows thick around a label of `chars` cells whose glyphs start on row `top`.
void put_frame(Bitmap& bmp, int chars, int top) {
  const int left = LAST_DIGIT_COL - DIGIT_ADVANCE * (chars - 1) - 4, right = LAST_DIGIT_COL + GLYPH_W + 3;
  for (int c = left; c <= right; ++c)
    for (int r : {top - 4, top - 3, top + GLYPH_H + 2, top + GLYPH_H + 3}) put(bmp, r, c);
  for (int r = top - 4; r <= top + GLYPH_H + 3; ++r)
    for (int c : {left, left + 1, right - 1, right}) put(bmp, r, c);
}

// Display luminances where the strip shows them: value p lies on row 1080 − (90 + 900 p) from
// the top, p the ST 2084 code of the luminance (the colour library's, checked by the tests
// against the published formula). Reference white (203 cd/m²) gets a frame and a tick of five
// rows.
Bitmap make_nits_bitmap() {
  struct Label {
    const char* text;
    float pq;
  };
  constexpr Label kLabels[] = {{"0.1", 0.06234f}, {"1", 0.14995f},   {"10", 0.2997f},   {"100", 0.50808f},
                               {"203", 0.58069f}, {"1000", 0.75183f}, {"4000", 0.90257f}};
  Bitmap bmp{};
  constexpr int SPAN = LABEL_PITCH * (LABELS - 1);
  for (const Label& l : kLabels) {
    const std::string text = l.text;
    const bool white = text == "203";
    const int middle = SCALE_DATA_HEIGHT - 90 - static_cast<int>(std::lround(SPAN * l.pq));
    const int tick = middle - 1;
    const int top = tick - (TICK_TOP - LABEL_TOP);
    put_label(bmp, text, top, white ? tick - 1 : tick, white ? 5 : 3);
    if (white) put_frame(bmp, static_cast<int>(text.size()), top);
  }
  return bmp;
}

}  // namespace

const uint8_t* scale_nits_data8() {
  static const Bitmap bitmap = make_nits_bitmap();
  return bitmap.data();
}

const uint8_t* scale_data8() {
  static const Bitmap bitmap = make_bitmap();
  return bitmap.data();
}

const uint8_t* scale_stops_data8() {
  static const Bitmap bitmap = make_stops_bitmap();
  return bitmap.data();
}

}  // namespace lmb
