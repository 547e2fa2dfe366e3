// The effect as a frei0r filter. Each frei0r instance is one effect instance driven through
// the effect's entry point exactly as the lumaband command drives it, so a frame coloured
// inside ffmpeg or MLT equals the command's output byte for byte.
#include <array>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>

#include <fmt/format.h>

#include "adapter/lumaband.h"
#include "cli/frame_limits.h"
#include "cli/options.h"
#include "cli/raw_stream.h"
#include "cli/session.h"
#include "kova/core/log.h"
#include "model/presets.h"
#include "storage/preset_loader.h"

// The frei0r header declares its entry points without C linkage of its own.
extern "C" {
#include <frei0r.h>
}

namespace {

using lmb::cli::CliError;
using lmb::cli::EffectOptions;
using lmb::cli::UsageError;

enum Param { PRESET, TRANSITIONS, MEASURE, SCALE, TRANSPARENCY, PARAM_COUNT };

struct ParamInfo {
  const char* name;
  int type;
  const char* explanation;
};
constexpr std::array<ParamInfo, PARAM_COUNT> kParams{{
    {"preset", F0R_PARAM_STRING,
     "Built-in preset name, preset number, library preset name, or the path of a .lmb/.lmbp file"},
    {"transitions", F0R_PARAM_STRING, "smooth, sharp or gradient"},
    {"measure", F0R_PARAM_STRING, "luminosity, saturation-1 or saturation-2"},
    {"scale", F0R_PARAM_BOOL, "Draw the scale strip"},
    {"transparency", F0R_PARAM_DOUBLE, "Overlay transparency, 0 to 1"},
}};
// The command's option for each parameter: its value words and checks are the command's.
constexpr std::array<const char*, PARAM_COUNT> kOptions{"--preset", "--transitions", "--measure", "--scale",
                                                        "--transparency"};

// Setting changes, set-up and set-down are serialised across instances: they read the
// process-wide preset library, answer the process-wide file dialog and take over the
// process's standard error stream.
std::mutex g_settings;

void warn(const std::string& message) {
  auto log = kova::core::log();
  log->warn("{}", message);
  log->flush();
}

// The JSON reader reports on the standard error stream, which belongs to the host program
// (ffmpeg may be writing video there): while this lives, those messages go to the log.
class ErrorStreamToLog {
 public:
  ErrorStreamToLog() : m_previous(std::cerr.rdbuf(m_text.rdbuf())) {}
  ~ErrorStreamToLog() {
    std::cerr.rdbuf(m_previous);
    std::istringstream lines(m_text.str());
    for (std::string line; std::getline(lines, line);)
      if (!line.empty()) warn("frei0r: " + line);
  }
  ErrorStreamToLog(const ErrorStreamToLog&) = delete;
  ErrorStreamToLog& operator=(const ErrorStreamToLog&) = delete;

 private:
  std::ostringstream m_text;
  std::streambuf* m_previous;
};

class Instance {
 public:
  Instance(unsigned width, unsigned height)
      : m_session(EffectOptions{}),
        m_input(static_cast<int>(width), static_cast<int>(height), false),
        m_output(static_cast<int>(width), static_cast<int>(height), false) {
    const A_long popup = m_session.host().value(LMB_PRESET);
    if (popup >= 1 && popup <= lmb::PRESET_COUNT) m_preset = lmb::preset_name[popup - 1];
    else if (popup > lmb::PRESET_COUNT) m_preset = lmb::PresetLoader::preset_name(popup - lmb::PRESET_COUNT - 1);
  }

  // A value the program set. Only a change counts as the user's change (hosts such as MLT
  // set every parameter before each frame); a refused value leaves the setting as it was.
  void set(int index, const std::string& value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto& last = m_last[static_cast<size_t>(index)];
    if (value.empty() || value == last) return;
    last = value;
    std::lock_guard<std::mutex> settings(g_settings);
    ErrorStreamToLog errors;
    const std::string name = kParams[static_cast<size_t>(index)].name;
    const std::string option = kOptions[static_cast<size_t>(index)];
    std::string why;
    try {
      EffectOptions change;
      lmb::cli::set_effect_option(option, value, change);
      m_session.apply_options(change);
      if (index == PRESET) m_preset = value;
      return;
    } catch (const UsageError& e) {
      why = e.message;
    } catch (const CliError& e) {
      why = e.message;
    }
    // The command's messages name its option; here the parameter is meant.
    if (why.compare(0, option.size(), option) == 0) why = name + why.substr(option.size());
    warn(fmt::format("frei0r::set_param {} \"{}\" refused, the setting stays as it was: {}", name, value, why));
  }

  // The current value as the effect holds it (a preset switch changes the style, etc.).
  void get(int index, void* param) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto& host = m_session.host();
    auto word = [](const std::vector<std::string>& words, A_long popup) {
      return const_cast<char*>(popup >= 1 && popup <= A_long(words.size()) ? words[size_t(popup - 1)].c_str() : "");
    };
    switch (index) {
      case PRESET: *static_cast<f0r_param_string*>(param) = m_preset.data(); break;
      case TRANSITIONS: *static_cast<f0r_param_string*>(param) = word(lmb::cli::TRANSITION_WORDS, host.value(LMB_TRANSITIONS)); break;
      case MEASURE: *static_cast<f0r_param_string*>(param) = word(lmb::cli::MEASURE_WORDS, host.value(LMB_MODE)); break;
      case SCALE: *static_cast<f0r_param_bool*>(param) = host.value(LMB_DRAW_SCALE) != 0 ? 1.0 : 0.0; break;
      case TRANSPARENCY: *static_cast<f0r_param_double*>(param) = host.value(LMB_TRANSPARENCY) / 65536.0; break;
      default: break;
    }
  }

  void update(const uint32_t* in, uint32_t* out) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto* in_bytes = reinterpret_cast<const unsigned char*>(in);
    lmb::cli::raw_to_frame(in_bytes, m_input);
    try {
      m_session.render(m_input, m_output);
      lmb::cli::frame_to_raw(m_output, reinterpret_cast<unsigned char*>(out));
    } catch (const CliError& e) {
      // A frame the effect could not render passes through unchanged.
      warn("frei0r::update " + e.message);
      std::memmove(out, in, static_cast<size_t>(m_input.width()) * static_cast<size_t>(m_input.height()) * 4u);
    }
  }

 private:
  std::mutex m_mutex;
  lmb::cli::Session m_session;
  lmb::host::Frame m_input, m_output;
  std::string m_preset;
  std::array<std::string, PARAM_COUNT> m_last;
};

}  // namespace

extern "C" {

int f0r_init() { return 1; }

void f0r_deinit() { kova::core::log()->flush(); }

void f0r_get_plugin_info(f0r_plugin_info_t* info) {
  info->name = "Lumaband";
  info->author = "Lumaband";
  info->plugin_type = F0R_PLUGIN_TYPE_FILTER;
  info->color_model = F0R_COLOR_MODEL_RGBA8888;
  info->frei0r_version = FREI0R_MAJOR_VERSION;
  info->major_version = LUMABAND_MAJOR_VERSION;
  info->minor_version = LUMABAND_MINOR_VERSION;
  info->num_params = PARAM_COUNT;
  info->explanation = "False-colour exposure map: measure, colour table and scale strip";
}

void f0r_get_param_info(f0r_param_info_t* info, int index) {
  if (index < 0 || index >= PARAM_COUNT) return;
  info->name = kParams[static_cast<size_t>(index)].name;
  info->type = kParams[static_cast<size_t>(index)].type;
  info->explanation = kParams[static_cast<size_t>(index)].explanation;
}

f0r_instance_t f0r_construct(unsigned int width, unsigned int height) {
  std::lock_guard<std::mutex> settings(g_settings);
  try {
    lmb::cli::open_command_log();  // before anything logs, so that nothing reaches standard output
  } catch (const std::exception&) {
    return nullptr;
  }
  ErrorStreamToLog errors;
  if (std::string problem = lmb::cli::frame_size_problem(width, height, false, 2); !problem.empty()) {
    warn(fmt::format("frei0r::construct {}x{}: {}", width, height, problem));
    return nullptr;
  }
  try {
    return new Instance(width, height);
  } catch (const CliError& e) {
    warn("frei0r::construct " + e.message);
  } catch (const std::exception& e) {
    warn(std::string("frei0r::construct ") + e.what());
  }
  return nullptr;
}

void f0r_destruct(f0r_instance_t instance) {
  std::lock_guard<std::mutex> settings(g_settings);
  ErrorStreamToLog errors;
  delete static_cast<Instance*>(instance);
}

void f0r_set_param_value(f0r_instance_t instance, f0r_param_t param, int index) {
  if (!instance || !param || index < 0 || index >= PARAM_COUNT) return;
  auto* self = static_cast<Instance*>(instance);
  try {
    switch (kParams[static_cast<size_t>(index)].type) {
      case F0R_PARAM_STRING: {
        const char* text = *static_cast<f0r_param_string*>(param);
        self->set(index, text ? text : "");
        break;
      }
      case F0R_PARAM_BOOL:
        self->set(index, *static_cast<f0r_param_bool*>(param) >= 0.5 ? "on" : "off");
        break;
      default:
        // Shortest text that reads back as the same double, so that the command's check
        // sees exactly the value given.
        self->set(index, fmt::format("{}", *static_cast<f0r_param_double*>(param)));
        break;
    }
  } catch (const std::exception& e) {
    warn(std::string("frei0r::set_param ") + e.what());
  }
}

void f0r_get_param_value(f0r_instance_t instance, f0r_param_t param, int index) {
  if (!instance || !param) return;
  static_cast<Instance*>(instance)->get(index, param);
}

void f0r_update(f0r_instance_t instance, double, const uint32_t* inframe, uint32_t* outframe) {
  if (!instance || !inframe || !outframe) return;
  try {
    static_cast<Instance*>(instance)->update(inframe, outframe);
  } catch (const std::exception& e) {
    warn(std::string("frei0r::update ") + e.what());
  }
}

}  // extern "C"
