// The effect as an OBS Studio video filter, drawn on the GPU. Each filter is one effect
// instance driven through the effect's entry point as the lumaband command drives it; the
// model's colour table and scale strip go to the GPU as textures, and the shader text is the
// model's own (model/gpu_mapping.h), so a frame equals the command's within one step.
// Handles: every source kind (the filter draws through an effect), settings OBS hands over
// again unchanged (no change), "as the preset" after a pick (the preset's own measure and
// transitions), missing or bad preset files (said on the panel and in the log; the preset in
// use stays and the panel shows it), null settings, sources of size 0 or not yet loaded (the
// picture passes through), source size changes (the scale is drawn anew), log footage (the
// camera encodings and LUT files through OpenColorIO's own shader text, legal range unless the
// user says full; an input or LUT refused is said as a preset file is, and a button clears the
// LUT, whose path OBS shows read-only), exposure in stops from the scene luminance of
// log and linear inputs (through OpenColorIO's shader text as well; on a picture without scene
// light the picture passes through, said in the log and on the panel), OBS's Rec. 2100 (PQ or
// HLG) canvas under the nits measure (the filter takes the source's light as OBS holds it, 1.0
// at the SDR white level or at 80 cd/m², measures its nits, draws the colours as OBS draws an SDR
// picture and hands the light on: the picture keeps its HDR range; the input setting is not
// read there, OBS has decoded the picture). Does not handle: the other measures on an HDR canvas
// (they read the picture OBS has tone-mapped to SDR), an OpenColorIO config's colour spaces (the
// lumaband command has them), the Preset Editor and the LUT and preset export buttons (the
// lumaband command has them).
//
// OpenColorIO's shader text is rewritten for OBS's effect parser in obs/ocio_hlsl_rewrite.cpp.
//
// Sections: Setting keys, Log, Defaults, Properties, Textures, Update, Create and destroy,
// Render, Registration.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <boost/algorithm/string/predicate.hpp>
#include <fmt/format.h>
#include <obs-module.h>
#include <spdlog/sinks/base_sink.h>

#include "adapter/lumaband.h"
#include "cli/options.h"
#include "cli/session.h"
#include "colour/canvas_light.h"
#include "colour/input_transform.h"
#include "kova/core/error_stream_to_log.h"
#include "kova/core/log.h"
#include "model/gpu_mapping.h"
#include "model/mapping_constants.h"
#include "model/plugin.h"
#include "model/presets.h"
#include "obs/ocio_hlsl_rewrite.h"
#include "storage/preset_loader.h"
#include "storage/shipped_presets.h"

OBS_DECLARE_MODULE()
OBS_MODULE_USE_DEFAULT_LOCALE("lumaband-obs", "en-US")

namespace {

using lmb::cli::CliError;
using lmb::cli::EffectOptions;
using kova::core::warn_now;
using lmb::cli::UsageError;
using lmb::ObsView;
using lmb::ViewTexture;

// === Setting keys ===

constexpr const char* SETTING_PRESET = "preset";
constexpr const char* SETTING_PRESET_FILE = "preset_file";
constexpr const char* SETTING_TRANSITIONS = "transitions";
constexpr const char* SETTING_MEASURE = "measure";
constexpr const char* SETTING_SCALE = "scale";
constexpr const char* SETTING_TRANSPARENCY = "transparency";
constexpr const char* SETTING_INPUT = "input";
constexpr const char* SETTING_LUT = "lut";
constexpr const char* SETTING_RANGE = "range";
// Not settings: the panel's line saying why the measure cannot be shown, the line saying which
// preset file or input was refused, and the button that clears the LUT file (OBS shows a path
// read-only, with only a browse button).
constexpr const char* PROPERTY_MEASURE_PROBLEM = "measure_problem";
constexpr const char* PROPERTY_REFUSED = "refused";
constexpr const char* PROPERTY_CLEAR_LUT = "lut_clear";

// The effect's own defaults for a new instance.
constexpr bool kDefaultScale = true;
// 80 %, as the other hosts show it: the session puts it on the effect's 16.16 step.
constexpr double kDefaultTransparency = 0.8;
// Video programs hand log footage in legal range, expanded to 0..1.
constexpr const char* kDefaultInput = "video";
constexpr const char* kDefaultRange = "legal";
constexpr lmb::colour::Range kHostRange = lmb::colour::Range::Legal;
// The resource prefixes of OpenColorIO's shader texts inside the effect: the view, and the
// scene luminance the stops are read from, and the display light the nits are read from.
constexpr const char* kViewPrefix = "lmb_ocio";
constexpr const char* kScenePrefix = "lmb_ocio_scene";
constexpr const char* kNitsPrefix = "lmb_ocio_nits";
constexpr const char* kHdrPrefix = "lmb_ocio_hdr";
constexpr const char* kCanvasPrefix = "lmb_ocio_canvas";
// What OBS's scRGB light holds at 1.0, in cd/m².
constexpr float kScrgbWhite = 80.0f;

// The largest texture side the filter draws; OBS's own canvas stops there too.
constexpr uint32_t kMaxSide = 16384;

// === Log ===
// Inside OBS the effect's log goes to its own file and to OBS's log, never to a standard
// stream: those belong to OBS.

class ObsLogSink : public spdlog::sinks::base_sink<std::mutex> {
 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    int level = LOG_INFO;
    if (msg.level >= spdlog::level::err) level = LOG_ERROR;
    else if (msg.level == spdlog::level::warn) level = LOG_WARNING;
    else if (msg.level <= spdlog::level::debug) level = LOG_DEBUG;
    const std::string text(msg.payload.data(), msg.payload.size());
    blog(level, "[lumaband-obs] %s", text.c_str());
  }
  void flush_() override {}
};

// Setting changes, set-up and set-down are serialised across filters: they read the
// process-wide preset library and answer the process-wide file dialog.
std::mutex g_settings;

// The JSON reader reports on std::cerr; while this lives those lines go to the log.
kova::core::error_stream_to_log errors_to_log() { return kova::core::error_stream_to_log::into_log("obs: "); }

// What the user chose in the properties panel. Empty words mean "as the preset".
struct Choice {
  std::string preset;       // a name from the list; empty: the preset new effects start with
  std::string preset_file;  // a .lmb/.lmbp file; when set it is the preset
  std::string transitions;  // a TRANSITION_WORDS word or empty
  std::string measure;      // a MEASURE_WORDS word or empty
  bool scale = kDefaultScale;
  double transparency = kDefaultTransparency;
  std::string input = kDefaultInput;  // an encoding word
  std::string lut;                    // a LUT file; empty: none
  std::string range = kDefaultRange;  // "legal" or "full"
  bool operator==(const Choice&) const = default;
};

std::string text_of(obs_data_t* settings, const char* key) {
  const char* text = settings ? obs_data_get_string(settings, key) : nullptr;
  return text ? text : "";
}

Choice read_choice(obs_data_t* settings) {
  Choice c;
  c.preset = text_of(settings, SETTING_PRESET);
  c.preset_file = text_of(settings, SETTING_PRESET_FILE);
  c.transitions = text_of(settings, SETTING_TRANSITIONS);
  c.measure = text_of(settings, SETTING_MEASURE);
  if (settings) {
    c.scale = obs_data_get_bool(settings, SETTING_SCALE);
    c.transparency = obs_data_get_double(settings, SETTING_TRANSPARENCY);
    c.input = text_of(settings, SETTING_INPUT);
    c.lut = text_of(settings, SETTING_LUT);
    c.range = text_of(settings, SETTING_RANGE);
  }
  return c;
}

// === Defaults ===

void lumaband_defaults(obs_data_t* settings) {
  if (!settings) return;
  obs_data_set_default_string(settings, SETTING_PRESET, "");
  obs_data_set_default_string(settings, SETTING_PRESET_FILE, "");
  obs_data_set_default_string(settings, SETTING_TRANSITIONS, "");
  obs_data_set_default_string(settings, SETTING_MEASURE, "");
  obs_data_set_default_bool(settings, SETTING_SCALE, kDefaultScale);
  obs_data_set_default_double(settings, SETTING_TRANSPARENCY, kDefaultTransparency);
  obs_data_set_default_string(settings, SETTING_INPUT, kDefaultInput);
  obs_data_set_default_string(settings, SETTING_LUT, "");
  obs_data_set_default_string(settings, SETTING_RANGE, kDefaultRange);
}

// === Properties ===

// A list of the command's value words, "as the preset" first; labels from the locale.
void add_word_list(obs_properties_t* props, const char* key, const std::string& label_key,
                   const std::vector<std::string>& words) {
  obs_property_t* list =
      obs_properties_add_list(props, key, obs_module_text(label_key.c_str()), OBS_COMBO_TYPE_LIST,
                              OBS_COMBO_FORMAT_STRING);
  obs_property_list_add_string(list, obs_module_text("Lumaband.AsThePreset"), "");
  for (const auto& word : words)
    obs_property_list_add_string(list, obs_module_text((label_key + "." + word).c_str()), word.c_str());
}

bool measure_changed(void* data, obs_properties_t* props, obs_property_t*, obs_data_t* settings);
bool clear_lut(obs_properties_t* props, obs_property_t*, void* data);
void show_filter_state(void* data, obs_properties_t* props);

obs_properties_t* lumaband_properties(void* data) {
  obs_properties_t* props = obs_properties_create();
  obs_property_t* preset = obs_properties_add_list(props, SETTING_PRESET, obs_module_text("Lumaband.Preset"),
                                                   OBS_COMBO_TYPE_LIST, OBS_COMBO_FORMAT_STRING);
  obs_property_list_add_string(preset, obs_module_text("Lumaband.Preset.Default"), "");
  // Stored values are the names: the built-in presets, the library's, then the shipped ones,
  // which the session finds by name after the others (one a library preset's name hides
  // is left out).
  std::vector<std::string> names;
  for (int i = 0; i < lmb::PRESET_COUNT; ++i) names.emplace_back(lmb::preset_name[i]);
  {
    std::lock_guard<std::mutex> settings(g_settings);
    lmb::PresetLoader::load_presets();
    for (size_t id = 0; id < lmb::PresetLoader::s_presets.size(); ++id)
      names.push_back(lmb::PresetLoader::preset_name(int(id)));
  }
  const size_t listed = names.size();
  for (const lmb::ShippedPreset& p : lmb::shipped_presets())
    if (std::none_of(names.begin(), names.begin() + std::ptrdiff_t(listed),
                     [&](const std::string& name) { return boost::algorithm::iequals(name, p.name); }))
      names.emplace_back(p.name);
  for (const std::string& name : names) obs_property_list_add_string(preset, name.c_str(), name.c_str());
  const std::string filter = fmt::format("{} (*.lmb *.lmbp)", obs_module_text("Lumaband.PresetFile.Filter"));
  obs_properties_add_path(props, SETTING_PRESET_FILE, obs_module_text("Lumaband.PresetFile"), OBS_PATH_FILE,
                          filter.c_str(), nullptr);
  add_word_list(props, SETTING_TRANSITIONS, "Lumaband.Transitions", lmb::cli::TRANSITION_WORDS);
  add_word_list(props, SETTING_MEASURE, "Lumaband.Measure", lmb::cli::MEASURE_WORDS);
  obs_properties_add_bool(props, SETTING_SCALE, obs_module_text("Lumaband.Scale"));
  obs_properties_add_float_slider(props, SETTING_TRANSPARENCY, obs_module_text("Lumaband.Transparency"), 0.0, 1.0,
                                  0.01);
  obs_property_t* input = obs_properties_add_list(props, SETTING_INPUT, obs_module_text("Lumaband.Input"),
                                                  OBS_COMBO_TYPE_LIST, OBS_COMBO_FORMAT_STRING);
  obs_property_set_long_description(input, obs_module_text("Lumaband.Input.Description"));
  for (const auto& word : lmb::colour::encoding_words())
    obs_property_list_add_string(input, obs_module_text(("Lumaband.Input." + word).c_str()), word.c_str());
  // The extensions the colour library reads LUTs from, as `--lut` lists them.
  const std::string luts =
      fmt::format("{} (*.cube *.3dl *.spi1d *.spi3d *.csp *.clf)", obs_module_text("Lumaband.LutFile.Filter"));
  obs_property_t* lut =
      obs_properties_add_path(props, SETTING_LUT, obs_module_text("Lumaband.LutFile"), OBS_PATH_FILE, luts.c_str(), nullptr);
  obs_property_set_long_description(lut, obs_module_text("Lumaband.LutFile.Description"));
  if (data) obs_properties_add_button(props, PROPERTY_CLEAR_LUT, obs_module_text("Lumaband.LutFile.Clear"), clear_lut);
  obs_property_t* range = obs_properties_add_list(props, SETTING_RANGE, obs_module_text("Lumaband.Range"),
                                                  OBS_COMBO_TYPE_LIST, OBS_COMBO_FORMAT_STRING);
  for (const char* word : {"legal", "full"})
    obs_property_list_add_string(range, obs_module_text(fmt::format("Lumaband.Range.{}", word).c_str()), word);
  // Shown while the measure cannot be: filled in by measure_changed, which every setting that
  // bears on it calls (OBS also calls it once when the panel opens).
  obs_property_t* problem = obs_properties_add_text(props, PROPERTY_MEASURE_PROBLEM, "", OBS_TEXT_INFO);
  obs_property_text_set_info_type(problem, OBS_TEXT_INFO_WARNING);
  obs_property_set_visible(problem, false);
  // Shown while a preset file or an input the user picked is refused: the panel then shows
  // the setting in use, and this line what was refused and why.
  obs_property_t* refused = obs_properties_add_text(props, PROPERTY_REFUSED, "", OBS_TEXT_INFO);
  obs_property_text_set_info_type(refused, OBS_TEXT_INFO_WARNING);
  obs_property_set_visible(refused, false);
  if (data) {
    for (const char* key :
         {SETTING_PRESET, SETTING_PRESET_FILE, SETTING_MEASURE, SETTING_INPUT, SETTING_LUT, SETTING_RANGE})
      obs_property_set_modified_callback2(obs_properties_get(props, key), measure_changed, data);
    show_filter_state(data, props);
  }
  return props;
}

// === Textures ===

// A texture of floats as OBS holds them: one channel, or RGBA for three; null when the
// values do not fill it.
gs_texture_t* create_texture(const lmb::colour::GpuTexture& t) {
  const size_t texels = size_t(t.width) * size_t(t.height) * size_t(std::max(t.depth, 1));
  if (t.width <= 0 || t.height <= 0 || (t.channels != 1 && t.channels != 3) ||
      t.values.size() != texels * size_t(t.channels))
    return nullptr;
  std::vector<float> rgba;
  const float* values = t.values.data();
  if (t.channels == 3) {
    rgba.resize(texels * 4, 1.0f);
    for (size_t i = 0; i < texels; ++i) std::copy_n(&t.values[3 * i], 3, &rgba[4 * i]);
    values = rgba.data();
  }
  const gs_color_format format = t.channels == 3 ? GS_RGBA32F : GS_R32F;
  const auto* data = reinterpret_cast<const uint8_t*>(values);
  if (t.depth > 0) return gs_voltexture_create(t.width, t.height, t.depth, format, 1, &data, 0);
  return gs_texture_create(t.width, t.height, format, 1, &data, 0);
}

// The user's words for an input, for the log.
std::string input_words(const lmb::colour::InputSettings& s) {
  if (!s.lut.empty()) return fmt::format("LUT \"{}\"", s.lut);
  return fmt::format("input \"{}\"", s.input);
}

// === Update ===

class Filter {
 public:
  explicit Filter(obs_source_t* source);
  ~Filter();
  Filter(const Filter&) = delete;
  Filter& operator=(const Filter&) = delete;

  void update(obs_data_t* settings);
  void render();
  // The colour space the filter draws in: the source's light on an HDR canvas under the nits
  // measure (scRGB when the source holds it so, else OBS's extended Rec. 709), else sRGB as before.
  gs_color_space color_space();
  // Why the measure in force cannot be shown (one line), or empty.
  std::string measure_problem();
  // The preset file or input the last change refused and why (one line), or empty.
  std::string refused();
  obs_source_t* source() const { return m_source; }

 private:
  // Refusals of single values are added to `refused`, one line each.
  EffectOptions changes(const Choice& next, std::vector<std::string>* refused) const;
  // Applies `change`; returns why it was refused (also logged), or empty.
  std::string apply(const std::string& what, const EffectOptions& change);
  void refresh_gpu_copies();
  void refresh_view();
  void refresh_problem();
  void upload(uint32_t width, uint32_t height);
  void build_effect();
  void destroy_effect();
  void build_canvas_effect();
  // The space of the source's light when the filter reads it (see color_space), or none.
  std::optional<gs_color_space> light_space();

  obs_source_t* m_source;
  std::mutex m_mutex;  // the session and the CPU copies below; render runs on OBS's graphics thread
  std::unique_ptr<lmb::cli::Session> m_session;
  std::string m_start_preset;  // the preset number the instance started with
  std::optional<Choice> m_applied;

  // What the GPU gets, made on settings changes and uploaded by render.
  std::vector<uint8_t> m_table;
  bool m_table_dirty = false;
  bool m_scale_dirty = false;
  bool m_scale_on = false;
  int m_measure = 0;
  float m_transparency = 0.0f;
  // The stops measure on a picture without scene light: the picture passes through.
  std::string m_problem;
  std::string m_refused;  // what the last change refused, for the panel
  // The effect for the input in force, made when the input changes and built by the next
  // render; an empty text passes the picture through. With scene light it reads the stops too.
  std::optional<lmb::colour::InputSettings> m_view_settings;
  std::string m_effect_text;
  std::vector<ViewTexture> m_view_textures;
  bool m_effect_dirty = false;

  // Graphics objects, touched only inside the graphics context.
  gs_effect_t* m_effect = nullptr;
  std::vector<std::pair<gs_eparam_t*, gs_texture_t*>> m_view_bound;
  gs_eparam_t* m_param_table = nullptr;
  gs_eparam_t* m_param_scale = nullptr;
  gs_eparam_t* m_param_scale_on = nullptr;
  gs_eparam_t* m_param_measure = nullptr;
  gs_eparam_t* m_param_transparency = nullptr;
  gs_texture_t* m_table_texture = nullptr;
  gs_texture_t* m_scale_texture = nullptr;
  uint32_t m_scale_width = 0, m_scale_height = 0;

  // The effect on an HDR canvas's light: the same for every input, built on its first frame.
  ObsView m_canvas_view;
  bool m_canvas_tried = false;
  gs_effect_t* m_canvas_effect = nullptr;
  std::vector<std::pair<gs_eparam_t*, gs_texture_t*>> m_canvas_bound;
};

// The effect changes that take the effect from the last applied choice to `next`. A new
// preset, or a setting going back to "as the preset", applies the preset and then every
// explicit setting again, so that the effect always shows what the panel says.
EffectOptions Filter::changes(const Choice& next, std::vector<std::string>* refused) const {
  EffectOptions o;
  // A value the command refuses (a scene file edited by hand) keeps only its own setting.
  auto set = [&o, refused](const char* option, const std::string& value) {
    if (value.empty()) return;
    try {
      lmb::cli::set_effect_option(option, value, o);
    } catch (const UsageError& e) {
      warn_now(fmt::format("obs::update \"{}\" refused, the setting stays as it was: {}", value, e.message));
      refused->push_back(fmt::format("\"{}\" refused: {}", value, e.message));
    }
  };
  const Choice* last = m_applied ? &*m_applied : nullptr;
  const bool whole = !last || last->preset != next.preset || last->preset_file != next.preset_file ||
                     (!last->transitions.empty() && next.transitions.empty()) ||
                     (!last->measure.empty() && next.measure.empty());
  if (whole) {
    if (!next.preset_file.empty()) o.preset = next.preset_file;
    else if (!next.preset.empty()) o.preset = next.preset;
    else if (last) o.preset = m_start_preset;  // a new instance already holds its start preset
  }
  if (whole || last->transitions != next.transitions) set("--transitions", next.transitions);
  if (whole || last->measure != next.measure) set("--measure", next.measure);
  if (whole || last->scale != next.scale) set("--scale", next.scale ? "on" : "off");
  if (whole || last->transparency != next.transparency) set("--transparency", fmt::format("{}", next.transparency));
  // The encoding's three settings go together: the session refuses a LUT beside a camera
  // input, and the panel's later change of one of them must bring the others along.
  if (!last || last->input != next.input || last->lut != next.lut || last->range != next.range) {
    set("--input", next.input);
    o.lut = next.lut;
    set("--range", next.range);
  }
  return o;
}

std::string Filter::apply(const std::string& what, const EffectOptions& change) {
  std::string why;
  try {
    m_session->apply_options(change);
    return why;
  } catch (const UsageError& e) {
    why = e.message;
  } catch (const CliError& e) {
    why = e.message;
  }
  warn_now(fmt::format("obs::update {} refused, the setting stays as it was: {}", what, why));
  return fmt::format("{} refused: {}", what, why);
}

void Filter::update(obs_data_t* settings) {
  Choice next = read_choice(settings);
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_session) return;
  // A preset picked from the list replaces a preset file chosen before.
  if (m_applied && m_applied->preset != next.preset && m_applied->preset_file == next.preset_file &&
      !next.preset_file.empty()) {
    next.preset_file.clear();
    if (settings) obs_data_set_string(settings, SETTING_PRESET_FILE, "");
  }
  // OBS hands the settings over again on many occasions; only a change is the user's change.
  if (m_applied && *m_applied == next) return;
  std::lock_guard<std::mutex> serial(g_settings);
  auto errors = errors_to_log();
  std::vector<std::string> refused;
  try {
    // The preset on its own: a file that cannot be read must not hold back the rest.
    const EffectOptions all = changes(next, &refused);
    EffectOptions one;
    one.preset = all.preset;
    std::string why = one.preset ? apply(fmt::format("preset \"{}\"", *one.preset), one) : "";
    if (!why.empty()) {
      // The panel goes back to the preset in force.
      refused.push_back(why);
      next.preset = m_applied ? m_applied->preset : "";
      next.preset_file = m_applied ? m_applied->preset_file : "";
    }
    one = {};
    one.transitions = all.transitions;
    one.measure = all.measure;
    one.scale = all.scale;
    one.transparency = all.transparency;
    apply("settings", one);
    one = {};
    one.input = all.input;
    one.lut = all.lut;
    one.range = all.range;
    if (one.input || one.lut || one.range) {
      const std::string what = fmt::format("input \"{}\", LUT \"{}\", range \"{}\"", next.input, next.lut, next.range);
      if (why = apply(what, one); !why.empty()) refused.push_back(why);
    }
    // The panel shows the encoding in force, whatever was refused of it.
    const lmb::colour::InputTransform& in_force = m_session->input();
    next.input = in_force.settings().input;
    next.lut = in_force.settings().lut;
    next.range = in_force.range() == lmb::colour::Range::Legal ? "legal" : "full";
  } catch (const std::exception& e) {
    warn_now(std::string("obs::update ") + e.what());
  }
  m_refused.clear();
  for (const std::string& why : refused) m_refused += (m_refused.empty() ? "" : "\n") + why;
  if (settings && !refused.empty()) {
    obs_data_set_string(settings, SETTING_PRESET, next.preset.c_str());
    obs_data_set_string(settings, SETTING_PRESET_FILE, next.preset_file.c_str());
    obs_data_set_string(settings, SETTING_INPUT, next.input.c_str());
    obs_data_set_string(settings, SETTING_LUT, next.lut.c_str());
    obs_data_set_string(settings, SETTING_RANGE, next.range.c_str());
  }
  // A refused value is not tried again when OBS hands it over once more.
  m_applied = next;
  refresh_gpu_copies();
  refresh_view();
  refresh_problem();
}

std::string Filter::measure_problem() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_problem;
}

std::string Filter::refused() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_refused;
}

// Said in the log once each time it comes about, not on every update.
void Filter::refresh_problem() {
  std::string why;
  try {
    why = m_session->measure_problem();
  } catch (const CliError& e) {
    warn_now("obs::update " + e.message);
  }
  if (why == m_problem) return;
  m_problem = why;
  if (why.empty()) kova::core::log()->info("obs::update the stops measure is shown");
  else warn_now("obs::update measure \"stops\" shows the picture as it is: " + why);
}

// The panel's warnings: the measure that cannot be shown, and what was refused.
void show_filter_state(void* data, obs_properties_t* props) {
  auto* filter = static_cast<Filter*>(data);
  obs_property_t* problem = obs_properties_get(props, PROPERTY_MEASURE_PROBLEM);
  obs_property_set_description(problem, obs_module_text("Lumaband.Measure.Unshowable"));
  obs_property_set_visible(problem, !filter->measure_problem().empty());
  const std::string refused = filter->refused();
  obs_property_t* said = obs_properties_get(props, PROPERTY_REFUSED);
  obs_property_set_description(said, fmt::format("{} {}", obs_module_text("Lumaband.Refused"), refused).c_str());
  obs_property_set_visible(said, !refused.empty());
}

// The panel's warnings follow the settings as the filter applies them. OBS may call this
// before it hands the same settings to lumaband_update, which then finds no change.
bool measure_changed(void* data, obs_properties_t* props, obs_property_t*, obs_data_t* settings) {
  try {
    static_cast<Filter*>(data)->update(settings);
    show_filter_state(data, props);
  } catch (const std::exception& e) {
    warn_now(std::string("obs::update ") + e.what());
  }
  return true;
}

// The LUT file set to none through OBS, which then hands the settings to lumaband_update and
// redraws the panel.
bool clear_lut(obs_properties_t* props, obs_property_t*, void* data) {
  if (!data) return false;
  try {
    obs_data_t* change = obs_data_create();
    obs_data_set_string(change, SETTING_LUT, "");
    obs_source_update(static_cast<Filter*>(data)->source(), change);
    obs_data_release(change);
    show_filter_state(data, props);
  } catch (const std::exception& e) {
    warn_now(std::string("obs::update ") + e.what());
  }
  return true;
}

void Filter::refresh_gpu_copies() {
  try {
    const lmb::Plugin& model = m_session->model();
    m_table = lmb::table_texels(model);
    // The effect reads stops whenever the input has scene light; without it the picture
    // passes through (render). Nits every input has.
    m_measure = model.saturation >= 1 && model.saturation <= lmb::kMeasureLast ? model.saturation : 0;
    m_transparency = model.transparency;
    m_scale_on = model.scale == 1;
    m_table_dirty = m_scale_dirty = true;
  } catch (const CliError& e) {
    warn_now("obs::update " + e.message);
  }
}

// OpenColorIO writes the shader text once per input change; the next render builds it.
void Filter::refresh_view() {
  const lmb::colour::InputTransform& input = m_session->input();
  if (m_view_settings && *m_view_settings == input.settings()) return;
  m_view_settings = input.settings();
  m_effect_dirty = true;
  try {
    ObsView view = lmb::obs_view(input.gpu(lmb::colour::GpuLanguage::Hlsl, lmb::VIEW_FUNCTION, kViewPrefix));
    // The same rewrites for OBS as the view's: its textures are the effect's as well.
    ObsView scene;
    if (input.scene_light())
      scene = lmb::obs_view(input.gpu_luminance(lmb::colour::GpuLanguage::Hlsl, lmb::LUMINANCE_FUNCTION, kScenePrefix));
    ObsView nits = lmb::obs_view(input.gpu_nits(lmb::colour::GpuLanguage::Hlsl, lmb::NITS_FUNCTION, kNitsPrefix));
    ObsView hdr = lmb::obs_view(input.gpu_hdr(lmb::colour::GpuLanguage::Hlsl, lmb::HDR_LIGHT_FUNCTION,
                                              lmb::GRAPHICS_FUNCTION, lmb::HDR_SIGNAL_FUNCTION, kHdrPrefix,
                                              lmb::GRAPHICS_COLOUR_FUNCTION));
    m_effect_text = lmb::obs_effect_text(view.text, scene.text, nits.text, hdr.text);
    m_view_textures = std::move(view.textures);
    std::move(scene.textures.begin(), scene.textures.end(), std::back_inserter(m_view_textures));
    std::move(nits.textures.begin(), nits.textures.end(), std::back_inserter(m_view_textures));
    std::move(hdr.textures.begin(), hdr.textures.end(), std::back_inserter(m_view_textures));
  } catch (const std::exception& e) {
    m_effect_text.clear();
    m_view_textures.clear();
    warn_now(fmt::format("obs::update {} has no shader for OBS, the picture passes through: {}",
                         input_words(*m_view_settings), e.what()));
  }
}

// === Create and destroy ===

Filter::Filter(obs_source_t* source) : m_source(source) {
  {
    std::lock_guard<std::mutex> serial(g_settings);
    auto errors = errors_to_log();
    try {
      m_session = std::make_unique<lmb::cli::Session>(EffectOptions{}, kHostRange);
      const A_long popup = m_session->host().value(LMB_PRESET);
      m_start_preset = std::to_string(std::max<A_long>(popup, 1) - 1);
      const lmb::colour::CanvasFunctions names{lmb::CANVAS_XYZ_FUNCTION, lmb::CANVAS_LIGHT_FUNCTION,
                                               lmb::CANVAS_NITS_FUNCTION, lmb::CANVAS_GRAPHICS_FUNCTION,
                                               lmb::CANVAS_CODE_FUNCTION};
      m_canvas_view = lmb::obs_view(lmb::colour::canvas_gpu(lmb::colour::GpuLanguage::Hlsl, names, kCanvasPrefix));
      m_canvas_view.text = lmb::obs_canvas_effect_text(m_canvas_view.text);
    } catch (const CliError& e) {
      warn_now("obs::create " + e.message);
    } catch (const std::exception& e) {
      warn_now(std::string("obs::create ") + e.what());
    }
  }
}

Filter::~Filter() {
  obs_enter_graphics();
  gs_texture_destroy(m_table_texture);
  gs_texture_destroy(m_scale_texture);
  destroy_effect();
  for (const auto& [param, texture] : m_canvas_bound) gs_texture_destroy(texture);
  gs_effect_destroy(m_canvas_effect);
  obs_leave_graphics();
  std::lock_guard<std::mutex> serial(g_settings);
  auto errors = errors_to_log();
  m_session.reset();
}

const char* lumaband_name(void*) { return obs_module_text("Lumaband"); }

void* lumaband_create(obs_data_t* settings, obs_source_t* source) {
  try {
    auto* filter = new Filter(source);
    filter->update(settings);
    return filter;
  } catch (const std::exception& e) {
    warn_now(std::string("obs::create ") + e.what());
    return nullptr;
  }
}

void lumaband_destroy(void* data) {
  try {
    delete static_cast<Filter*>(data);
  } catch (const std::exception& e) {
    warn_now(std::string("obs::destroy ") + e.what());
  }
}

void lumaband_update(void* data, obs_data_t* settings) {
  if (!data) return;
  try {
    static_cast<Filter*>(data)->update(settings);
  } catch (const std::exception& e) {
    warn_now(std::string("obs::update ") + e.what());
  }
}

// === Render ===

void Filter::destroy_effect() {
  for (const auto& [param, texture] : m_view_bound) gs_texture_destroy(texture);
  m_view_bound.clear();
  gs_effect_destroy(m_effect);
  m_effect = nullptr;
}

void Filter::build_effect() {
  m_effect_dirty = false;
  destroy_effect();
  if (m_effect_text.empty()) return;
  const std::string input = input_words(*m_view_settings);
  char* problems = nullptr;
  m_effect = gs_effect_create(m_effect_text.c_str(), "lumaband.effect", &problems);
  if (!m_effect) {
    warn_now(fmt::format("obs::render the effect for {} does not build, the picture passes through: {}", input,
                         problems ? problems : "no reason"));
    bfree(problems);
    return;
  }
  bfree(problems);
  m_param_table = gs_effect_get_param_by_name(m_effect, lmb::MappingUniforms::table);
  m_param_measure = gs_effect_get_param_by_name(m_effect, lmb::MappingUniforms::measure);
  m_param_transparency = gs_effect_get_param_by_name(m_effect, lmb::MappingUniforms::transparency);
  m_param_scale = gs_effect_get_param_by_name(m_effect, "lmb_scale");
  m_param_scale_on = gs_effect_get_param_by_name(m_effect, "lmb_scale_on");
  for (const ViewTexture& t : m_view_textures) {
    gs_eparam_t* param = gs_effect_get_param_by_name(m_effect, t.name.c_str());
    gs_texture_t* texture = create_texture(t.data);
    if (texture) m_view_bound.emplace_back(param, texture);
    if (!param || !texture) {
      warn_now(fmt::format("obs::render the texture {} of {} cannot be made, the picture passes through", t.name,
                           input));
      destroy_effect();
      return;
    }
  }
  kova::core::log()->info("obs::render the effect is built for {}", input);
}

// Uploads what changed since the last frame; runs inside the graphics context.
void Filter::upload(uint32_t width, uint32_t height) {
  if (m_effect_dirty) build_effect();
  if (m_table_dirty) {
    const uint8_t* data = m_table.data();
    gs_texture_destroy(m_table_texture);
    m_table_texture = gs_texture_create(1, lmb::kTableSize, GS_RGBA, 1, &data, 0);
    m_table_dirty = false;
  }
  if (m_scale_dirty || width != m_scale_width || height != m_scale_height) {
    gs_texture_destroy(m_scale_texture);
    m_scale_texture = nullptr;
    m_scale_width = width;
    m_scale_height = height;
    m_scale_dirty = false;
    if (!m_scale_on) return;
    try {
      const auto overlay = lmb::scale_overlay(m_session->model(), int(width), int(height));
      const uint8_t* data = overlay.data();
      if (!overlay.empty()) m_scale_texture = gs_texture_create(width, height, GS_RGBA, 1, &data, 0);
    } catch (const CliError& e) {
      warn_now("obs::render " + e.message);
    }
  }
}

void Filter::build_canvas_effect() {
  m_canvas_tried = true;
  if (m_canvas_view.text.empty()) return;
  char* problems = nullptr;
  m_canvas_effect = gs_effect_create(m_canvas_view.text.c_str(), "lumaband-canvas.effect", &problems);
  if (!m_canvas_effect)
    warn_now(fmt::format("obs::render the effect for the HDR canvas does not build, the picture passes through: {}",
                         problems ? problems : "no reason"));
  bfree(problems);
  for (const ViewTexture& t : m_canvas_view.textures) {
    if (!m_canvas_effect) break;
    gs_eparam_t* param = gs_effect_get_param_by_name(m_canvas_effect, t.name.c_str());
    gs_texture_t* texture = create_texture(t.data);
    if (texture) m_canvas_bound.emplace_back(param, texture);
    if (!param || !texture) {
      warn_now(fmt::format("obs::render the texture {} of the HDR canvas cannot be made, the picture passes through",
                           t.name));
      gs_effect_destroy(m_canvas_effect);
      m_canvas_effect = nullptr;
    }
  }
  if (m_canvas_effect) kova::core::log()->info("obs::render the effect is built for the HDR canvas");
}

std::optional<gs_color_space> Filter::light_space() {
  obs_video_info video{};
  if (!obs_get_video_info(&video) || (video.colorspace != VIDEO_CS_2100_PQ && video.colorspace != VIDEO_CS_2100_HLG))
    return std::nullopt;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_measure != lmb::kMeasureNits) return std::nullopt;
  }
  obs_source_t* target = obs_filter_get_target(m_source);
  if (!target) return std::nullopt;
  // An SDR source is drawn at the SDR white level, as OBS puts it on the canvas.
  const gs_color_space preferred[] = {GS_CS_709_SCRGB, GS_CS_709_EXTENDED};
  return obs_source_get_color_space(target, std::size(preferred), preferred) == GS_CS_709_SCRGB
             ? GS_CS_709_SCRGB
             : GS_CS_709_EXTENDED;
}

gs_color_space Filter::color_space() { return light_space().value_or(GS_CS_SRGB); }

void Filter::render() {
  obs_source_t* target = obs_filter_get_target(m_source);
  const uint32_t width = target ? obs_source_get_base_width(target) : 0;
  const uint32_t height = target ? obs_source_get_base_height(target) : 0;
  const std::optional<gs_color_space> light = light_space();
  gs_effect_t* effect = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Sizes past what a texture holds are passed through too.
    const bool drawable =
        m_session && m_applied && width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide;
    if (drawable) upload(width, height);
    if (drawable && light && !m_canvas_tried) build_canvas_effect();
    effect = light ? m_canvas_effect : m_effect;
    if (!drawable || !effect || !m_table_texture || !m_problem.empty()) {
      obs_source_skip_video_filter(m_source);
      return;
    }
    if (light) {
      // The source is drawn into a float texture first: drawn through the effect directly, an
      // SDR source would hand its code values as if they were light.
      if (!obs_source_process_filter_begin_with_color_space(m_source, GS_RGBA16F, *light, OBS_NO_DIRECT_RENDERING))
        return;
      const float white = obs_get_video_sdr_white_level();
      const bool scrgb = *light == GS_CS_709_SCRGB;
      gs_effect_set_float(gs_effect_get_param_by_name(effect, lmb::CanvasUniforms::nits_scale),
                          (scrgb ? kScrgbWhite : white) / 100.0f);
      gs_effect_set_float(gs_effect_get_param_by_name(effect, lmb::CanvasUniforms::white),
                          scrgb ? white / kScrgbWhite : 1.0f);
      gs_effect_set_texture(gs_effect_get_param_by_name(effect, lmb::MappingUniforms::table), m_table_texture);
      gs_effect_set_float(gs_effect_get_param_by_name(effect, lmb::MappingUniforms::transparency), m_transparency);
      gs_effect_set_int(gs_effect_get_param_by_name(effect, "lmb_scale_on"), m_scale_texture ? 1 : 0);
      gs_effect_set_texture(gs_effect_get_param_by_name(effect, "lmb_scale"), m_scale_texture);
      for (const auto& [param, texture] : m_canvas_bound) gs_effect_set_texture(param, texture);
    } else {
      if (!obs_source_process_filter_begin(m_source, GS_RGBA, OBS_ALLOW_DIRECT_RENDERING)) return;
      gs_effect_set_texture(m_param_table, m_table_texture);
      gs_effect_set_int(m_param_measure, m_measure);
      gs_effect_set_float(m_param_transparency, m_transparency);
      gs_effect_set_int(m_param_scale_on, m_scale_texture ? 1 : 0);
      gs_effect_set_texture(m_param_scale, m_scale_texture);
      for (const auto& [param, texture] : m_view_bound) gs_effect_set_texture(param, texture);
    }
  }
  // The picture's bytes as they are: the effect's mapping works on the stored values (and on a
  // float canvas on its light).
  const bool previous = gs_framebuffer_srgb_enabled();
  gs_enable_framebuffer_srgb(false);
  gs_blend_state_push();
  gs_blend_function(GS_BLEND_ONE, GS_BLEND_ZERO);
  obs_source_process_filter_end(m_source, effect, 0, 0);
  gs_blend_state_pop();
  gs_enable_framebuffer_srgb(previous);
}

gs_color_space lumaband_color_space(void* data, size_t, const gs_color_space*) {
  if (!data) return GS_CS_SRGB;
  try {
    return static_cast<Filter*>(data)->color_space();
  } catch (const std::exception& e) {
    warn_now(std::string("obs::render ") + e.what());
    return GS_CS_SRGB;
  }
}

void lumaband_render(void* data, gs_effect_t*) {
  if (!data) return;
  try {
    static_cast<Filter*>(data)->render();
  } catch (const std::exception& e) {
    warn_now(std::string("obs::render ") + e.what());
  }
}

}  // namespace

// === Registration ===

bool obs_module_load(void) {
  try {
    std::lock_guard<std::mutex> serial(g_settings);
    lmb::cli::open_command_log();  // before anything logs, so that nothing reaches standard output
    if (auto logger = spdlog::get("console")) logger->sinks().push_back(std::make_shared<ObsLogSink>());
  } catch (const std::exception& e) {
    blog(LOG_ERROR, "[lumaband-obs] cannot open the effect's log: %s", e.what());
    return false;
  }
  static obs_source_info info = [] {
    obs_source_info i{};
    i.id = "lumaband_filter";
    i.type = OBS_SOURCE_TYPE_FILTER;
    i.output_flags = OBS_SOURCE_VIDEO;
    i.get_name = lumaband_name;
    i.create = lumaband_create;
    i.destroy = lumaband_destroy;
    i.update = lumaband_update;
    i.get_defaults = lumaband_defaults;
    i.get_properties = lumaband_properties;
    i.video_render = lumaband_render;
    i.video_get_color_space = lumaband_color_space;
    return i;
  }();
  obs_register_source(&info);
  return true;
}

void obs_module_unload(void) { kova::core::log()->flush(); }
