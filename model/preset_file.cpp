#include <cfloat>
#include <cmath>
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include "kova/core/atomic_file.h"
#include "kova/core/log.h"
#include "model/json.h"
#include "model/plugin.h"

namespace lmb {

namespace {

const std::string KEY_MODE = "mode";
const std::string KEY_VERSION = "plugin_version";
const std::string KEY_SATURATION = "saturation";
const std::string KEY_SCALE = "scale";
const std::string KEY_SHARP = "sharp";
const std::string KEY_SLIDERS = "sliders";
const std::string KEY_TRANSPARENCY = "transparency";

constexpr int SLIDER_FIELDS = 8;

// The JSON reader reports problems only on the standard error stream. While it runs,
// that stream goes into a buffer, so a failed parse can be told apart from a document
// that merely lacks members; the messages are passed on afterwards.
class ErrorCapture {
 public:
  ErrorCapture() : previous(std::cerr.rdbuf(captured.rdbuf())) {}
  ~ErrorCapture() { release(); }
  ErrorCapture(const ErrorCapture&) = delete;
  ErrorCapture& operator=(const ErrorCapture&) = delete;

  std::string release() {
    if (previous) {
      std::cerr.rdbuf(previous);
      previous = nullptr;
      const std::string text = captured.str();
      if (!text.empty()) std::cerr << text << std::flush;
    }
    return captured.str();
  }

 private:
  std::ostringstream captured;
  std::streambuf* previous;
};

// Doubles beyond the float range become infinities instead of an undefined conversion.
float narrow(double d) {
  if (d > static_cast<double>(FLT_MAX)) return INFINITY;
  if (d < -static_cast<double>(FLT_MAX)) return -INFINITY;
  return static_cast<float>(d);
}

float read_float(const json::JSON& v) { return narrow(v.ToFloatLenient()); }
int read_int(const json::JSON& v) { return static_cast<int32_t>(v.ToIntLenient()); }
bool read_bool(const json::JSON& v) { return v.ToBool(); }

// First line of the reader's messages, for the log.
std::string first_line(const std::string& text) {
  const std::size_t end = text.find('\n');
  return end == std::string::npos ? text : text.substr(0, end);
}

}  // namespace

std::string Plugin::export_string() {
  json::JSON doc = json::JSON::Make(json::JSON::Class::Object);
  doc[KEY_VERSION] = PLUGIN_VERSION;
  doc[KEY_TRANSPARENCY] = params.fetch<ParamFloatSlider>(PARAM_TRANSP_STR).value;
  doc[KEY_SCALE] = params.fetch<ParamInt>(PARAM_SCALE).value;
  doc[KEY_MODE] = params.fetch<ParamInt>(PARAM_MODE).value;
  doc[KEY_SATURATION] = params.fetch<ParamInt>(PARAM_SATURATION).value;
  doc[KEY_SHARP] = params.fetch<ParamInt>(PARAM_SHARP).value;

  json::JSON sliders = json::JSON::Make(json::JSON::Class::Array);
  for (int i = 0; i < RANGE_SLOTS; ++i) {
    const auto& rgb = param_rgb(i);
    sliders.append(param_pos(i).value);
    sliders.append(rgb.r);
    sliders.append(rgb.g);
    sliders.append(rgb.b);
    sliders.append(rgb.a);
    sliders.append(param_extra(i).value);
    sliders.append(param_gs(i).value);
    sliders.append(param_on_off(i).value);
  }
  doc[KEY_SLIDERS] = std::move(sliders);
  return doc.dump(1, "  ");
}

namespace {

// Parses a preset document; `source` names it in the log. Null when it is not one.
bool parse_document(const std::string& text, const std::string& source, json::JSON& doc) {
  std::string errors;
  {
    ErrorCapture capture;
    doc = json::JSON::Load(text);
    errors = capture.release();
  }
  if (!errors.empty()) {
    kova::core::log()->warn("Plugin::import_preset <{}> is not a valid preset document: {}", source,
                            first_line(errors));
    return false;
  }
  if (doc.JSONType() != json::JSON::Class::Object) {
    kova::core::log()->warn("Plugin::import_preset <{}> is not a valid preset document: "
                            "the top-level value is not an object",
                            source);
    return false;
  }
  return true;
}

}  // namespace

bool Plugin::import_string(const std::string& text) {
  json::JSON doc;
  if (!parse_document(text, "text", doc)) return false;
  apply_document(doc);
  return true;
}

void Plugin::apply_document(const json::JSON& doc) {
  kova::core::log()->debug("Plugin::import_preset preset from version: {}", doc.at(KEY_VERSION).ToString());

  params.fetch<ParamFloatSlider>(PARAM_TRANSP_STR).value = read_float(doc.at(KEY_TRANSPARENCY));
  params.fetch<ParamInt>(PARAM_SCALE).value = read_int(doc.at(KEY_SCALE));
  params.fetch<ParamInt>(PARAM_MODE).value = read_int(doc.at(KEY_MODE));
  params.fetch<ParamInt>(PARAM_SATURATION).value = read_int(doc.at(KEY_SATURATION));
  params.fetch<ParamInt>(PARAM_SHARP).value = read_int(doc.at(KEY_SHARP));

  const json::JSON& sliders = doc.at(KEY_SLIDERS);
  int last = 0;
  for (int i = 0; i < RANGE_SLOTS; ++i) {
    auto field = [&](int f) -> const json::JSON& {
      return sliders.at(static_cast<std::size_t>(SLIDER_FIELDS * i + f));
    };
    param_pos(i).value = read_float(field(0));
    auto& rgb = param_rgb(i);
    rgb.r = read_float(field(1));
    rgb.g = read_float(field(2));
    rgb.b = read_float(field(3));
    rgb.a = read_float(field(4));
    param_extra(i).value = read_bool(field(5));
    param_gs(i).value = read_bool(field(6));
    param_on_off(i).value = read_float(field(7));
    if (param_on_off(i).value != 0.0f) last = i;
  }
  rebuild(last + 1);
}

bool Plugin::export_preset(const std::string& path) {
  kova::core::log()->debug("Plugin::export_preset <{}>", path);
  std::string error;
  if (kova::core::write_file_atomically(path, export_string(), &error)) return true;
  kova::core::log()->error("Plugin::export_preset <{}> failed: {}", path, error);
  return false;
}

bool Plugin::import_preset(const std::string& path) {
  kova::core::log()->debug("Plugin::import_preset <{}>", path);
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    kova::core::log()->warn("Plugin::import_preset <{}> cannot be opened", path);
    return false;
  }
  std::string text;
  try {
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::exception& e) {
    // A folder opens like a file and fails only on reading.
    kova::core::log()->warn("Plugin::import_preset <{}> cannot be read: {}", path, e.what());
    return false;
  }
  if (in.bad()) {
    kova::core::log()->warn("Plugin::import_preset <{}> cannot be read", path);
    return false;
  }
  if (text.empty()) {
    kova::core::log()->warn("Plugin::import_preset <{}> is empty", path);
    return false;
  }
  json::JSON doc;
  if (!parse_document(text, path, doc)) return false;
  apply_document(doc);
  return true;
}

}  // namespace lmb
