#pragma once
// Positions on the 0..1 scale in stops, as the editor's controls show them with the stops
// measure: s = kStopsSpan × p − kStopsBelow, in steps of 1/8 stop (eight table entries).
// A step is exact in a float, so a position the slider set reads back as its step.
#include <cmath>
#include <cstdio>
#include <string>

#include "model/mapping_constants.h"

namespace lmb {

constexpr int kStopEighths = 8;

inline double stops_of(float p) { return double(p) * kStopsSpan - kStopsBelow; }
inline float position_of_stops(double s) { return float((s + kStopsBelow) / kStopsSpan); }

// Stops on whole eighths: the largest not above `p`, the smallest not below it, the nearest.
inline double stops_floor(float p) { return std::floor(stops_of(p) * kStopEighths) / kStopEighths; }
inline double stops_ceil(float p) { return std::ceil(stops_of(p) * kStopEighths) / kStopEighths; }
inline double stops_nearest(double s) { return std::floor(s * kStopEighths + 0.5) / kStopEighths; }

// The printf format that shows `s` stops: "+1.5 stops", "0 stops", "-2.125 stops", "+1 stop".
inline const char* stop_format(double s) {
  return s == 0.0 ? "%g stops" : std::fabs(s) == 1.0 ? "%+g stop" : "%+g stops";
}

// The nearest eighth of a stop to `p`, as stop_format shows it.
inline std::string stop_label(float p) {
  const double s = stops_nearest(stops_of(p));
  char text[32];
  std::snprintf(text, sizeof text, stop_format(s), s);
  return text;
}

}  // namespace lmb
