#pragma once
// The presets installed with the program (storage/shipped), compiled in so that every host
// lists the same ones wherever it is loaded from. They are read-only and chosen by name; they
// take no preset number, so the built-in presets' and the library's numbers, which stored
// projects hold, keep their meaning.
#include <span>
#include <string_view>

namespace lmb {

struct ShippedPreset {
  std::string_view name;  // the file's name without ".lmb"
  std::string_view text;  // the preset document
};

// In byte-wise order of their names.
std::span<const ShippedPreset> shipped_presets();

// The shipped preset named `name`, letter case aside; null when there is none.
const ShippedPreset* shipped_preset(std::string_view name);

}  // namespace lmb
