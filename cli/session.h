#pragma once
// One effect instance driven through the effect's entry point exactly as a host drives
// it: set-up, the user's parameter changes and button presses, renders.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/image_io.h"
#include "colour/input_transform.h"
#include "colour/viewed_colours.h"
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

// The table's colours as graphics over an HDR picture (cli/session.cpp).
struct HdrGraphics;

class Session {
 public:
  // `host_range`: how the host hands log code values when the user names no range (legal
  // from video programs and raw streams, full from image files).
  explicit Session(const EffectOptions& options, colour::Range host_range = colour::Range::Full);
  ~Session();

  // Renders `input` into `output` (made the input's size and depth). A picture with an input
  // encoding is measured as viewed; a float file's values, and a float frame's, are read
  // beyond 0..1.
  void render(HostImage& input, HostImage& output);
  void render(host::Frame& input, host::Frame& output);
  // A frame of packed 8-bit RGBA pixels (red first, rows from the top down, no padding),
  // as video hosts hand them; `out` may be `in`.
  void render_rgba8(const uint8_t* in, uint8_t* out, int width, int height, unsigned threads);

  // How many threads it maps on: --threads, or one per core this process may run on.
  unsigned threads() const { return m_threads; }

  // The picture's encoding now in force.
  const colour::InputTransform& input() const { return m_viewed ? m_viewed->transform() : *m_video; }

  // Why the measure in force cannot be shown (one line), or empty. The stops measure reads a
  // picture's scene light, which a video signal, a LUT or a studio colour space does not
  // carry: such frames come out as they went in, and the command refuses the setting. A preset
  // or a host may set the measure before the input, so the two are only checked together.
  std::string measure_problem();
  // The command's check: CliError with that line.
  void refuse_unshowable_measure();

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
  // transparency, the input encoding); a preset, also chosen again, brings its own transitions
  // and measure (luminosity for a built-in one). A refused preset throws CliError before
  // anything changes, a refused encoding throws CliError and keeps the previous one.
  void apply_options(const EffectOptions& options);

 private:
  void choose_preset(const std::string& preset);
  void set_input(const EffectOptions& options);
  void check(PF_Err err, const std::string& what);
  // A frame of float pixels, as a float image file of them is rendered.
  void render_float(const host::Frame& input, host::Frame& output);
  // Renders floats already viewed (3 a pixel) into `output`, made `input`'s size and depth.
  // With the stops measure, `luminance` holds the scene luminance of each pixel.
  void render_viewed(const std::vector<float>& rgb, const std::vector<float>& luminance, const host::Frame& input,
                     host::Frame& output);
  // An HDR signal's frame, `rgb` its code values (3 floats a pixel, rows from the top down):
  // the table's colours laid over it as graphics at reference white, mixed in the display's
  // light, and the scale as graphics too; each row, back in the picture's own signal, handed
  // to `store(y, signal)`.
  void render_hdr(const std::vector<float>& rgb, int width, int height,
                  const std::function<void(int, const float*)>& store);
  // The same of an integer frame (8 or 16 bits) straight from its code values (0..full, more
  // read as full): `rows.row(y)` a row's first red, a pixel `Rows::kPixel` channels on, and
  // `rows(y, x, r, g, b)` stores one. A pixel no colour covers keeps its codes, a pixel a
  // colour covers fully takes that colour's.
  template <class Rows>
  void render_hdr_codes(int width, int height, int full, const Rows& rows);
  // The same into `output`, made `input`'s size and depth.
  void render_hdr_frame(const std::vector<float>& rgb, const host::Frame& input, host::Frame& output);
  // An integer frame into `output` through render_hdr_codes; `output` may be `input`.
  void render_hdr_frame(const host::Frame& input, host::Frame& output);
  // The scene luminance of `rgb` (3 floats a pixel, code values) when the measure reads it.
  std::vector<float> luminance_for_measure(const std::vector<float>& rgb);
  bool measures_stops();
  bool measures_nits();
  // The viewed colours the 8-bit paths map through, reading the measure's light; null when the
  // effect's own callbacks map the picture (a video or HDR signal not measured in nits).
  colour::ViewedColours* viewed();

  // A new effect instance in its start state, set up.
  void new_instance();

  std::unique_ptr<host::EffectHost> m_host;
  unsigned m_host_threads;  // the option as given: 0 lets the host choose
  colour::Range m_host_range;
  unsigned m_threads;
  std::shared_ptr<const colour::InputTransform> m_video;  // the identity, for input() without a transform
  std::unique_ptr<colour::ViewedColours> m_viewed;         // null for the video signal
  std::unique_ptr<colour::ViewedColours> m_signal;         // a video or HDR signal's, for nits
  std::unique_ptr<HdrGraphics> m_graphics;  // the table's colours as graphics, while the table lasts
};

// A frame's red, green and blue as floats, 3 a pixel, as the effect's callbacks make them:
// 8-bit channels / 255, 16-bit ones × 2⁻¹⁵, float ones as they are.
std::vector<float> frame_floats(const host::Frame& frame);

// Text for standard output, written with every write checked (CliError when one fails).
void print(const std::string& text);

// An input is never an output: the same file (also through links or "./") is refused with
// CliError before anything is read or written.
void refuse_same_file(const std::string& input, const std::string& output);

// Where a --preset value points: the Preset popup's value, or a file to import.
struct PresetChoice {
  int popup = 0;          // 1-based popup value, 0 for a file
  std::string file;       // a preset file to import
  std::string document;   // or a shipped preset's document
  bool start = false;     // or START_PRESET: the state a new effect starts in
};
PresetChoice resolve_preset(const std::string& text);

// Built-in and library presets as the Preset menu numbers them, then the shipped presets by
// name, for `lumaband presets`.
std::string preset_listing();

// One warning line on standard error naming the presets folder and why the library could not be
// read, when it could not (the built-in presets still work); nothing otherwise.
void warn_if_library_unread();

}  // namespace lmb::cli
