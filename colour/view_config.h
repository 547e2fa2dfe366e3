#pragma once
// An OpenColorIO config with false-colour views: a base config kept as it is, plus one view per
// preset on each display, made of the library's own transforms and a LUT file of the colour table.
// Nothing is written unless the whole config loads and every view builds a processor.
#include <cstdint>
#include <string>
#include <vector>

#include "colour/input_transform.h"

namespace lmb::colour {

// What one false-colour view shows.
struct FalseColourView {
  std::string name;              // the view's name on every display ("Lumaband ARRI")
  std::string file_stem;         // its LUT files' names start with this; plain letters, digits and '-'
  std::vector<uint32_t> table;   // the 1024 colour-table entries, packed RRGGBBAA, all opaque
  bool stops = false;            // the stops of the scene light, else the luminosity of the viewed picture
};

struct ViewConfigRequest {
  std::string base;       // the config to add the views to; empty: a small config of our own
  std::string base_view;  // the view the luminosity views measure, on every display; empty: each display's default
  std::vector<FalseColourView> views;
};

// What was written, for the command's report.
struct ViewConfigResult {
  std::vector<std::string> displays;  // each with the views added
};

// Why `name` cannot be a view's name in any config (one line), or empty. A config that lists
// its active views also refuses commas and colons, its list's separators.
std::string view_name_problem(const std::string& name);

// Writes "config.ocio" and the LUT files into `folder`, an existing empty folder. Throws
// TransformError naming the file and the problem; the folder may then hold part of the files.
ViewConfigResult write_view_config(const ViewConfigRequest& request, const std::string& folder);

}  // namespace lmb::colour
