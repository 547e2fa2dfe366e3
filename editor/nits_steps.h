#pragma once
// Positions on the 0..1 scale in nits, as the editor's controls show them with the nits
// measure: a position is the ST 2084 code of a luminance, stepped in whole table entries, and
// shown as that luminance in cd/m² (the colour library's curve).
#include <cmath>
#include <cstdio>
#include <string>

#include "colour/nits_scale.h"
#include "model/mapping_constants.h"

namespace lmb {

// The table entry nearest to position `p`, and back; an entry's position is exact in a float.
inline int nits_entry_nearest(float p) { return int(std::lround(double(p) * kTableSize)); }
inline float position_of_entry(int entry) { return float(entry) / kTableSizeF; }

// "203 nits", "0.100 nits", "4000 nits": the luminance at `p` with three figures or whole.
inline std::string nits_label(float p) {
  const double n = colour::nits_at(p);
  char text[32];
  std::snprintf(text, sizeof text, n >= 100.0 ? "%.0f nits" : n >= 10.0 ? "%.1f nits" : n >= 1.0 ? "%.2f nits"
                                                                                               : "%.3f nits",
                n);
  return text;
}

// The luminances the scale column marks, as the scale strip does.
inline constexpr double kNitsTicks[] = {0.1, 1.0, 10.0, 100.0, 203.0, 1000.0, 4000.0};

}  // namespace lmb
