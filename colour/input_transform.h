#pragma once
// The picture's encoding, as the user names it, taken to the Rec. 709 video signal the presets
// are drawn for: log and scene-linear footage is measured as a camera's monitor shows it. The
// colour library does the colour work; this is the one place that turns the user's words into
// its processor, once per setting change.
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lmb::colour {

class HdrCodes;

// How code values were stored: legal-range video (the host expanded 64..940 of 1023 to
// 0..1) or full range (image files hold code values as they are).
enum class Range { Legal, Full };

// An encoding --input names.
struct Encoding {
  const char* name;         // "slog3"
  const char* description;  // for the help
  bool scene = false;       // it carries scene light (linear and the camera encodings)
};
// "video" first (no transform), then "linear", then the camera encodings.
std::span<const Encoding> encodings();
std::vector<std::string> encoding_words();

// What the user asked for; empty texts are not given.
struct InputSettings {
  std::string input = "video";
  std::string lut;         // a LUT file taking code values to the video signal
  std::string ocio;        // a config file; empty: $OCIO
  std::string colorspace;  // the picture's colour space in that config
  std::string view;        // "DISPLAY/VIEW" of that config; empty: its defaults
  std::optional<Range> range;  // empty: the host's default

  bool operator==(const InputSettings&) const = default;
};

// A setting the transform cannot be made from; the message names the value and the problem.
struct TransformError {
  std::string message;
};

// A texture the GPU text samples (LUT files only; the built-in transforms need none).
struct GpuTexture {
  std::string sampler;   // the sampler's name in the text
  int width = 0;
  int height = 0;        // 1: a 1D texture (a sampler1D in the text); more: a 2D one
  int depth = 0;         // 0 for a 2D texture, the edge for a 3D one
  int channels = 3;      // 1 or 3 floats a texel
  bool linear = true;    // linear filtering, else nearest
  std::vector<float> values;
};

enum class GpuLanguage { Glsl120, Glsl330, Hlsl };

struct GpuTransform {
  std::string text;  // declarations and `vec4 <function>(vec4)` (float4 in HLSL)
  std::vector<GpuTexture> textures;
};

class InputTransform {
 public:
  // Throws TransformError. `host_range` applies when the settings name no range.
  InputTransform(const InputSettings& settings, Range host_range);
  ~InputTransform();

  const InputSettings& settings() const { return m_settings; }
  // True for the video signal itself: the picture is measured as it is.
  bool identity() const { return m_cpu == nullptr; }
  Range range() const { return m_range; }

  // `pixels` packed RGB floats, code values 0..1 (scene values for linear), made the viewed
  // picture in place, each channel clipped to the display's 0..1 (the GPU text clips alike).
  void apply(float* rgb, std::size_t pixels) const;
  // The same over up to `threads` threads.
  void apply(float* rgb, std::size_t pixels, unsigned threads) const;

  // The transform as shader text; `function` names the function, `prefix` its resources.
  GpuTransform gpu(GpuLanguage language, const std::string& function, const std::string& prefix) const;

  // True when the picture carries scene light (linear and the camera encodings): only then has
  // a pixel an exposure in stops. A video signal, a LUT or a studio colour space have none.
  bool scene_light() const;
  // The scene-linear luminance (CIE Y, 0.18 for a grey card) of `pixels` packed RGB code
  // values into `y`, over up to `threads` threads; nothing without scene light.
  void luminance(const float* rgb, float* y, std::size_t pixels, unsigned threads = 1) const;
  // The same as shader text: `function` returns the colour as CIE XYZ, so its green is Y.
  GpuTransform gpu_luminance(GpuLanguage language, const std::string& function, const std::string& prefix) const;

  // The nits measure (see kMeasureNits) of `pixels` packed RGB code values into `m`, over up to
  // `threads` threads: the ST 2084 code of the luminance the pixel's light has on its display
  // (a video signal, a LUT's or a studio view's picture on a Rec. 1886 display of 100 cd/m²; PQ
  // and HLG on their own; scene light through ACES's HDR video rendering for 1000 cd/m²). Every
  // input has it; NaN and negative light read 0 (about 7e-7), light past 10 000 cd/m² reads 1.
  void nits(const float* rgb, float* m, std::size_t pixels, unsigned threads = 1) const;
  // The same as shader text: `function` returns a colour whose green is the measure.
  GpuTransform gpu_nits(GpuLanguage language, const std::string& function, const std::string& prefix) const;

  // True for an HDR signal (pq, hlg): its picture keeps its encoding, and colours are laid over
  // it as graphics at reference white, mixed in the display's light.
  bool hdr() const;
  // In place, `pixels` packed RGB floats of an HDR signal to their light on its display, as
  // CIE XYZ with 1.0 for 100 cd/m²; NaN, infinite and negative light read 0, as the measure does.
  void hdr_light(float* rgb, std::size_t pixels) const;
  // The nits measure of such light (`pixels` XYZ) into `m`: the same as nits() of the signal.
  void nits_of_light(const float* xyz, float* m, std::size_t pixels) const;
  // In place, such light back to the signal.
  void hdr_signal(float* xyz, std::size_t pixels) const;
  // In place, Rec. 709 video colours (a table's, 0..1) to their light as graphics over an HDR
  // picture: Rec. 1886 light with white at 203 cd/m² (BT.2408's reference white), as CIE XYZ.
  void graphics_light(float* rgb, std::size_t pixels) const;
  // In place, such light back to the Rec. 709 video colour, each channel clipped to 0..1.
  void graphics_colour(float* xyz, std::size_t pixels) const;
  // The light and nits measure of integer code values (1.0 at `full`, 255 or 32768) from tables
  // made on the first call; null for other inputs and where the light is not the sum of its
  // channels' (HLG). The tables hold the library's exact inverse of the display's curve.
  const HdrCodes* hdr_codes(int full) const;
  // hdr_light, graphics_light and hdr_signal, and graphics_colour when `colour` names it, as
  // shader text, one function each by the names given (`vec4 f(vec4)`), their resources
  // prefixed with `prefix`; empty for other inputs.
  GpuTransform gpu_hdr(GpuLanguage language, const std::string& light, const std::string& graphics,
                       const std::string& signal, const std::string& prefix, const std::string& colour = "") const;

 private:
  struct Processors;
  struct Light;
  struct Hdr;
  InputSettings m_settings;
  Range m_range = Range::Full;
  std::unique_ptr<Processors> m_cpu;
  std::unique_ptr<Light> m_light;
  std::unique_ptr<Hdr> m_hdr;
};

}  // namespace lmb::colour
