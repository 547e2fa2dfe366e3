#pragma once
// Command-line options shared by the apply, lut, table and preset commands.
#include <optional>
#include <string>
#include <vector>

namespace lmb::cli {

// A bad command line: the message names the option or value and the problem.
struct UsageError {
  std::string message;
};

struct EffectOptions {
  std::optional<std::string> preset;
  std::optional<int> transitions;  // 0 Smooth, 1 Sharp, 2 Gradient
  std::optional<int> measure;      // 0 Luminosity, 1 Saturation I, 2 Saturation II
  std::optional<bool> scale;
  std::optional<double> transparency;
  unsigned threads = 0;  // 0: one per core
};

// Takes the effect options out of `args` (throws UsageError for a bad value) and returns
// the rest, in order. `--threads` is accepted too.
std::vector<std::string> take_effect_options(const std::vector<std::string>& args, EffectOptions& options);

// The value words of --transitions and --measure, in the effect's order.
inline const std::vector<std::string> TRANSITION_WORDS{"smooth", "sharp", "gradient"};
inline const std::vector<std::string> MEASURE_WORDS{"luminosity", "saturation-1", "saturation-2"};

// Reads the value of one effect option (such as "--measure") into `options`; throws
// UsageError for a bad value, returns false when `option` is not an effect option.
bool set_effect_option(const std::string& option, const std::string& value, EffectOptions& options);

// "1920x1080" or "1920x1080:16"; `what` names the value in messages.
struct RawSize {
  int width = 0;
  int height = 0;
  bool deep = false;
};
RawSize parse_raw_size(const std::string& text, const std::string& what = "--raw");

int parse_int(const std::string& option, const std::string& value, int min, int max);

}  // namespace lmb::cli
