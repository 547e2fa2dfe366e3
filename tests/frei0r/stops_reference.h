#pragma once
// What the host tests hold the stops measure to, written from sources outside the effect:
// Sony's published S-Log3 curve, the makers' grey-card code values and the "Stops" preset's
// colours as its file holds them; and a reader of the command's preset listing, which the
// hosts' preset lists must follow.
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace lmb_test {

// The S-Log3 code value (10-bit code / 1023) of scene-linear reflection x, Sony's formula.
inline double slog3_code(double x) {
  if (x >= 0.01125000) return (420.0 + std::log10((x + 0.01) / (0.18 + 0.01)) * 261.5) / 1023.0;
  return (x * (171.2102946929 - 95.0) / 0.01125000 + 95.0) / 1023.0;
}

// One band of the shipped "Stops" preset (storage/shipped/Stops.lmb): exposures within ±½ stop
// of `stops` take its colour; −6 lies in the black below −5.5 stops, +6 in the white from +5.5.
struct StopBand {
  int stops;
  double r, g, b;
};
inline const std::vector<StopBand> kStopBands{
    {-6, 0.0, 0.0, 0.0},  {-5, 0.35, 0.0, 0.55}, {-4, 0.25, 0.1, 0.85}, {-3, 0.0, 0.4, 1.0},  {-2, 0.0, 0.75, 0.9},
    {-1, 0.1, 0.7, 0.25}, {0, 0.6, 0.6, 0.6},    {1, 1.0, 0.9, 0.0},    {2, 1.0, 0.65, 0.0},  {3, 1.0, 0.35, 0.0},
    {4, 0.9, 0.0, 0.0},   {5, 1.0, 0.4, 0.75},   {6, 1.0, 1.0, 1.0},
};
// A colour component as an 8-bit frame holds it.
inline uint8_t byte_of(double c) { return uint8_t(c * 255.0); }

// The makers' published 10-bit code values of an 18 % grey card, by input.
struct GreyCard {
  const char* input;
  int code;
};
inline const std::vector<GreyCard> kGreyCards{
    {"logc3", 400}, {"slog3", 420}, {"vlog", 433}, {"log3g10", 341}, {"clog3", 351}};

// The presets `lumaband presets` lists, by section, numbers left out.
struct PresetListing {
  std::vector<std::string> built_in, library, shipped;
};
inline PresetListing preset_listing(const std::string& text) {
  PresetListing listing;
  std::vector<std::string>* section = nullptr;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("Built-in", 0) == 0) section = &listing.built_in;
    else if (line.rfind("Preset library", 0) == 0) section = &listing.library;
    else if (line.rfind("Shipped", 0) == 0) section = &listing.shipped;
    if (!section || line.empty() || line[0] != ' ' || line == "  (empty)") continue;
    size_t at = line.find_first_not_of(' ');
    if (section != &listing.shipped) at = line.find_first_not_of(' ', line.find(' ', at));
    section->push_back(line.substr(at));
  }
  return listing;
}

}  // namespace lmb_test
