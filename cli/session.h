#pragma once
// One effect instance driven through the effect's entry point exactly as a host drives
// it: set-up, the user's parameter changes and button presses, renders.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/image_io.h"
#include "cli/options.h"
#include "adapter/lumaband.h"
#include "host/effect_host.h"

namespace lmb {
class Plugin;
}

namespace lmb::cli {

// A failure the command reports as one line on standard error, with exit code 2.
struct CliError {
  std::string message;
};

// A failure already reported on standard error: the command only exits with code 2.
struct Failed {};

// Opens the process log for the command: the effect's log file only, so that nothing the
// effect logs mixes with the command's standard output.
void open_command_log();

class Session {
 public:
  explicit Session(const EffectOptions& options);
  ~Session();

  // Renders `input` into `output` (made the input's size and depth).
  void render(HostImage& input, HostImage& output);
  void render(host::Frame& input, host::Frame& output);

  // Presses a file button, the host answering its dialog with `path`.
  void press_file_button(int position, const std::string& path);
  // Writes `target` through a file button; a failed write throws CliError with the cause.
  void write_through_button(int position, const std::string& target);

  // The instance's model, read the way the effect reads it from its sequence data.
  lmb::Plugin& model();
  // Writes `target` through `write` on the instance's model (a writer of the model, which
  // follows the output rules); a failure throws CliError with the cause.
  void write_with_model(const std::string& target,
                        const std::function<bool(lmb::Plugin&, const std::string&)>& write);

  // The preset document the "Export Preset..." button writes.
  std::string preset_document();

  host::EffectHost& host() { return *m_host; }

  // The options' user changes, in the command's order (preset, transitions, measure, scale,
  // transparency); a refused preset throws CliError before anything changes.
  void apply_options(const EffectOptions& options);

 private:
  void choose_preset(const std::string& preset);
  void check(PF_Err err, const std::string& what);

  std::unique_ptr<host::EffectHost> m_host;
};

// Text for standard output, written with every write checked (CliError when one fails).
void print(const std::string& text);

// An input is never an output: the same file (also through links or "./") is refused with
// CliError before anything is read or written.
void refuse_same_file(const std::string& input, const std::string& output);

// Where a --preset value points: the Preset popup's value, or a file to import.
struct PresetChoice {
  int popup = 0;          // 1-based popup value, 0 for a file
  std::string file;       // a preset file to import
};
PresetChoice resolve_preset(const std::string& text);

// Built-in and library presets as the Preset menu numbers them, for `lumaband presets`.
std::string preset_listing();

}  // namespace lmb::cli
