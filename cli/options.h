#pragma once
// Command-line options shared by the apply, lut, table and preset commands.
#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "colour/input_transform.h"

namespace lmb::cli {

// A bad command line: the message names the option or value and the problem.
struct UsageError {
  std::string message;
};

struct EffectOptions {
  std::optional<std::string> preset;
  std::optional<int> transitions;  // 0 Smooth, 1 Sharp, 2 Gradient
  std::optional<int> measure;      // 0 Luminosity, 1 Saturation I, 2 Saturation II, 3 stops, 4 nits
  std::optional<bool> scale;
  std::optional<double> transparency;
  // The picture's encoding; each given value replaces the session's, "" clears it.
  std::optional<std::string> input, lut, ocio, colorspace, view;
  std::optional<std::optional<colour::Range>> range;  // holding nullopt: the host's default
  unsigned threads = 0;  // 0: one per core
};

// Takes the effect options out of `args` (throws UsageError for a bad value) and returns
// the rest, in order. `--threads` is accepted too.
std::vector<std::string> take_effect_options(const std::vector<std::string>& args, EffectOptions& options);

// The value words of --transitions and --measure, in the effect's order.
inline const std::vector<std::string> TRANSITION_WORDS{"smooth", "sharp", "gradient"};
inline const std::vector<std::string> MEASURE_WORDS{"luminosity", "saturation-1", "saturation-2", "stops", "nits"};

// The effect's settings as the host modules show them, in frei0r's parameter order; each
// takes its command option's values and checks. The Kdenlive and Shotcut descriptions are
// tested against this table.
enum class SettingKind { Text, Switch, Number };
struct HostSetting {
  const char* name;    // the parameter's name in frei0r, MLT, Kdenlive and Shotcut
  SettingKind kind;
  const char* option;  // the command's option
  const char* explanation;
};
inline constexpr std::array<HostSetting, 10> HOST_SETTINGS{{
    {"preset", SettingKind::Text, "--preset",
     "Built-in preset name, preset number, library preset name, the path of a .lmb/.lmbp file, or Default"},
    {"transitions", SettingKind::Text, "--transitions", "smooth, sharp or gradient; empty: as the preset"},
    {"measure", SettingKind::Text, "--measure",
     "luminosity, saturation-1, saturation-2, stops (log and linear inputs) or nits; empty: as the preset"},
    {"scale", SettingKind::Switch, "--scale", "Draw the scale strip"},
    {"transparency", SettingKind::Number, "--transparency", "Overlay transparency, 0 to 1"},
    {"input", SettingKind::Text, "--input",
     "Encoding of the picture: video (as it is), linear, logc3, slog3, slog3-cine, vlog, log3g10, clog2, clog3, pq "
     "or hlg (8 bits here)"},
    {"lut", SettingKind::Text, "--lut", "A LUT file taking the camera's log to Rec. 709 video, applied before measuring"},
    {"range", SettingKind::Text, "--range", "legal or full: how log code values are stored; empty: legal"},
    {"colorspace", SettingKind::Text, "--colorspace", "The picture's colour space in the OpenColorIO config of $OCIO"},
    {"view", SettingKind::Text, "--view", "DISPLAY/VIEW of that config; empty: its default view"},
}};
// The host modules' preset value for the state a new effect starts in (the preset "Save as
// default" stored), which differs from every built-in preset; the command has it when no
// --preset is given.
inline constexpr const char* START_PRESET = "Default";

// One option as the help, the manual page and the shell completion describe it.
struct OptionDoc {
  std::string name;                // "--preset"
  std::string value;               // what follows it ("P", "DIR"); empty for a flag
  std::string help;                // one paragraph, unwrapped
  std::vector<std::string> words;  // the values it takes when they are a fixed set
  bool preset_names = false;       // its value is a preset's name
};

// --input's help: each encoding with what it is.
std::string input_help();

// The effect options, in the order a command applies them.
inline const std::vector<OptionDoc> EFFECT_OPTIONS{
    {"--preset", "P",
     "built-in name (as the Preset menu shows it, any case), a number (0-15 built-in, 16 and up the preset "
     "library), a library preset's name, the path of a .lmb or .lmbp file, or Default: the state a new effect starts "
     "in, as without --preset",
     {}, true},
    {"--transitions", "STYLE", "how one range's colour passes into the next", TRANSITION_WORDS},
    {"--measure", "MEASURE",
     "what is measured of each pixel; stops: the exposure in stops from an 18 % grey card, read from the scene "
     "light of a linear or camera input; nits: the luminance in cd/m2 of the pixel's light on its display, on the "
     "ST 2084 scale (0.1 cd/m2 at 6 %, 100 at 51 %, 203 at 58 %, 1000 at 75 %, 10000 at 100 %)",
     MEASURE_WORDS},
    {"--scale", "on|off", "the scale strip drawn into the frame", {"on", "off"}},
    {"--transparency", "X", "overlay opacity, 0 to 1", {}},
    {"--input", "NAME", input_help(), colour::encoding_words()},
    {"--lut", "FILE",
     "the camera maker's LUT from its log to Rec. 709 video (.cube, .3dl, .spi1d, .spi3d, .csp, .clf), applied "
     "before measuring",
     {}},
    {"--range", "legal|full",
     "how the log code values are stored: legal for raw video streams (the default with --raw), full for image "
     "files (the default otherwise)",
     {"legal", "full"}},
    {"--ocio", "FILE", "the OpenColorIO config of --colorspace (default: $OCIO)", {}},
    {"--colorspace", "NAME", "the picture's colour space in the OpenColorIO config", {}},
    {"--view", "DISPLAY/VIEW", "the config's display and view to measure through (default: its default view)", {}},
    {"--threads", "N", "pixel threads, and the image library's for the files apply reads and writes (default: all cores)",
     {}},
};

// Reads the value of one effect option (such as "--measure") into `options`; throws
// UsageError for a bad value, returns false when `option` is not an effect option.
bool set_effect_option(const std::string& option, const std::string& value, EffectOptions& options);

// A command's arguments with its own options and the effect options taken out.
struct CommandLine {
  std::map<std::string, std::string> options;  // own options given: their value, "" for a flag
  std::map<std::string, std::vector<std::string>> repeated;  // every value of each own option, in order
  std::vector<std::string> rest;               // the other arguments, in order
  EffectOptions effect;

  bool has(const std::string& option) const { return options.count(option) != 0; }
  std::optional<std::string> value(const std::string& option) const {
    const auto it = options.find(option);
    return it == options.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
};

// Takes `own` options (and the effect options when `effect`) out of `args`; throws UsageError
// for a missing or bad value and for an option `command` does not know ("-" alone is a file).
CommandLine parse_command_line(const std::string& command, const std::vector<OptionDoc>& own, bool effect,
                               const std::vector<std::string>& args);

// Throws UsageError unless `rest` holds exactly `n` arguments.
void expect_count(const std::string& command, const std::vector<std::string>& rest, size_t n);

// "1920x1080" or "1920x1080:16"; `what` names the value in messages.
struct RawSize {
  int width = 0;
  int height = 0;
  bool deep = false;
};
RawSize parse_raw_size(const std::string& text, const std::string& what = "--raw");

int parse_int(const std::string& option, const std::string& value, int min, int max);

}  // namespace lmb::cli
