#include "colour/view_config.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <sstream>

#include <OpenColorIO/OpenColorIO.h>

#include "colour/library_parts.h"
#include "kova/core/atomic_file.h"
#include "model/mapping_constants.h"

namespace OCIO = OCIO_NAMESPACE;
namespace fs = std::filesystem;

namespace lmb::colour {

namespace {

// The LUT files sit in a folder of their own beside config.ocio, found through the search path.
constexpr const char* kLutFolder = "lumaband";
constexpr const char* kFamily = "Lumaband";

// The library's messages can run over several lines; the user gets one.
std::string flat(const char* text) {
  std::string line;
  for (const char* c = text; c && *c; ++c) {
    const bool blank = std::strchr("\n\r\t ", *c) != nullptr;
    if (!blank) line += *c;
    else if (!line.empty() && line.back() != ' ') line += ' ';
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

// The value of a half float's bit pattern.
float half_value(uint16_t bits) {
  const int sign = bits >> 15, exponent = (bits >> 10) & 31, mantissa = bits & 1023;
  float v;
  if (exponent == 0) v = std::ldexp(float(mantissa), -24);
  else if (exponent == 31) v = mantissa ? NAN : INFINITY;
  else v = std::ldexp(float(mantissa | 1024), exponent - 25);
  return sign ? -v : v;
}

// The table entry a measure reads, as the pixel mapping picks it: trunc(m × 1024), clamped, NaN 0.
int entry_of(float m) {
  float f = m * kTableSizeF;
  f = f > 0.0f ? f : 0.0f;
  f = f < kTableSizeF - 1.0f ? f : kTableSizeF - 1.0f;
  return int(f);
}

// The colour table as a 1D LUT with one entry per half float. The library's 1D LUTs interpolate
// linearly between entries whatever they are told, so a LUT of 1024 steps would blend a whole
// step before every band edge. Every edge k/1024 is itself a half value, so here only measures
// between the last half below an edge and the edge blend: at most half a table step below 1,
// a quarter below 0.5 and so on, always between the two neighbouring entries' colours.
OCIO::Lut1DTransformRcPtr table_lut(const std::vector<uint32_t>& table) {
  constexpr float inv255 = 1.0f / 255.0f;  // the mapping's unpacking of a byte
  auto lut = OCIO::Lut1DTransform::Create(65536, true);
  lut->setInterpolation(OCIO::INTERP_LINEAR);
  // Every colour is a byte: the file holds them as such, and the library reads each back as byte / 255.
  lut->setFileOutputBitDepth(OCIO::BIT_DEPTH_UINT8);
  for (unsigned bits = 0; bits < 65536; ++bits) {
    const uint32_t e = table[std::size_t(entry_of(half_value(uint16_t(bits))))];
    lut->setValue(bits, float(e >> 24) * inv255, float((e >> 16) & 255) * inv255, float((e >> 8) & 255) * inv255);
  }
  return lut;
}

void write_text(const fs::path& path, const std::string& text) {
  std::string error;
  if (!kova::core::write_file_atomically(path.string(), text, &error)) throw TransformError{error};
}

void write_lut(const OCIO::ConstConfigRcPtr& config, const OCIO::ConstTransformRcPtr& lut, const fs::path& path) {
  auto group = OCIO::GroupTransform::Create();
  group->appendTransform(lut->createEditableCopy());
  std::ostringstream text;
  try {
    group->write(config, "Academy/ASC Common LUT Format", text);
  } catch (const std::exception& e) {
    throw TransformError{path.string() + ": cannot write the LUT (" + flat(e.what()) + ")"};
  }
  write_text(path, text.str());
}

OCIO::ConstConfigRcPtr own_config() {
  auto config = OCIO::Config::CreateRaw()->createEditableCopy();
  config->setMajorVersion(2);
  config->setMinorVersion(0);
  config->setName("Lumaband");
  config->setDescription("Scene-linear Rec. 709 light shown on sRGB and Rec. 1886 Rec. 709 displays");
  config->clearColorSpaces();
  config->clearDisplays();
  config->setActiveDisplays("");
  config->setActiveViews("");
  auto space = [&](const char* name, const char* description, OCIO::ConstTransformRcPtr from_reference) {
    auto cs = OCIO::ColorSpace::Create(OCIO::REFERENCE_SPACE_SCENE);
    cs->setName(name);
    cs->setDescription(description);
    if (from_reference) cs->setTransform(from_reference, OCIO::COLORSPACE_DIR_FROM_REFERENCE);
    config->addColorSpace(cs);
  };
  space("Linear Rec.709", "Scene-linear light with Rec. 709 primaries", nullptr);
  // The displays' encodings are the colour library's own built-in display transforms, reached
  // from Rec. 709 light through CIE XYZ as the camera inputs reach their view.
  const auto display = [](const char* style) {
    auto group = OCIO::GroupTransform::Create();
    append_builtin(*group, "UTILITY - ACES-AP1_to_LINEAR-REC709_BFD", true);
    append_builtin(*group, "ACEScg_to_ACES2065-1", false);
    append_builtin(*group, "UTILITY - ACES-AP0_to_CIE-XYZ-D65_BFD", false);
    append_builtin(*group, style, false);
    return group;
  };
  space("sRGB", "The sRGB display encoding of Rec. 709 light", display("DISPLAY - CIE-XYZ-D65_to_sRGB"));
  space("Rec.1886 Rec.709", "The Rec. 1886 display encoding of Rec. 709 light",
        display("DISPLAY - CIE-XYZ-D65_to_REC.1886-REC.709"));
  auto raw = OCIO::ColorSpace::Create(OCIO::REFERENCE_SPACE_SCENE);
  raw->setName("Raw");
  raw->setIsData(true);
  config->addColorSpace(raw);
  for (const char* role : {"reference", "scene_linear", "default", "rendering", "compositing_linear"})
    config->setRole(role, "Linear Rec.709");
  config->setRole("data", "Raw");
  config->setRole("color_picking", "sRGB");
  config->addDisplayView("sRGB", "Standard", "sRGB", "");
  config->addDisplayView("sRGB", "Raw", "Raw", "");
  config->addDisplayView("Rec.1886 Rec.709", "Standard", "Rec.1886 Rec.709", "");
  config->addDisplayView("Rec.1886 Rec.709", "Raw", "Raw", "");
  return config;
}

OCIO::ConstConfigRcPtr base_config(const std::string& path) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (!fs::exists(status)) throw TransformError{path + ": OpenColorIO config not found"};
  if (!fs::is_regular_file(status)) throw TransformError{path + ": not an OpenColorIO config (not a regular file)"};
  try {
    return OCIO::Config::CreateFromFile(path.c_str());
  } catch (const std::exception& e) {
    throw TransformError{path + ": not an OpenColorIO config (" + flat(e.what()) + ")"};
  }
}

void add_to_list(std::string& list, const std::string& name) {
  if (!list.empty()) list += ", ";
  list += name;
}

bool is_scene_reference(const OCIO::ConstColorSpaceRcPtr& cs) {
  return cs && !cs->isData() && cs->getReferenceSpaceType() == OCIO::REFERENCE_SPACE_SCENE &&
         !cs->getTransform(OCIO::COLORSPACE_DIR_TO_REFERENCE) && !cs->getTransform(OCIO::COLORSPACE_DIR_FROM_REFERENCE);
}

// A colour space that is the scene reference itself, for the transforms of the new views to start
// from; when the config has none, one is added to it and to `inactive`, so no menu shows it.
std::string reference_space(OCIO::Config& config, std::string& inactive) {
  if (auto cs = config.getColorSpace(OCIO::ROLE_REFERENCE); is_scene_reference(cs)) return cs->getName();
  for (int i = 0; i < config.getNumColorSpaces(OCIO::SEARCH_REFERENCE_SPACE_SCENE, OCIO::COLORSPACE_ALL); ++i) {
    const char* name = config.getColorSpaceNameByIndex(OCIO::SEARCH_REFERENCE_SPACE_SCENE, OCIO::COLORSPACE_ALL, i);
    if (is_scene_reference(config.getColorSpace(name))) return name;
  }
  auto cs = OCIO::ColorSpace::Create(OCIO::REFERENCE_SPACE_SCENE);
  cs->setName("Lumaband scene reference");
  cs->setFamily(kFamily);
  cs->setDescription("The config's scene reference, where the Lumaband views start");
  config.addColorSpace(cs);
  add_to_list(inactive, cs->getName());
  return cs->getName();
}

bool has_view(const OCIO::Config& config, const std::string& display, const std::string& view) {
  for (OCIO::ViewType type : {OCIO::VIEW_DISPLAY_DEFINED, OCIO::VIEW_SHARED})
    for (int i = 0; i < config.getNumViews(type, display.c_str()); ++i)
      if (view == config.getView(type, display.c_str(), i)) return true;
  return false;
}

// The search path of a config read from `working`, made to work from another folder: relative
// entries become absolute, those starting from a context variable are kept as they are.
void anchor_search_path(OCIO::Config& config, const fs::path& working) {
  std::vector<std::string> paths;
  for (int i = 0; i < config.getNumSearchPaths(); ++i) {
    const std::string p = config.getSearchPath(i);
    const bool kept = p.empty() || p[0] == '$' || fs::path(p).is_absolute();
    paths.push_back(kept ? p : (working / p).lexically_normal().string());
  }
  config.clearSearchPaths();
  config.addSearchPath(kLutFolder);
  for (const auto& p : paths) config.addSearchPath(p.c_str());
}


OCIO::MatrixTransformRcPtr measure_matrix(const double weights[3]) {
  auto m = OCIO::MatrixTransform::Create();
  const double rows[16] = {weights[0], weights[1], weights[2], 0, weights[0], weights[1], weights[2], 0,
                           weights[0], weights[1], weights[2], 0, 0,          0,          0,          1};
  m->setMatrix(rows);
  return m;
}

// The colour space a view shows: the picture taken to what is measured, the measure in every
// channel, then the colour table.
OCIO::ColorSpaceRcPtr view_space(const OCIO::Config& config, const std::string& reference, const std::string& display,
                                 const std::string& base_view, const FalseColourView& view, const std::string& lut) {
  auto group = OCIO::GroupTransform::Create();
  if (view.stops) {
    // Scene luminance: the config's scene-linear light and its luma weights, then
    // m = (log2(Y / 0.18) + 8) / 16 in one step: (1/16) log2(Y / 0.18) + 1/2.
    auto to_linear = OCIO::ColorSpaceTransform::Create();
    to_linear->setSrc(reference.c_str());
    to_linear->setDst(OCIO::ROLE_SCENE_LINEAR);
    group->appendTransform(to_linear);
    double weights[3];
    config.getDefaultLumaCoefs(weights);
    group->appendTransform(measure_matrix(weights));
    auto log = OCIO::LogAffineTransform::Create();
    log->setBase(2.0);
    log->setLinSideSlopeValue({1.0 / kGreyCard, 1.0 / kGreyCard, 1.0 / kGreyCard});
    log->setLogSideSlopeValue({1.0 / kStopsSpan, 1.0 / kStopsSpan, 1.0 / kStopsSpan});
    log->setLogSideOffsetValue({kStopsBelow / kStopsSpan, kStopsBelow / kStopsSpan, kStopsBelow / kStopsSpan});
    group->appendTransform(log);
  } else {
    auto shown = OCIO::DisplayViewTransform::Create();
    shown->setSrc(reference.c_str());
    shown->setDisplay(display.c_str());
    shown->setView(base_view.c_str());
    group->appendTransform(shown);
    // A display signal cannot pass its range: the measure reads the picture as shown.
    group->appendTransform(clamp_to(1.0));
    const double rec709[3] = {kLumaRed, kLumaGreen, kLumaBlue};
    group->appendTransform(measure_matrix(rec709));
  }
  auto file = OCIO::FileTransform::Create();
  file->setSrc(lut.c_str());
  file->setInterpolation(OCIO::INTERP_LINEAR);
  group->appendTransform(file);

  auto cs = OCIO::ColorSpace::Create(OCIO::REFERENCE_SPACE_SCENE);
  // The config's list of inactive colour spaces names this one: the list's separators are kept out.
  std::string name = view.name + " (" + display + (view.stops ? "" : " / " + base_view) + ")";
  std::replace_if(name.begin(), name.end(), [](char c) { return c == ',' || c == ':'; }, ';');
  cs->setName(name.c_str());
  cs->setFamily(kFamily);
  cs->setDescription(view.stops ? "False colour of the exposure in stops from an 18 % grey card"
                                : ("False colour of the luminosity of " + display + " / " + base_view).c_str());
  cs->setTransform(group, OCIO::COLORSPACE_DIR_FROM_REFERENCE);
  return cs;
}

// Every view of every display, the new ones included, must give a processor: a LUT file the
// base config names and does not have is found here, not in the user's application.
void check_views(const OCIO::ConstConfigRcPtr& config, const std::string& reference, const std::string& what) {
  try {
    config->validate();
  } catch (const std::exception& e) {
    throw TransformError{what + ": " + flat(e.what())};
  }
  for (int d = 0; d < config->getNumDisplaysAll(); ++d) {
    const std::string display = config->getDisplayAll(d);
    for (OCIO::ViewType type : {OCIO::VIEW_DISPLAY_DEFINED, OCIO::VIEW_SHARED})
      for (int v = 0; v < config->getNumViews(type, display.c_str()); ++v) {
        const std::string view = config->getView(type, display.c_str(), v);
        try {
          config->getProcessor(reference.c_str(), display.c_str(), view.c_str(), OCIO::TRANSFORM_DIR_FORWARD);
        } catch (const std::exception& e) {
          throw TransformError{what + ": view " + display + " / " + view + " cannot be made (" + flat(e.what()) +
                               ")"};
        }
      }
  }
}

}  // namespace

std::string view_name_problem(const std::string& name) {
  if (name.empty()) return "an empty name";
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f) return "a control character";
  if (name.front() == ' ' || name.back() == ' ') return "a blank at an end";
  return {};
}

namespace {

ViewConfigResult write_config(const ViewConfigRequest& request, const std::string& folder, const std::string& origin) {
  OCIO::ConstConfigRcPtr base = request.base.empty() ? own_config() : base_config(request.base);
  OCIO::ConfigRcPtr config = base->createEditableCopy();
  // Views built of the library's version 2 transforms need a version 2 config.
  if (config->getMajorVersion() < 2) config->upgradeToLatestVersion();
  if (config->getNumDisplaysAll() == 0) throw TransformError{origin + ": the config has no displays"};
  // The base config's relative search paths start from its own folder.
  const fs::path working = request.base.empty() ? fs::path(folder) : fs::absolute(request.base).parent_path();
  config->setWorkingDir(working.c_str());
  std::string inactive = config->getInactiveColorSpaces();
  const std::string reference = reference_space(*config, inactive);
  if (!config->getColorSpace(OCIO::ROLE_SCENE_LINEAR) &&
      std::any_of(request.views.begin(), request.views.end(), [](const FalseColourView& v) { return v.stops; }))
    throw TransformError{origin + ": the config has no scene_linear role, which the stops measure reads"};
  check_views(config, reference, origin);

  ViewConfigResult result;
  const fs::path luts = fs::path(folder) / kLutFolder;
  std::error_code ec;
  if (!fs::create_directory(luts, ec) && ec)
    throw TransformError{luts.string() + ": cannot make the LUT folder (" + ec.message() + ")"};

  if (!request.base_view.empty()) {
    bool anywhere = false;
    for (int d = 0; d < config->getNumDisplaysAll(); ++d)
      anywhere = anywhere || has_view(*config, config->getDisplayAll(d), request.base_view);
    if (!anywhere) throw TransformError{origin + ": no display has a view " + request.base_view};
  }
  std::string active_views = config->getActiveViews();
  for (const FalseColourView& view : request.views) {
    if (!active_views.empty() && view.name.find_first_of(",:") != std::string::npos)
      throw TransformError{origin + ": the config lists its active views, and its list would split the name \"" +
                           view.name + "\" at its comma or colon"};
    const std::string lut = view.file_stem + ".clf";
    write_lut(config, table_lut(view.table), luts / lut);
    for (int d = 0; d < config->getNumDisplaysAll(); ++d) {
      const std::string display = config->getDisplayAll(d);
      std::string base_view = request.base_view.empty() ? std::string(config->getDefaultView(display.c_str()))
                                                        : request.base_view;
      if (base_view.empty()) throw TransformError{origin + ": display " + display + " has no view"};
      // Blender's XYZ and None displays have no Filmic: those measure their default view.
      if (!has_view(*config, display, base_view)) base_view = config->getDefaultView(display.c_str());
      if (has_view(*config, display, view.name))
        throw TransformError{origin + ": display " + display + " already has a view \"" + view.name + "\""};
      auto cs = view_space(*config, reference, display, base_view, view, lut);
      if (config->getColorSpace(cs->getName()))
        throw TransformError{origin + ": the config already has a colour space \"" + std::string(cs->getName()) + "\""};
      config->addColorSpace(cs);
      config->addDisplayView(display.c_str(), view.name.c_str(), cs->getName(), "");
      // Colour spaces of a view only; an image is never in one.
      add_to_list(inactive, cs->getName());
    }
    // A config that lists its active views shows only those.
    if (!active_views.empty()) add_to_list(active_views, view.name);
  }
  for (int d = 0; d < config->getNumDisplaysAll(); ++d) result.displays.push_back(config->getDisplayAll(d));
  config->setActiveViews(active_views.c_str());
  config->setInactiveColorSpaces(inactive.c_str());
  anchor_search_path(*config, working);
  config->setWorkingDir(fs::absolute(folder).c_str());

  std::ostringstream text;
  try {
    config->serialize(text);
  } catch (const std::exception& e) {
    throw TransformError{origin + ": the config cannot be written (" + flat(e.what()) + ")"};
  }
  const fs::path path = fs::path(folder) / "config.ocio";
  write_text(path, text.str());
  // What an application will read: the written file itself, every view built.
  OCIO::ConstConfigRcPtr written;
  try {
    written = OCIO::Config::CreateFromFile(path.c_str());
  } catch (const std::exception& e) {
    throw TransformError{path.string() + ": the written config does not load (" + flat(e.what()) + ")"};
  }
  check_views(written, reference, path.string());
  return result;
}

}  // namespace

ViewConfigResult write_view_config(const ViewConfigRequest& request, const std::string& folder) {
  const std::string origin = request.base.empty() ? std::string("the built-in config") : request.base;
  try {
    return write_config(request, folder, origin);
  } catch (const TransformError&) {
    throw;
  } catch (const std::exception& e) {
    // The library refused an edit of the config: said once, with the config it came from.
    throw TransformError{origin + ": " + flat(e.what())};
  }
}

}  // namespace lmb::colour
