#pragma once
// What the tests hold the nits measure and HDR pictures to, from sources outside the effect:
// the published ST 2084, BT.2100 HLG and Rec. 1886 formulas, graphics over HDR pictures built
// from the colour library's own parts, and the shipped nits presets' bands as their files hold them.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <OpenColorIO/OpenColorIO.h>

#include "storage/shipped_presets.h"

namespace lmb_test {

// SMPTE ST 2084: luminance in cd/m² to the signal and back.
inline double pq_of(double nits) {
  const double m1 = 2610.0 / 16384.0, m2 = 2523.0 / 4096.0 * 128.0, c1 = 3424.0 / 4096.0,
               c2 = 2413.0 / 4096.0 * 32.0, c3 = 2392.0 / 4096.0 * 32.0;
  const double p = std::pow(std::max(nits, 0.0) / 10000.0, m1);
  return std::pow((c1 + c2 * p) / (1.0 + c3 * p), m2);
}
inline double nits_of_pq(double e) {
  const double m1 = 2610.0 / 16384.0, m2 = 2523.0 / 4096.0 * 128.0, c1 = 3424.0 / 4096.0,
               c2 = 2413.0 / 4096.0 * 32.0, c3 = 2392.0 / 4096.0 * 32.0;
  const double p = std::pow(e, 1.0 / m2);
  return 10000.0 * std::pow(std::max(p - c1, 0.0) / (c2 - c3 * p), 1.0 / m1);
}
// BT.2100 HLG: the signal of a grey whose light is `nits` on the 1000 cd/m² reference display
// (system gamma 1.2, no black lift).
inline double hlg_of(double nits) {
  const double a = 0.17883277, b = 1.0 - 4.0 * a, c = 0.5 - a * std::log(4.0 * a);
  const double scene = std::pow(nits / 1000.0, 1.0 / 1.2);
  return scene <= 1.0 / 12.0 ? std::sqrt(3.0 * scene) : a * std::log(12.0 * scene - b) + c;
}
// Rec. 1886 on a display of 100 cd/m² with a black of 0: V = L^(1/2.4).
inline double video_of(double nits) { return std::pow(nits / 100.0, 1.0 / 2.4); }

// The shipped preset's bands: [low, high) on the measure's scale, and the colour each shows.
struct Band {
  double low, high;
  std::vector<uint8_t> colour;
};
inline std::vector<Band> bands_of(const char* preset) {
  const std::string text(lmb::shipped_preset(preset)->text);
  const auto open = text.find('[', text.find("\"sliders\""));
  std::istringstream list(text.substr(open + 1, text.find(']', open) - open - 1));
  std::vector<std::string> items;
  for (std::string item; std::getline(list, item, ',');) items.push_back(item);
  std::vector<Band> bands;
  for (size_t slot = 0; slot + 16 <= items.size(); slot += 8) {
    if (std::stod(items[slot + 7]) == 0.0 || std::stod(items[slot + 15]) == 0.0) break;  // the last on
    Band b{std::stod(items[slot + 8]), std::stod(items[slot]), {}};
    for (int c = 1; c <= 3; ++c) b.colour.push_back(uint8_t(std::stod(items[slot + size_t(c)]) * 255.0));
    bands.push_back(b);
  }
  return bands;
}

// In place, Rec. 709 colours as graphics over an HDR picture of `input`: their Rec. 1886 light
// with white at 203 cd/m² (BT.2408), in the picture's signal; from the library's parts.
inline void as_graphics(float* rgb, std::size_t count, const std::string& input) {
  auto group = OCIO_NAMESPACE::GroupTransform::Create();
  auto sdr = OCIO_NAMESPACE::BuiltinTransform::Create();
  sdr->setStyle("DISPLAY - CIE-XYZ-D65_to_REC.1886-REC.709");
  sdr->setDirection(OCIO_NAMESPACE::TRANSFORM_DIR_INVERSE);
  group->appendTransform(sdr);
  auto gain = OCIO_NAMESPACE::MatrixTransform::Create();
  const double white[16] = {2.03, 0, 0, 0, 0, 2.03, 0, 0, 0, 0, 2.03, 0, 0, 0, 0, 1};
  gain->setMatrix(white);
  group->appendTransform(gain);
  auto hdr = OCIO_NAMESPACE::BuiltinTransform::Create();
  hdr->setStyle(input == "pq" ? "DISPLAY - CIE-XYZ-D65_to_REC.2100-PQ"
                              : "DISPLAY - CIE-XYZ-D65_to_REC.2100-HLG-1000nit");
  group->appendTransform(hdr);
  OCIO_NAMESPACE::PackedImageDesc image(rgb, long(count), 1, 3);
  OCIO_NAMESPACE::Config::CreateRaw()->getProcessor(group)->getDefaultCPUProcessor()->apply(image);
}

// A table colour's bytes as graphics over a PQ picture, as 8-bit bytes of the signal.
inline std::vector<uint8_t> graphics_bytes(const std::vector<uint8_t>& colour) {
  float rgb[3] = {float(colour[0]) / 255.0f, float(colour[1]) / 255.0f, float(colour[2]) / 255.0f};
  as_graphics(rgb, 1, "pq");
  return {uint8_t(std::lround(rgb[0] * 255.0f)), uint8_t(std::lround(rgb[1] * 255.0f)),
          uint8_t(std::lround(rgb[2] * 255.0f))};
}

}  // namespace lmb_test
