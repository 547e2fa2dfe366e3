// The effect as a frei0r filter. Each frei0r instance is one effect instance whose settings
// are driven through the effect's entry point exactly as the lumaband command drives them, and
// whose frames the command's session maps straight between the host's RGBA buffers (through
// the picture's encoding, then the effect's own pixel code), so a frame coloured inside
// ffmpeg, MLT or GStreamer equals the command's output byte for byte.
// Handles: string parameters passed either as frei0r says (a pointer to the text pointer) or
// as the text pointer itself (GStreamer on a running element), and NULL or unreadable ones;
// hosts that set every parameter to the reported defaults; "" for transitions or measure
// after a pick (back to the preset's own); the start state as the preset "Default"; the
// picture's encoding (input, LUT, range, colour space, view), "" for each meaning its default,
// the colour space's config from $OCIO, log code values as legal range unless told full.
// Refused settings are said on a terminal's standard error as well as in the log, and so is
// the stops measure on a picture without scene light (its frames pass through), once each time
// that comes about. Does not handle: row pitch (frei0r frames have none; inside libavfilter a
// width it pads is refused).
//
// Sections: Parameters and log, Host text, Row padding, Instance, Entry points.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <boost/algorithm/string/predicate.hpp>
#include <fmt/format.h>

#include "adapter/lumaband.h"
#include "cli/frame_limits.h"
#include "cli/options.h"
#include "cli/session.h"
#include "kova/core/error_stream_to_log.h"
#include "kova/core/log.h"
#include "model/plugin.h"
#include "model/presets.h"
#include "storage/preset_loader.h"

// The frei0r header declares its entry points without C linkage of its own.
extern "C" {
#include <frei0r.h>
}

namespace {

using lmb::cli::CliError;
using lmb::cli::EffectOptions;
using lmb::cli::HOST_SETTINGS;
using lmb::cli::Session;
using kova::core::tell_user;
using kova::core::warn_now;
using lmb::cli::UsageError;

// === Parameters and log ===

// Positional settings (ffmpeg's "a|b|c") keep their places: the encoding's come after the five
// older ones.
enum Param { PRESET, TRANSITIONS, MEASURE, SCALE, TRANSPARENCY, INPUT, LUT, RANGE, COLORSPACE, VIEW, PARAM_COUNT };
static_assert(HOST_SETTINGS.size() == PARAM_COUNT);
static_assert(std::string_view(HOST_SETTINGS[INPUT].name) == "input" && std::string_view(HOST_SETTINGS[VIEW].name) == "view");

// The settings of the picture's encoding: "" is each one's default (the video signal, no LUT,
// legal range, no colour space, the config's default view), not "keep".
bool is_encoding(int index) { return index >= INPUT && index <= VIEW; }

// Video hosts hand RGB expanded from legal-range video: log code values are read as legal
// range unless the user says full.
constexpr lmb::colour::Range kHostRange = lmb::colour::Range::Legal;

int frei0r_type(lmb::cli::SettingKind kind) {
  switch (kind) {
    case lmb::cli::SettingKind::Text: return F0R_PARAM_STRING;
    case lmb::cli::SettingKind::Switch: return F0R_PARAM_BOOL;
    default: return F0R_PARAM_DOUBLE;
  }
}

// Setting changes, set-up and set-down are serialised across instances: they read the
// process-wide preset library, answer the process-wide file dialog and take over the
// process's standard error stream.
std::mutex g_settings;

// The texts `set` receives for a bool and a double: the command's words, and the shortest
// text that reads back as the same double, so that the command's check sees exactly the value.
std::string bool_text(bool on) { return on ? "on" : "off"; }
std::string number_text(double value) { return fmt::format("{}", value); }

// The JSON reader reports on the standard error stream, which belongs to the host program
// (ffmpeg may be writing video there): while this lives, those messages go to the log.
kova::core::error_stream_to_log errors_to_log() { return kova::core::error_stream_to_log::into_log("frei0r: "); }

// === Host text ===
// A string parameter arrives as a pointer to the text pointer (frei0r's rule, and what
// ffmpeg, MLT and GStreamer at construction pass) or as the text pointer itself (GStreamer
// when a property of a playing element changes). Which one is told apart by reading the
// host's memory only through the kernel, which answers EFAULT for an address that is not
// readable instead of faulting: nothing the host passes can crash the process.

// The longest text taken: a preset file's path is the longest value, and a path longer than
// PATH_MAX cannot be opened anyway.
constexpr size_t kMaxText = 4096;

// Copies `size` bytes at `address` into `out`; false when any of them is not readable.
bool copy_readable(const void* address, size_t size, void* out) {
  iovec local{out, size}, remote{const_cast<void*>(address), size};
  const ssize_t n = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
  if (n == static_cast<ssize_t>(size)) return true;
  if (n >= 0 || errno == EFAULT) return false;
  // Where the call is not allowed (a sandbox's system-call filter), a pipe takes the probe:
  // write() answers EFAULT for unreadable memory the same way.
  int pipe_ends[2];
  if (pipe2(pipe_ends, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  const bool copied = write(pipe_ends[1], address, size) == static_cast<ssize_t>(size) &&
                      read(pipe_ends[0], out, size) == static_cast<ssize_t>(size);
  close(pipe_ends[0]);
  close(pipe_ends[1]);
  return copied;
}

// The NUL-terminated text at `address`, read a page at most at a time so that a text ending
// just before an unreadable page is still read; nothing when no readable NUL comes within
// kMaxText bytes or the text holds control characters (then it is not a parameter's text).
std::optional<std::string> readable_text(const char* address) {
  if (!address) return std::nullopt;
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  std::string text;
  char chunk[512];
  while (text.size() <= kMaxText) {
    const auto at = reinterpret_cast<uintptr_t>(address) + text.size();
    const size_t size = std::min<size_t>(sizeof chunk, page - at % page);
    if (!copy_readable(reinterpret_cast<const void*>(at), size, chunk)) return std::nullopt;
    for (size_t i = 0; i < size; ++i) {
      const auto c = static_cast<unsigned char>(chunk[i]);
      if (c == 0) return text;
      if (c < 0x20 || c == 0x7f) return std::nullopt;
      text.push_back(chunk[i]);
    }
  }
  return std::nullopt;
}

// The text a host passed for a string parameter, in either form; nothing when neither form
// holds readable text. The pointer form is tried first: the text form's first eight bytes
// would have to be the address of other readable text, which a text of seven characters or
// more cannot be (user-space addresses have zero top bytes).
std::optional<std::string> host_text(const void* param) {
  if (!param) return std::nullopt;
  const char* pointed = nullptr;
  if (copy_readable(param, sizeof pointed, &pointed)) {
    if (!pointed) return std::string();  // a pointer to no text: nothing given
    if (auto text = readable_text(pointed)) return text;
  }
  return readable_text(static_cast<const char*>(param));
}

// === Row padding ===
// libavfilter (ffmpeg, ffplay, mpv's lavfi) hands frei0r frames whose rows are padded, and
// frei0r frames have no row pitch. ffmpeg 5.1 as Debian ships it lays both frames out in
// rows of a multiple of 16 pixels (measured: a frame 1998 pixels wide arrives in rows of
// 2000, one of 1 pixel in rows of 16, one of 720 unpadded), whatever the source's rows. The
// filter cannot learn the pitch a frame has, so it does not guess: a width that is no
// multiple of 16 pixels is refused there, loudly, instead of coming out with shifted rows
// (tests/frei0r holds the widths measured). Padding the frame before the
// filter and cropping it after makes any width safe. MLT and GStreamer, which may load
// libavfilter too, hand over unpadded frames.
constexpr unsigned kSafeWidthStep = 16;

// Why frames `width` pixels wide cannot be coloured in this process; empty when they can.
std::string padded_rows_problem(unsigned width) {
  if (width % kSafeWidthStep == 0 || !dlsym(RTLD_DEFAULT, "avfilter_graph_alloc") ||
      dlsym(RTLD_DEFAULT, "mlt_factory_init") || dlsym(RTLD_DEFAULT, "gst_init"))
    return {};
  const unsigned padded = (width + kSafeWidthStep - 1) / kSafeWidthStep * kSafeWidthStep;
  return fmt::format("a frame {} pixels wide is refused in ffmpeg's filter graph (ffmpeg, ffplay, mpv), which hands "
                     "frei0r filters rows padded to a multiple of {} pixels that frei0r cannot tell them of; pad the "
                     "frame before the filter and crop it after: pad={}:ih,frei0r=lumaband:...,crop={}:ih:0:0",
                     width, kSafeWidthStep, padded, width);
}

// === Instance ===

// The user's choices besides the preset, as the texts `set` took: a preset puts its own
// transitions and measure (and may put its own scale and transparency) on, and these go on again
// after it.
using Picks = std::array<std::optional<std::string>, PARAM_COUNT>;

bool is_start_preset(const std::string& preset) { return boost::algorithm::iequals(preset, lmb::cli::START_PRESET); }

class Instance {
 public:
  Instance(unsigned width, unsigned height)
      : m_session(std::make_unique<Session>(EffectOptions{}, kHostRange)), m_width(int(width)), m_height(int(height)),
        m_threads(lmb::host::usable_cores()), m_preset(lmb::cli::START_PRESET) {
    // Hosts such as GStreamer read the defaults from one instance and set them all on the
    // next: a value equal to the reported one is no user change.
    for (int index = 0; index < PARAM_COUNT; ++index) m_last[size_t(index)] = reported(index);
  }

  // A value the program set. Only a change counts as the user's change (hosts such as MLT
  // set every parameter before each frame); a refused value leaves the setting as it was and
  // is said once. "" keeps a setting, except that for transitions and measure it means "as
  // the preset" and puts the preset's own back, and for the encoding's settings their default.
  void set(int index, const std::string& value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto& last = m_last[static_cast<size_t>(index)];
    const bool as_the_preset = value.empty() && (index == TRANSITIONS || index == MEASURE);
    if ((value.empty() && !as_the_preset && !is_encoding(index)) || value == last) return;
    last = value;
    std::lock_guard<std::mutex> settings(g_settings);
    const auto errors = errors_to_log();
    const std::string name = HOST_SETTINGS[static_cast<size_t>(index)].name;
    const std::string option = HOST_SETTINGS[static_cast<size_t>(index)].option;
    std::string why;
    try {
      if (index == PRESET) {
        choose(value, m_picked);
        m_preset = value;
      } else if (as_the_preset) {
        Picks picks = m_picked;
        picks[size_t(index)].reset();
        choose(m_preset, picks);
      } else if (is_encoding(index)) {
        set_encoding(index, value);
      } else {
        EffectOptions change;
        lmb::cli::set_effect_option(option, value, change);
        m_session->apply_options(change);
        m_picked[size_t(index)] = value;
      }
      return;
    } catch (const UsageError& e) {
      why = e.message;
    } catch (const CliError& e) {
      why = e.message;
    }
    // The command's messages name its option; here the parameter is meant.
    if (why.compare(0, option.size(), option) == 0) why = name + why.substr(option.size());
    const std::string refusal = fmt::format("{} \"{}\" refused, the setting stays as it was: {}", name, value, why);
    tell_user("frei0r::set_param " + refusal, refusal);
  }

  // The current value as the effect holds it (a preset switch changes the style, etc.),
  // except that transitions and measure read "" ("as the preset") until the user picks one:
  // a preset carries its own, and a host writing the default back must not override them.
  void get(int index, void* param) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (index < 0 || index >= PARAM_COUNT) return;
    const std::string text = m_last[size_t(index)] = reported(index);
    const auto& host = m_session->host();
    switch (index) {
      case PRESET: *static_cast<f0r_param_string*>(param) = m_preset.data(); break;
      case TRANSITIONS:
      case MEASURE: {
        // Texts that outlive the call: the word lists are static.
        const auto& words = index == TRANSITIONS ? lmb::cli::TRANSITION_WORDS : lmb::cli::MEASURE_WORDS;
        const char* word = "";
        for (const auto& w : words)
          if (w == text) word = w.c_str();
        *static_cast<f0r_param_string*>(param) = const_cast<char*>(word);
        break;
      }
      case SCALE: *static_cast<f0r_param_bool*>(param) = host.value(LMB_DRAW_SCALE) != 0 ? 1.0 : 0.0; break;
      case TRANSPARENCY: *static_cast<f0r_param_double*>(param) = transparency(); break;
      default:
        // A text that outlives the call: kept until the next read of this parameter.
        m_reported[size_t(index)] = text;
        *static_cast<f0r_param_string*>(param) = m_reported[size_t(index)].data();
        break;
    }
  }

  // The frame is mapped straight from the host's buffer into the host's, through the picture's
  // encoding and the model the effect renders with: the same bytes as the command's render of
  // the same pixels (for the video signal, the effect's own render).
  void update(const uint32_t* in, uint32_t* out) {
    std::lock_guard<std::mutex> lock(m_mutex);
    try {
      say_if_unshowable();
      m_session->render_rgba8(reinterpret_cast<const uint8_t*>(in), reinterpret_cast<uint8_t*>(out), m_width,
                              m_height, m_threads);
    } catch (const CliError& e) {
      pass_through(in, out, e.message);
    } catch (const std::exception& e) {
      pass_through(in, out, e.what());
    }
  }

 private:
  // Puts `preset` on (the start state anew for "Default"), then `picks`, so that the effect
  // shows the preset with exactly the choices the host's panel shows, as the command applies
  // them. A refused preset throws before anything changes.
  // The picture's encoding is no part of a preset: a session made anew takes it over.
  void choose(const std::string& preset, const Picks& picks) {
    std::unique_ptr<Session> fresh;
    if (is_start_preset(preset)) fresh = std::make_unique<Session>(EffectOptions{}, kHostRange);
    EffectOptions change;
    if (!fresh) change.preset = preset;
    for (int index = TRANSITIONS; index < INPUT; ++index)
      if (const auto& pick = picks[size_t(index)])
        lmb::cli::set_effect_option(HOST_SETTINGS[size_t(index)].option, *pick, change);
    if (fresh) encoding_options(m_session->input().settings(), change);
    (fresh ? *fresh : *m_session).apply_options(change);
    if (fresh) m_session = std::move(fresh);
    m_picked = picks;
  }

  // Every setting of the encoding from `s`, as options that replace the session's.
  static void encoding_options(const lmb::colour::InputSettings& s, EffectOptions& options) {
    options.input = s.input;
    options.lut = s.lut;
    options.ocio = s.ocio;
    options.colorspace = s.colorspace;
    options.view = s.view;
    options.range = s.range;
  }

  // One setting of the encoding changed to `value`. The encoding is made of all five, and a
  // host changes them one at a time (MLT in parameter order before a frame): first the five
  // as the host now holds them, so that a change that only goes with another one the host
  // also holds (a LUT cleared after an input was picked) comes into force; failing that, this
  // one change on the encoding in force, as the command applies it, whose refusal is said.
  void set_encoding(int index, const std::string& value) {
    try {
      EffectOptions held;
      for (int i = INPUT; i <= VIEW; ++i)
        lmb::cli::set_effect_option(HOST_SETTINGS[size_t(i)].option, i == index ? value : m_last[size_t(i)], held);
      m_session->apply_options(held);
      return;
    } catch (const CliError&) {
    } catch (const UsageError&) {
    }
    EffectOptions change;
    lmb::cli::set_effect_option(HOST_SETTINGS[size_t(index)].option, value, change);
    m_session->apply_options(change);
  }

  // The stops measure on a picture without scene light leaves the frames as they are (the
  // session passes them through): said when that comes about, not on every frame. Checked at
  // the frame, not when a parameter is set, because MLT sets the measure before the input and
  // the pair in between is no state the user chose.
  void say_if_unshowable() {
    std::string why = m_session->measure_problem();
    if (why == m_unshowable) return;
    m_unshowable = why;
    if (why.empty()) {
      kova::core::log()->info("frei0r::update the stops measure is shown");
      return;
    }
    // The session's line names the command's option; here the parameter is meant.
    const std::string option = HOST_SETTINGS[INPUT].option;
    if (const size_t at = why.find(option); at != std::string::npos)
      why.replace(at, option.size(), HOST_SETTINGS[INPUT].name);
    const std::string said = "measure \"stops\" shows the picture as it is: " + why;
    tell_user("frei0r::update " + said, said);
  }

  // A frame the effect could not render passes through unchanged.
  void pass_through(const uint32_t* in, uint32_t* out, const std::string& why) {
    warn_now("frei0r::update " + why);
    std::memmove(out, in, size_t(m_width) * size_t(m_height) * 4u);
  }

  // The model's own value as it was set (0.8 for the start state), not its 16.16 step, and as the
  // shortest decimal of that float (0.8, not 0.800000011920929): a host that shows it as a
  // percentage and stores what it shows stores what was set.
  double transparency() {
    const auto& params = m_session->model().get_params();
    const float set = params.fetch<lmb::ParamFloatSlider>(lmb::Plugin::PARAM_TRANSP_STR).value;
    return std::strtod(fmt::format("{}", set).c_str(), nullptr);
  }

  // A parameter's value as reported to the host, in the text `set` receives for it.
  std::string reported(int index) {
    const auto& host = m_session->host();
    auto word = [](const std::vector<std::string>& words, A_long popup) {
      return popup >= 1 && popup <= A_long(words.size()) ? words[size_t(popup - 1)] : std::string();
    };
    switch (index) {
      case PRESET: return m_preset;
      case TRANSITIONS: return m_picked[TRANSITIONS] ? word(lmb::cli::TRANSITION_WORDS, host.value(LMB_TRANSITIONS)) : "";
      case MEASURE: return m_picked[MEASURE] ? word(lmb::cli::MEASURE_WORDS, host.value(LMB_MODE)) : "";
      case SCALE: return bool_text(host.value(LMB_DRAW_SCALE) != 0);
      case TRANSPARENCY: return number_text(transparency());
      default: break;
    }
    // The encoding in force: its input by name, its range as it reads code values, the others
    // "" when not given.
    const lmb::colour::InputTransform& in_force = m_session->input();
    const lmb::colour::InputSettings& s = in_force.settings();
    switch (index) {
      case INPUT: return s.input;
      case LUT: return s.lut;
      case RANGE: return in_force.range() == lmb::colour::Range::Legal ? "legal" : "full";
      case COLORSPACE: return s.colorspace;
      case VIEW: return s.view;
      default: return "";
    }
  }

  std::mutex m_mutex;
  std::unique_ptr<Session> m_session;
  int m_width, m_height;
  unsigned m_threads;
  std::string m_preset;
  std::array<std::string, PARAM_COUNT> m_last;
  std::array<std::string, PARAM_COUNT> m_reported;  // the texts get() handed out
  Picks m_picked;
  std::string m_unshowable;  // the measure's problem last said, empty while it is shown
};

}  // namespace

// === Entry points ===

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
  const auto& setting = HOST_SETTINGS[static_cast<size_t>(index)];
  info->name = setting.name;
  info->type = frei0r_type(setting.kind);
  info->explanation = setting.explanation;
}

f0r_instance_t f0r_construct(unsigned int width, unsigned int height) {
  std::lock_guard<std::mutex> settings(g_settings);
  try {
    lmb::cli::open_command_log();  // before anything logs, so that nothing reaches standard output
  } catch (const std::exception&) {
    return nullptr;
  }
  const auto errors = errors_to_log();
  std::string problem = lmb::cli::frame_size_problem(width, height, false, 2);
  if (problem.empty()) problem = padded_rows_problem(width);
  if (!problem.empty()) {
    tell_user(fmt::format("frei0r::construct {}x{}: {}", width, height, problem), problem);
    return nullptr;
  }
  try {
    return new Instance(width, height);
  } catch (const CliError& e) {
    warn_now("frei0r::construct " + e.message);
  } catch (const std::exception& e) {
    warn_now(std::string("frei0r::construct ") + e.what());
  }
  return nullptr;
}

void f0r_destruct(f0r_instance_t instance) {
  std::lock_guard<std::mutex> settings(g_settings);
  const auto errors = errors_to_log();
  delete static_cast<Instance*>(instance);
}

void f0r_set_param_value(f0r_instance_t instance, f0r_param_t param, int index) {
  if (!instance || !param || index < 0 || index >= PARAM_COUNT) return;
  auto* self = static_cast<Instance*>(instance);
  try {
    switch (frei0r_type(HOST_SETTINGS[static_cast<size_t>(index)].kind)) {
      case F0R_PARAM_STRING: {
        if (auto text = host_text(param)) self->set(index, *text);
        else warn_now(fmt::format("frei0r::set_param {}: the host passed no readable text, the setting stays as it was",
                                  HOST_SETTINGS[static_cast<size_t>(index)].name));
        break;
      }
      case F0R_PARAM_BOOL: {
        f0r_param_bool value = 0;
        if (copy_readable(param, sizeof value, &value)) self->set(index, bool_text(value >= 0.5));
        break;
      }
      default: {
        f0r_param_double value = 0;
        if (copy_readable(param, sizeof value, &value)) self->set(index, number_text(value));
        break;
      }
    }
  } catch (const std::exception& e) {
    warn_now(std::string("frei0r::set_param ") + e.what());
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
    warn_now(std::string("frei0r::update ") + e.what());
  }
}

}  // extern "C"
