/*
 * Writes the model's settings as a JSON preset document and loads such documents back, from text
 * or from a file. Export reads the settings store directly and dumps one object. Both imports
 * parse first and then meet in apply_document, which reads the values through a DocumentReader
 * into locals. The reader keeps the first fatal problem and gathers a warning for each clamped
 * value. The store is written after that check has passed, and a rebuild then carries the new
 * settings into the ranges, the colour table and the cached copies.
 */
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>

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

// The sliders form one flat array in which field f of slot i sits at SLIDER_FIELDS × i + f, so
// green (2) of slot 2 is element 18. The names below, the appends in export_string and the field
// numbers in apply_document must keep the same order.
constexpr int SLIDER_FIELDS = 8;
const char* const SLIDER_FIELD_NAMES[SLIDER_FIELDS] = {"position", "red", "green", "blue",
                                                       "alpha", "extra", "gs", "on/off"};

// A float the model holds but a document cannot: not-a-number writes as 0, infinities as
// the largest float, so that the reader takes every exported file back.
float finite(float v) {
  if (std::isnan(v)) return 0.0f;
  if (std::isinf(v)) return v > 0 ? FLT_MAX : -FLT_MAX;
  return v;
}

// The settings of one document, read and checked before any of them reaches the model.
class DocumentReader {
 public:
  // A floating member that must fit a float; the range is enforced when given.
  float number(const std::string& key, const json::JSON& value, double lo = -INFINITY, double hi = INFINITY) {
    const double d = value.ToFloatLenient();
    // Tested before clamping, so 1e39 fails the document even for a setting limited to 0..1, where
    // 5 would merely become 1 with a warning. Exactly FLT_MAX passes, since finite() may hand that
    // out.
    if (std::fabs(d) > static_cast<double>(FLT_MAX)) {
      // Later failures are dropped. Reading carries on with a placeholder 0, which does no harm
      // because apply_document discards all values once a failure is set.
      if (m_failure.empty()) m_failure = fmt::format("{} {} does not fit a float", key, d);
      return 0.0f;
    }
    return static_cast<float>(clamp(key, d, lo, hi));
  }
  // A whole number within [lo, hi]: a floating member is truncated toward zero, and one
  // that is then still outside the range is clamped.
  int integer(const std::string& key, const json::JSON& value, int lo, int hi) {
    const double d = value.ToFloatLenient();
    const double whole = std::trunc(d);
    // The range is tested on the truncated value, which also makes the cast to int fit. For 0..2,
    // 2.9 gives 2 and −0.5 gives 0, both without a warning; 3.2 falls through and is clamped to 2,
    // and the warning quotes 3.2 as the document had it.
    if (whole >= lo && whole <= hi) return static_cast<int>(whole);
    return static_cast<int>(clamp(key, d, lo, hi));
  }
  // A member the model keeps whatever its value, narrowed to 32 bits as it stands.
  int any_integer(const json::JSON& value) { return static_cast<int32_t>(value.ToIntLenient()); }

  const std::string& failure() const { return m_failure; }
  const std::vector<std::string>& warnings() const { return m_warnings; }

 private:
  double clamp(const std::string& key, double d, double lo, double hi) {
    // With the default infinite bounds a finite number passes here unchanged and leaves no
    // warning.
    if (d >= lo && d <= hi) return d;
    const double c = d < lo ? lo : hi;
    m_warnings.push_back(fmt::format("{} {} is outside {}..{}; clamped to {}", key, d, lo, hi, c));
    return c;
  }

  std::string m_failure;
  std::vector<std::string> m_warnings;
};

std::string quoted(const std::string& key) { return "\"" + key + "\""; }

}  // namespace

// Values beyond a setting's range are written as they are: a position of 1.5 exports as 1.5, and
// the import clamps it to 1.
std::string Plugin::export_string() {
  json::JSON doc = json::JSON::Make(json::JSON::Class::Object);
  doc[KEY_VERSION] = PLUGIN_VERSION;
  doc[KEY_TRANSPARENCY] = finite(params.fetch<ParamFloatSlider>(PARAM_TRANSP_STR).value);
  doc[KEY_SCALE] = params.fetch<ParamInt>(PARAM_SCALE).value;
  doc[KEY_MODE] = params.fetch<ParamInt>(PARAM_MODE).value;
  doc[KEY_SATURATION] = params.fetch<ParamInt>(PARAM_SATURATION).value;
  doc[KEY_SHARP] = params.fetch<ParamInt>(PARAM_SHARP).value;

  json::JSON sliders = json::JSON::Make(json::JSON::Class::Array);
  for (int i = 0; i < RANGE_SLOTS; ++i) {
    const auto& rgb = param_rgb(i);
    sliders.append(finite(param_pos(i).value));
    sliders.append(finite(rgb.r));
    sliders.append(finite(rgb.g));
    sliders.append(finite(rgb.b));
    sliders.append(finite(rgb.a));
    sliders.append(param_extra(i).value);
    sliders.append(param_gs(i).value);
    sliders.append(finite(param_on_off(i).value));
  }
  doc[KEY_SLIDERS] = std::move(sliders);
  return doc.dump(1, "  ");
}

namespace {

// Logs a problem of the document `source` and hands it to the caller.
void report(const std::string& source, const std::string& what, std::vector<std::string>* messages) {
  // The source goes to the log alone; a caller showing `messages` has to say itself which document
  // they concern.
  kova::core::log()->warn("Plugin::import_preset <{}> {}", source, what);
  if (messages) messages->push_back(what);
}

// Parses a preset document; `source` names it in the log. False when it is not one.
bool parse_document(const std::string& text, const std::string& source, json::JSON& doc,
                    std::vector<std::string>* messages) {
  std::vector<std::string> errors;
  doc = json::JSON::Load(text, errors);
  if (!errors.empty()) {
    report(source, "is not a valid preset document: " + errors.front(), messages);
    return false;
  }
  // Text such as [1, 2] is valid JSON but has no members to look up by key.
  if (doc.JSONType() != json::JSON::Class::Object) {
    report(source, "is not a valid preset document: the top-level value is not an object", messages);
    return false;
  }
  return true;
}

}  // namespace

bool Plugin::import_string(const std::string& text, std::vector<std::string>* messages) {
  json::JSON doc;
  if (!parse_document(text, "text", doc, messages)) return false;
  return apply_document(doc, "text", messages);
}

bool Plugin::apply_document(const json::JSON& doc, const std::string& source, std::vector<std::string>* messages) {
  kova::core::log()->debug("Plugin::import_preset preset from version: {}", doc.at(KEY_VERSION).ToString());

  // Everything is read and checked first: a document with a value the model cannot hold
  // changes nothing.
  DocumentReader r;
  const float transparency = r.number(quoted(KEY_TRANSPARENCY), doc.at(KEY_TRANSPARENCY), 0.0, 1.0);
  const int scale = r.integer(quoted(KEY_SCALE), doc.at(KEY_SCALE), 0, 1);
  // Stored as a number only: the ranges come from the sliders below, and built-in preset `mode` is
  // not loaded.
  const int mode = r.any_integer(doc.at(KEY_MODE));
  const int saturation = r.integer(quoted(KEY_SATURATION), doc.at(KEY_SATURATION), 0, kMeasureLast);
  const int sharp = r.integer(quoted(KEY_SHARP), doc.at(KEY_SHARP), 0, 2);

  struct Slot {
    float pos, r, g, b, a, on_off;
    bool extra, gs;
  };
  Slot slots[RANGE_SLOTS];
  const json::JSON& sliders = doc.at(KEY_SLIDERS);
  for (int i = 0; i < RANGE_SLOTS; ++i) {
    auto field = [&](int f) -> const json::JSON& {
      return sliders.at(static_cast<std::size_t>(SLIDER_FIELDS * i + f));
    };
    auto name = [&](int f) {
      // For slot 3 and field 1 this gives "sliders"[25] (red of range slot 3).
      return fmt::format("{}[{}] ({} of range slot {})", quoted(KEY_SLIDERS), SLIDER_FIELDS * i + f,
                         SLIDER_FIELD_NAMES[f], i);
    };
    Slot& s = slots[i];
    s.pos = r.number(name(0), field(0), 0.0, 1.0);
    s.r = r.number(name(1), field(1), 0.0, 1.0);
    s.g = r.number(name(2), field(2), 0.0, 1.0);
    s.b = r.number(name(3), field(3), 0.0, 1.0);
    s.a = r.number(name(4), field(4), 0.0, 1.0);
    s.extra = field(5).ToBool();
    s.gs = field(6).ToBool();
    // Read without bounds, because any value other than 0 counts as on.
    s.on_off = r.number(name(7), field(7));
  }
  if (!r.failure().empty()) {
    report(source, "is not a valid preset document: " + r.failure(), messages);
    return false;
  }
  // Clamp warnings are reported once the document is accepted; a rejected one reports its failure
  // alone.
  for (const std::string& w : r.warnings()) report(source, w, messages);

  // Otherwise a later set_range_count could put a position held from the old settings over an
  // imported one.
  drop_held_positions();
  params.fetch<ParamFloatSlider>(PARAM_TRANSP_STR).value = transparency;
  params.fetch<ParamInt>(PARAM_SCALE).value = scale;
  params.fetch<ParamInt>(PARAM_MODE).value = mode;
  params.fetch<ParamInt>(PARAM_SATURATION).value = saturation;
  params.fetch<ParamInt>(PARAM_SHARP).value = sharp;
  // The highest slot that is on decides the count, so gaps are filled: with slots 0 and 3 on,
  // rebuild(4) makes ranges of slots 1 and 2 too. With none on, one range remains.
  int last = 0;
  for (int i = 0; i < RANGE_SLOTS; ++i) {
    const Slot& s = slots[i];
    param_pos(i).value = s.pos;
    auto& rgb = param_rgb(i);
    rgb.r = s.r;
    rgb.g = s.g;
    rgb.b = s.b;
    rgb.a = s.a;
    param_extra(i).value = s.extra;
    param_gs(i).value = s.gs;
    param_on_off(i).value = s.on_off;
    if (s.on_off != 0.0f) last = i;
  }
  rebuild(last + 1);
  return true;
}

// `problem` is left untouched on success.
bool Plugin::export_preset(const std::string& path, std::string* problem) {
  kova::core::log()->debug("Plugin::export_preset <{}>", path);
  std::string error;
  if (kova::core::write_file_atomically(path, export_string(), &error)) return true;
  kova::core::log()->error("Plugin::export_preset <{}> failed: {}", path, error);
  if (problem) *problem = error;
  return false;
}

bool Plugin::import_preset(const std::string& path, std::vector<std::string>* messages) {
  kova::core::log()->debug("Plugin::import_preset <{}>", path);
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    report(path, std::string("cannot be opened (") + std::strerror(errno) + ")", messages);
    return false;
  }
  std::string text;
  try {
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::exception& e) {
    // A folder opens like a file and fails only on reading.
    report(path, std::string("cannot be read: ") + e.what(), messages);
    return false;
  }
  if (in.bad()) {
    report(path, "cannot be read", messages);
    return false;
  }
  // Caught here so that the user reads "is empty" rather than a parser error.
  if (text.empty()) {
    report(path, "is empty", messages);
    return false;
  }
  json::JSON doc;
  if (!parse_document(text, path, doc, messages)) return false;
  return apply_document(doc, path, messages);
}

}  // namespace lmb
