// The effect as an OBS Studio video filter, drawn on the GPU. Each filter is one effect
// instance driven through the effect's entry point as the lumaband command drives it; the
// model's colour table and scale strip go to the GPU as textures, and the shader text is the
// model's own (model/gpu_mapping.h), so a frame equals the command's within one step.
// Handles: every source kind (the filter draws through an effect), settings OBS hands over
// again unchanged (no change), missing or bad preset files (logged, the setting stays), null
// settings, sources of size 0 or not yet loaded (the picture passes through), source size
// changes (the scale is drawn anew). Does not handle: HDR sources (mapped as if SDR), the
// Preset Editor and the LUT and preset export buttons (the lumaband command has them).
//
// Sections: Setting keys, Log, Defaults, Properties, Update, Create and destroy, Render,
// Registration.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <obs-module.h>
#include <spdlog/sinks/base_sink.h>

#include "adapter/lumaband.h"
#include "cli/options.h"
#include "cli/session.h"
#include "kova/core/error_stream_to_log.h"
#include "kova/core/log.h"
#include "model/gpu_mapping.h"
#include "model/mapping_constants.h"
#include "model/plugin.h"
#include "model/presets.h"
#include "storage/preset_loader.h"

OBS_DECLARE_MODULE()
OBS_MODULE_USE_DEFAULT_LOCALE("lumaband-obs", "en-US")

namespace {

using lmb::cli::CliError;
using lmb::cli::EffectOptions;
using kova::core::warn_now;
using lmb::cli::UsageError;

// === Setting keys ===

constexpr const char* SETTING_PRESET = "preset";
constexpr const char* SETTING_PRESET_FILE = "preset_file";
constexpr const char* SETTING_TRANSITIONS = "transitions";
constexpr const char* SETTING_MEASURE = "measure";
constexpr const char* SETTING_SCALE = "scale";
constexpr const char* SETTING_TRANSPARENCY = "transparency";

// The effect's own defaults for a new instance.
constexpr bool kDefaultScale = true;
constexpr double kDefaultTransparency = 0xCCCC / 65536.0;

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

obs_properties_t* lumaband_properties(void*) {
  obs_properties_t* props = obs_properties_create();
  obs_property_t* preset = obs_properties_add_list(props, SETTING_PRESET, obs_module_text("Lumaband.Preset"),
                                                   OBS_COMBO_TYPE_LIST, OBS_COMBO_FORMAT_STRING);
  obs_property_list_add_string(preset, obs_module_text("Lumaband.Preset.Default"), "");
  for (int i = 0; i < lmb::PRESET_COUNT; ++i)
    obs_property_list_add_string(preset, lmb::preset_name[i], lmb::preset_name[i]);
  {
    std::lock_guard<std::mutex> settings(g_settings);
    lmb::PresetLoader::load_presets();
    for (size_t id = 0; id < lmb::PresetLoader::s_presets.size(); ++id) {
      const std::string name = lmb::PresetLoader::preset_name(int(id));
      obs_property_list_add_string(preset, name.c_str(), name.c_str());
    }
  }
  const std::string filter = fmt::format("{} (*.lmb *.lmbp)", obs_module_text("Lumaband.PresetFile.Filter"));
  obs_properties_add_path(props, SETTING_PRESET_FILE, obs_module_text("Lumaband.PresetFile"), OBS_PATH_FILE,
                          filter.c_str(), nullptr);
  add_word_list(props, SETTING_TRANSITIONS, "Lumaband.Transitions", lmb::cli::TRANSITION_WORDS);
  add_word_list(props, SETTING_MEASURE, "Lumaband.Measure", lmb::cli::MEASURE_WORDS);
  obs_properties_add_bool(props, SETTING_SCALE, obs_module_text("Lumaband.Scale"));
  obs_properties_add_float_slider(props, SETTING_TRANSPARENCY, obs_module_text("Lumaband.Transparency"), 0.0, 1.0,
                                  0.01);
  return props;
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

 private:
  EffectOptions changes(const Choice& next) const;
  void apply(const std::string& what, const EffectOptions& change);
  void refresh_gpu_copies();
  void upload(uint32_t width, uint32_t height);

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

  // Graphics objects, touched only inside the graphics context.
  gs_effect_t* m_effect = nullptr;
  gs_eparam_t* m_param_table = nullptr;
  gs_eparam_t* m_param_scale = nullptr;
  gs_eparam_t* m_param_scale_on = nullptr;
  gs_eparam_t* m_param_measure = nullptr;
  gs_eparam_t* m_param_transparency = nullptr;
  gs_texture_t* m_table_texture = nullptr;
  gs_texture_t* m_scale_texture = nullptr;
  uint32_t m_scale_width = 0, m_scale_height = 0;
};

// The effect changes that take the effect from the last applied choice to `next`. A new
// preset, or a setting going back to "as the preset", applies the preset and then every
// explicit setting again, so that the effect always shows what the panel says.
EffectOptions Filter::changes(const Choice& next) const {
  EffectOptions o;
  // A value the command refuses (a scene file edited by hand) keeps only its own setting.
  auto set = [&o](const char* option, const std::string& value) {
    if (value.empty()) return;
    try {
      lmb::cli::set_effect_option(option, value, o);
    } catch (const UsageError& e) {
      warn_now(fmt::format("obs::update \"{}\" refused, the setting stays as it was: {}", value, e.message));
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
  return o;
}

void Filter::apply(const std::string& what, const EffectOptions& change) {
  try {
    m_session->apply_options(change);
    return;
  } catch (const UsageError& e) {
    warn_now(fmt::format("obs::update {} refused, the setting stays as it was: {}", what, e.message));
  } catch (const CliError& e) {
    warn_now(fmt::format("obs::update {} refused, the setting stays as it was: {}", what, e.message));
  }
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
  try {
    // The preset on its own: a file that cannot be read must not hold back the rest.
    const EffectOptions all = changes(next);
    EffectOptions one;
    one.preset = all.preset;
    if (one.preset) apply(fmt::format("preset \"{}\"", *one.preset), one);
    one = {};
    one.transitions = all.transitions;
    one.measure = all.measure;
    one.scale = all.scale;
    one.transparency = all.transparency;
    apply("settings", one);
  } catch (const std::exception& e) {
    warn_now(std::string("obs::update ") + e.what());
  }
  // A refused value is not tried again when OBS hands it over once more.
  m_applied = next;
  refresh_gpu_copies();
}

void Filter::refresh_gpu_copies() {
  try {
    const lmb::Plugin& model = m_session->model();
    m_table = lmb::table_texels(model);
    m_measure = model.saturation == 1 || model.saturation == 2 ? model.saturation : 0;
    m_transparency = model.transparency;
    m_scale_on = model.scale == 1;
    m_table_dirty = m_scale_dirty = true;
  } catch (const CliError& e) {
    warn_now("obs::update " + e.message);
  }
}

// === Create and destroy ===

Filter::Filter(obs_source_t* source) : m_source(source) {
  {
    std::lock_guard<std::mutex> serial(g_settings);
    auto errors = errors_to_log();
    try {
      m_session = std::make_unique<lmb::cli::Session>(EffectOptions{});
      const A_long popup = m_session->host().value(LMB_PRESET);
      m_start_preset = std::to_string(std::max<A_long>(popup, 1) - 1);
    } catch (const CliError& e) {
      warn_now("obs::create " + e.message);
    } catch (const std::exception& e) {
      warn_now(std::string("obs::create ") + e.what());
    }
  }
  obs_enter_graphics();
  char* problems = nullptr;
  const std::string text = lmb::obs_effect_text();
  m_effect = gs_effect_create(text.c_str(), "lumaband.effect", &problems);
  if (m_effect) {
    m_param_table = gs_effect_get_param_by_name(m_effect, lmb::MappingUniforms::table);
    m_param_measure = gs_effect_get_param_by_name(m_effect, lmb::MappingUniforms::measure);
    m_param_transparency = gs_effect_get_param_by_name(m_effect, lmb::MappingUniforms::transparency);
    m_param_scale = gs_effect_get_param_by_name(m_effect, "lmb_scale");
    m_param_scale_on = gs_effect_get_param_by_name(m_effect, "lmb_scale_on");
  }
  obs_leave_graphics();
  if (!m_effect) warn_now(fmt::format("obs::create the effect does not build: {}", problems ? problems : "no reason"));
  bfree(problems);
}

Filter::~Filter() {
  obs_enter_graphics();
  gs_texture_destroy(m_table_texture);
  gs_texture_destroy(m_scale_texture);
  gs_effect_destroy(m_effect);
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

// Uploads what changed since the last frame; runs inside the graphics context.
void Filter::upload(uint32_t width, uint32_t height) {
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

void Filter::render() {
  obs_source_t* target = obs_filter_get_target(m_source);
  const uint32_t width = target ? obs_source_get_base_width(target) : 0;
  const uint32_t height = target ? obs_source_get_base_height(target) : 0;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Sizes past what a texture holds are passed through too.
    const bool drawable =
        m_effect && m_session && m_applied && width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide;
    if (drawable) upload(width, height);
    if (!drawable || !m_table_texture) {
      obs_source_skip_video_filter(m_source);
      return;
    }
    if (!obs_source_process_filter_begin(m_source, GS_RGBA, OBS_ALLOW_DIRECT_RENDERING)) return;
    gs_effect_set_texture(m_param_table, m_table_texture);
    gs_effect_set_int(m_param_measure, m_measure);
    gs_effect_set_float(m_param_transparency, m_transparency);
    gs_effect_set_int(m_param_scale_on, m_scale_texture ? 1 : 0);
    gs_effect_set_texture(m_param_scale, m_scale_texture);
  }
  // The picture's bytes as they are: the effect's mapping works on the stored values.
  const bool previous = gs_framebuffer_srgb_enabled();
  gs_enable_framebuffer_srgb(false);
  gs_blend_state_push();
  gs_blend_function(GS_BLEND_ONE, GS_BLEND_ZERO);
  obs_source_process_filter_end(m_source, m_effect, 0, 0);
  gs_blend_state_pop();
  gs_enable_framebuffer_srgb(previous);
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
    return i;
  }();
  obs_register_source(&info);
  return true;
}

void obs_module_unload(void) { kova::core::log()->flush(); }
