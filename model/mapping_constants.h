#pragma once
// The numbers of the pixel mapping that the CPU mapping, the LUT writer and the GPU shader
// text must share: the Rec. 709 luma weights and the colour table's size.

namespace lmb {

// Luminosity = (kLumaGreen × g + kLumaRed × r) + kLumaBlue × b, summed in that order.
constexpr float kLumaRed = 0.2126f;
constexpr float kLumaGreen = 0.7152f;
constexpr float kLumaBlue = 0.0722f;

// Entries of the colour table; a measure m reads entry trunc(m × kTableSize), clamped.
constexpr int kTableSize = 1024;
constexpr float kTableSizeF = static_cast<float>(kTableSize);

// The fourth measure, exposure in stops from an 18 % grey card, read from scene-linear
// luminance Y: m = (log2(Y / kGreyCard) + kStopsBelow) / kStopsSpan, so the table's entries
// cover −8 to +8 stops, 1/64 stop each. Y ≤ 0 reads −8.
constexpr int kMeasureStops = 3;
constexpr float kGreyCard = 0.18f;
constexpr float kStopsBelow = 8.0f;
constexpr float kStopsSpan = 16.0f;

// The fifth measure, display luminance in nits on the SMPTE ST 2084 (PQ) scale: m = PQ(L) of
// L = 100 × Y cd/m², Y the CIE Y of the pixel's light on its display, so 100 cd/m² reads about
// 0.508 and 10 000 cd/m² reads 1. The colour library encodes it (colour/input_transform.h); NaN
// reads 0 cd/m² and light past 10 000 cd/m² the top of the table.
constexpr int kMeasureNits = 4;
// The largest measure a setting may hold.
constexpr int kMeasureLast = kMeasureNits;

}  // namespace lmb
