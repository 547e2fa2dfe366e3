#pragma once
// The built-in presets: 16 presets of 15 range rows each.
namespace lmb {

constexpr int PRESET_COUNT = 16;
constexpr int RANGE_SLOTS = 15;
constexpr int PRESET_ROW_SIZE = 8;

// Field order of a preset row.
enum PresetField : int {
  ROW_ON_OFF = 0,
  ROW_RED = 1,
  ROW_GREEN = 2,
  ROW_BLUE = 3,
  ROW_ALPHA = 4,
  ROW_EXTRA = 5,
  ROW_GS = 6,
  ROW_POS = 7,
};

// [preset id][range slot][field]; slots not in use are all zero.
extern const float preset_arr[PRESET_COUNT][RANGE_SLOTS][PRESET_ROW_SIZE];
extern const char* const preset_name[PRESET_COUNT];
// Transition style of each preset: 0 Smooth, 1 Sharp, 2 Gradient.
extern const int preset_sharp[PRESET_COUNT];

}  // namespace lmb
